// Subrecords of the authorisation service, and the record response.
#include "egts/byte_order.h"
#include "egts/format.h"
#include "egts/names.h"
#include "egts/output.h"
#include "egts/results.h"
#include "egts/subrecords.h"

namespace EGTS {

namespace {
// Fixed width of the IMEI field on the wire. Both directions of AUTH_TERM_IDENTITY use it: a
// shorter text is filled up with 0 bytes, a longer one is cut.
constexpr std::size_t kImeiLength = 15;
}

uint8_t Subrecord_RECORD_RESPONSE::encode(bytestream& out) {
  out.put16(CRN);
  out.put8(RST);
  return kResultOk;
}

void Subrecord_RECORD_RESPONSE::dump(std::string* out) const {
  // The braces widen each field to the type %u expects, and stop compiling if a field ever becomes
  // wider than unsigned.
  Emit(out, Format("       Confirmed Record Number- %u\n       Record Status          - %u (%s)\n",
                   unsigned{CRN}, unsigned{RST}, ResultCodeText(RST)));
}

uint8_t Subrecord_AUTH_TERM_IDENTITY::encode(bytestream& out) {
  out.put32(TID);
  out.put8(FLG);
  // The optional fields carry no tags, so their order is fixed: HDID first, then IMEI. With both
  // bits set the body is 5 + 2 + 15 = 22 bytes.
  if (FLG & 0x01) out.put16(HDID);
  if (FLG & 0x02) {
    uint8_t imei[kImeiLength] = {};
    for (std::size_t i = 0; i < kImeiLength && i < IMEI.size(); ++i)
      imei[i] = static_cast<uint8_t>(IMEI[i]);
    out.append(imei, kImeiLength);
  }
  return kResultOk;
}

uint8_t Subrecord_AUTH_TERM_IDENTITY::decode(const uint8_t* data, uint16_t size) {
  if (!data) return kResultNoMandatoryParameter;
  // TID takes four bytes and FLG one; nothing shorter can be parsed.
  if (size < 5) return kResultDataError;
  ReadUInt32(TID, data);
  FLG = data[4];
  unsigned at = 5;
  // A flagged field is read only when it fits whole, so no read passes the end of the data.
  if ((FLG & 0x01) && at + 2 <= size) {
    ReadUInt16(HDID, data + at);
    at += 2;
  }
  if ((FLG & 0x02) && at + kImeiLength <= size) {
    // Stops at the 0 padding that encode adds. A full 15-character IMEI has no terminator, hence
    // the second bound.
    std::size_t n = 0;
    while (n < kImeiLength && data[at + n] != 0) ++n;
    IMEI.assign(reinterpret_cast<const char*>(data + at), n);
  }
  return kResultOk;
}

uint8_t Subrecord_SRV_IDENTITY::encode(bytestream& out) {
  out.put8(service_type);
  out.put8(service_params);
  return kResultOk;
}

uint8_t Subrecord_SRV_IDENTITY::decode(const uint8_t* data, uint16_t size) {
  if (!data) return kResultNoMandatoryParameter;
  if (size < 2) return kResultIncorrectDataLength;
  service_type = data[0];
  service_params = data[1];
  return kResultOk;
}

void Subrecord_SRV_IDENTITY::dump(std::string* out) const {
  Emit(out, Format("       Service Type           - %u (%s)\n       Service Paramemters    - %u\n",
                   unsigned{service_type}, ServiceTypeName(service_type),
                   unsigned{service_params}));
}

uint8_t Subrecord_AUTH_RESULT_CODE::encode(bytestream& out) {
  out.put8(RCD);
  return kResultOk;
}

uint8_t Subrecord_AUTH_RESULT_CODE::decode(const uint8_t* data, uint16_t size) {
  if (!data) return kResultNoMandatoryParameter;
  if (size == 0) return kResultIncorrectDataLength;
  RCD = data[0];
  return kResultOk;
}

void Subrecord_AUTH_RESULT_CODE::dump(std::string* out) const {
  Emit(out, Format("       Result Code            - %u (%s)\n", unsigned{RCD}, ResultCodeText(RCD)));
}

}  // namespace EGTS
