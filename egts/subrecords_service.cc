// Subrecords of the commands, firmware, logger and wrapping services.
#include <algorithm>
#include <cstring>
#include <new>

#include "egts/byte_order.h"
#include "egts/format.h"
#include "egts/names.h"
#include "egts/output.h"
#include "egts/results.h"
#include "egts/subrecords.h"

namespace EGTS {

namespace {

void PutText(bytestream& out, const std::string& text) {
  // Up to the first 0 byte: the wire text ends at its terminator.
  out.append(reinterpret_cast<const uint8_t*>(text.c_str()), std::strlen(text.c_str()));
  out.put8(0);
}

// Reads a 0-terminated text of at most `max` characters starting at *at;
// false when it is longer or its terminator is not inside the data.
bool ReadText(const uint8_t* data, unsigned size, unsigned& at, std::size_t max,
              std::string& text) {
  // The extra 1 leaves room for the terminator. With at = 13 and max = 32 the scan covers offsets
  // 13 to 45, so a 32-character text passes if its 0 is at 45. The size bound wins when the data
  // ends sooner.
  const unsigned limit = static_cast<unsigned>(std::min<std::size_t>(size, at + max + 1));
  for (unsigned i = at; i < limit; ++i) {
    if (data[i] == 0) {
      text.assign(reinterpret_cast<const char*>(data + at), i - at);
      // Moves past the terminator to the next field, and so never beyond size. On failure both at
      // and text are left as they were.
      at = i + 1;
      return true;
    }
  }
  return false;
}

// Counts up to the first 0 byte, as PutText does, so the length() methods agree with what is
// written even if a string holds an embedded 0. The terminator is not included.
std::size_t TextLength(const std::string& text) { return std::strlen(text.c_str()); }

}  // namespace

// ---- SERV_PART_DATA ----

void Subrecord_SERV_PART_DATA::dump(std::string* out) const {
  std::string text = Format(
      "       Identity               - %u\n       Part Number            - %u\n"
      "       Expected Parts Quantity- %u\n",
      unsigned{ID}, unsigned{PN}, unsigned{EPQ});
  // The object header is printed only for part number 1, and only if one is present.
  if (PN == 1 && has_ODH) {
    // OA holds the object type in bits 2 and 3 and the module type in bits 0 and 1. VER is split
    // into bytes for display, so 0x0102 prints as 1.2.
    text += Format(
        "       Object Data Header:\n       -------------------\n"
        "         Object Attribute     - %sb (0x%.2X)\n              Object Type     -     %s\n"
        "              Module Type     -       %s\n         Component/Module ID  - %u\n"
        "         Version              - 0x%.4X (%u.%u)\n",
        BitString(OA, 8).c_str(), unsigned{OA}, BitString((OA >> 2) & 0x03, 4).c_str(),
        BitString(OA & 0x03, 4).c_str(), unsigned{CMI}, unsigned{VER}, unsigned{VER} >> 8,
        unsigned{VER} & 0xFFu);
  }
  Emit(out, text);
}

// ---- COMMAND_DATA ----

uint8_t Subrecord_COMMAND_DATA::encode(bytestream& out) {
  out.clear();
  // Two four-bit codes share the first byte, CT in the upper half: CT = 5 and CCT = 2 give 0x52.
  // The mask keeps a large CCT from spilling into CT.
  out.put8(static_cast<uint8_t>((CT << 4) | (CCT & 0x0F)));
  out.put32(CID);
  out.put32(SID);
  out.put8(FLG);
  if (FLG & 0x01) out.put8(CHS);
  if (FLG & 0x02) {
    out.put8(ACL);
    // The smaller of the two sizes is used so that an ACL larger than AC does not read past its
    // end. length() and dump() apply the same limit.
    out.append(AC.data(), std::min<std::size_t>(ACL, AC.size()));
  }
  out.append(CD.data(), CD.size());
  return kResultOk;
}

uint16_t Subrecord_COMMAND_DATA::length() const {
  // The fixed part is 1 byte for the types, 4 for CID, 4 for SID and 1 for FLG. The conditions
  // below must match those in encode.
  std::size_t n = 10 + CD.size();
  if (FLG & 0x01) n += 1;
  if (FLG & 0x02) n += 1 + std::min<std::size_t>(ACL, AC.size());
  return static_cast<uint16_t>(n);
}

void Subrecord_COMMAND_DATA::dump(std::string* out) const {
  std::string auth, charset;
  if (FLG & 0x02) {
    auth = Format("       Auth Code Length       - %u\n       AuthCode               - ", unsigned{ACL}) +
           HexBytes(AC.data(), std::min<std::size_t>(ACL, AC.size())) + "\n";
  }
  if (FLG & 0x01) charset = Format("       Charset                - %u\n", unsigned{CHS});
  const std::string cd = HexBytes(CD.data(), CD.size());
  std::string text = Format(
      "       Command Type           - %sb (%s)\n       Confirmation Type      -     %sb (%s)\n"
      "       Command Identifier     - %u\n       Source Identifier      - %u\n"
      "       Flags                  - %sb (0x%.2X)\n         ACFE                 -       %u\n"
      "         CHSFE                -        %u\n%s%s       Command Data           - %s\n",
      BitString(CT, 4).c_str(), CommandTypeName(CT), BitString(CCT, 4).c_str(),
      ConfirmationCodeName(CCT), CID, SID, BitString(FLG, 8).c_str(), unsigned{FLG},
      (FLG >> 1) & 1u, FLG & 1u, auth.c_str(), charset.c_str(), cd.c_str());

  // Command details: confirmations (CT 1, 3) carry no SZ/ACT byte.
  const bool has_sz_act = !(CT == 1 || CT == 3);
  // Compared with ">", so these are one less than the bytes required: address (2) and command code
  // (2) make 4, and the SZ/ACT byte makes 5. Shorter data is shown only as hex above.
  const std::size_t needed = has_sz_act ? 4 : 3;
  if (CD.size() > needed) {
    uint16_t adr, ccd;
    ReadUInt16(adr, CD.data());
    std::string sz_act;
    std::size_t at = 2;
    if (has_sz_act) {
      sz_act = Format("           SZ                 - %sb\n           ACT                -     %sb\n",
                      BitString(CD[2] >> 4, 4).c_str(), BitString(CD[2] & 0x0F, 4).c_str());
      at = 3;
    }
    ReadUInt16(ccd, CD.data() + at);
    at += 2;
    text += Format("           Address            - %u\n%s           Command Code       - 0x%.4X (%s)\n",
                   unsigned{adr}, sz_act.c_str(), unsigned{ccd}, CommandCodeName(ccd));
    // Only command code 2 has its remaining bytes shown as text. Passing them through c_str() ends
    // the text at the first 0 byte, or at the end of the data if there is none.
    if (at < CD.size() && ccd == 2) {
      const std::string result(reinterpret_cast<const char*>(CD.data() + at), CD.size() - at);
      text += "           Result             - " + std::string(result.c_str()) + "\n";
    }
  }
  Emit(out, text);
}

// ---- LOGGER_DATA ----

uint8_t Subrecord_LOGGER_DATA::encode(bytestream& out) {
  out.put8(FLG);
  out.put32(V1);
  out.put16(V2);
  out.put8(static_cast<uint8_t>(TYPE));
  out.put8(V3);
  out.put32(V4);
  // The three texts have no length prefix; their 0 terminators alone separate them, so an empty
  // text still takes one byte. The order must match the table in decode.
  PutText(out, component);
  PutText(out, module);
  PutText(out, phone);
  if (data) out.append(data->data(), data->length());
  return kResultOk;
}

uint8_t Subrecord_LOGGER_DATA::decode(const uint8_t* bytes, uint16_t size) {
  if (!bytes) return kResultNoMandatoryParameter;
  // 16 bytes are the 13 of fixed fields plus three terminators, the size of a record with empty
  // texts and no data. At least one byte more is required.
  if (size <= 16) return kResultIncorrectDataLength;
  FLG = bytes[0];
  ReadUInt32(V1, bytes + 1);
  ReadUInt16(V2, bytes + 5);
  TYPE = static_cast<char>(bytes[7]);
  V3 = bytes[8];
  ReadUInt32(V4, bytes + 9);
  unsigned at = 13;
  struct {
    // Pointers to the members let one loop fill all three in wire order, each with its own maximum
    // length.
    std::string* text;
    std::size_t max;
  } texts[] = {{&component, 32}, {&module, 32}, {&phone, 23}};
  for (auto& t : texts) {
    // The texts may use up the data early; the remaining ones are then not read. Since at never
    // exceeds size, the size - at below cannot wrap.
    if (at >= size) break;
    if (!ReadText(bytes, size, at, t.max, *t.text)) return kResultIncorrectDataLength;
  }
  // One byte more than the payload, for the 0 appended last, so the payload can be read as C text.
  data = std::shared_ptr<bytestream>(new (std::nothrow) bytestream(size - at + 1u));
  if (!data) return kResultNoResources;
  data->append(bytes + at, size - at);
  data->put8(0);
  return kResultOk;
}

uint16_t Subrecord_LOGGER_DATA::length() const {
  // 13 bytes of fixed fields plus the three terminators that TextLength leaves out.
  return static_cast<uint16_t>(16 + TextLength(component) + TextLength(module) +
                               TextLength(phone) + (data ? data->length() : 0));
}

void Subrecord_LOGGER_DATA::dump(std::string* out) const {
  Emit(out, Format("       Flags                  - %u\n       Type                   - %c\n"
                   "       Component Name         - '%s'\n       Module Name            - '%s'\n"
                   "       Phone Number           - '%s'\n       Data Length            - %u\n",
                   unsigned{FLG}, TYPE, component.c_str(), module.c_str(), phone.c_str(),
                   static_cast<unsigned>(data ? data->length() : 0)));
}

// ---- WRAPPED_DATA ----

uint8_t Subrecord_WRAPPED_DATA::encode(bytestream& out) {
  out.put8(FLG);
  PutText(out, phone);
  if (data) out.append(data->data(), data->length());
  return kResultOk;
}

uint8_t Subrecord_WRAPPED_DATA::decode(const uint8_t* bytes, uint16_t size) {
  if (!bytes) return kResultNoMandatoryParameter;
  if (size <= 1) return kResultIncorrectDataLength;
  FLG = bytes[0];
  unsigned at = 1;
  // The phone must be terminated within 24 characters. For a 6-byte body holding FLG, "12", its 0
  // and two more bytes, at becomes 4 and the last two bytes are the payload.
  if (!ReadText(bytes, size, at, 24, phone)) return kResultIncorrectDataLength;
  // Leaves data null when nothing follows the phone, which encode, length and dump treat as zero
  // bytes.
  data.reset();
  if (at < size) {
    data = std::shared_ptr<bytestream>(new (std::nothrow) bytestream(size - at));
    if (!data) return kResultNoResources;
    data->append(bytes + at, size - at);
  }
  return kResultOk;
}

uint16_t Subrecord_WRAPPED_DATA::length() const {
  // The 2 stands for FLG and the terminator of the phone text. The 6-byte body above gives 2 + 2 +
  // 2 again.
  return static_cast<uint16_t>(2 + TextLength(phone) + (data ? data->length() : 0));
}

void Subrecord_WRAPPED_DATA::dump(std::string* out) const {
  Emit(out, Format("       Flags                  - %u\n       Phone Number           - '%s'\n"
                   "       Data Length            - %u\n",
                   unsigned{FLG}, phone.c_str(), static_cast<unsigned>(data ? data->length() : 0)));
}

}  // namespace EGTS
