// Text dumps of the transport header, the frame data and the records.
#include <algorithm>

#include "egts/format.h"
#include "egts/names.h"
#include "egts/output.h"
#include "egts/transport.h"

namespace EGTS {

// Splits the flags byte from the top: two bits of prefix, one of route, two of encryption, one of
// compression and two of priority. Flags 0x02 therefore show priority 10 and zero for the rest.
void DumpTransportHeader(const Transport_Header& h) {
  // The route lines are prepared first because the addresses and TTL count only when the route
  // flag is set. The finished text fills the single %s near the end of the format below.
  const std::string route =
      (h.flags & kFlagsRoute)
          ? Format("  Peer Address        - %u\n  Recipient Address   - %u\n  TTL                 - %u\n",
                   unsigned{h.PRA}, unsigned{h.RCA}, unsigned{h.TTL})
          : std::string("  No route info       -\n");
  // The arguments must follow the placeholders exactly. The small integer fields are widened to
  // unsigned because %u and %X expect that type. This dump has no string parameter, so Emit gets
  // null as its target.
  Emit(nullptr,
       Format("  Protocol Version    - %u\n  Security Key ID     - %u\n"
              "  Flags               - %sb (0x%.2X)\n       Prefix         - %s\n"
              "       Route          -   %u\n       Encryption Alg -    %s\n"
              "       Compression    -      %u\n       Priority       -       %s (%s)\n"
              "  Header Length       - %u\n  Header Encoding     - %u\n"
              "  Frame Data Length   - %u\n  Packet ID           - %u\n%s"
              "  Header Check Sum    - 0x%.2X\n",
              unsigned{h.PRV}, unsigned{h.SKID}, BitString(h.flags, 8).c_str(), unsigned{h.flags},
              BitString(h.flags >> 6, 2).c_str(), (h.flags >> 5) & 1u,
              BitString((h.flags >> 3) & 0x03, 2).c_str(), (h.flags >> 2) & 1u,
              BitString(h.flags & 0x03, 2).c_str(), PriorityName(h.flags & 0x03), unsigned{h.HL},
              unsigned{h.HE}, unsigned{h.FDL}, unsigned{h.PID}, route.c_str(), unsigned{h.HCS}));
}

// Collects the packet and everything inside it into one string and emits it once. A holder without
// a packet still prints its type and checksum lines.
void Packet_Holder::dump(std::string* out) const {
  std::string text = Format("  Packet Type         - (%d)%s\n  Service Layer CS    - 0x%.4X\n",
                            int{type}, PacketTypeName(static_cast<unsigned>(type)), unsigned{SFRCS});
  if (packet_) {
    if (type == kPacketResponse) {
      if (auto* response = packet_as<Packet_Response>())
        text += Format("  Responded Packet ID - %u\n  Processing Result   - %u (%s)\n",
                       unsigned{response->RPID}, unsigned{response->PR},
                       ResultCodeText(response->PR));
    } else if (type == kPacketSignedAppdata) {
      if (auto* signed_data = packet_as<Packet_Signed_Appdata>()) {
        // SIGL is the declared length and may differ from the bytes actually held. Above the limit
        // a message replaces the bytes; otherwise the smaller of the two is printed, so SIGL 10
        // with 4 bytes in SIGD shows 4 and does not read past the end.
        const std::string signature =
            signed_data->SIGL > kMaxSignatureLength
                ? std::string("ERROR: data length too long (should be less or equal to 512)\n")
                : HexBytes(signed_data->SIGD.data(),
                           std::min<std::size_t>(signed_data->SIGL, signed_data->SIGD.size()));
        text += Format("  Signature Length    - %u\n  Signature Data      - %s\n",
                       unsigned{signed_data->SIGL}, signature.c_str());
      }
    }
    // Runs for each packet type, after any lines specific to the type. The records write into the
    // local text, which keeps their lines in order below the packet's own.
    for (const Service_Record& record : packet_->records) record.dump(&text);
  }
  Emit(out, text);
}

// Prints the record header, then each subrecord. Called from Packet_Holder::dump with its text as
// the target, it adds to that dump instead of producing output of its own.
void Service_Record::dump(std::string* out) const {
  const Record_Header& h = header;
  // These stay empty when their flag is clear, so the three adjacent %s in the format leave no
  // blank line for an absent field.
  std::string oid, evid, tm;
  if (h.RFL & kRflObjectId)
    oid = Format("    Object Identifier %s   - %u\n", (h.RFL & kRflGroup) ? "(group)" : "       ", h.OID);
  if (h.RFL & kRflEventId) evid = Format("    Event Identifier            - %u\n", h.EVID);
  // TM counts seconds from kCodecEpoch, not from the Unix epoch, so the offset is added before it
  // is turned into a date. The raw value is printed beside it in hex.
  if (h.RFL & kRflTime)
    tm = Format("    Time                        - 0x%.8X (%s)\n", h.TM,
                UtcText(kCodecEpoch + h.TM, " GMT").c_str());
  // The flag lines take RFL apart from bit 7 down to bit 0, with the priority in bits 4 and 3. RFL
  // 0x81 shows 1 for the source service and the object ID lines and 0 for the others.
  std::string text = Format(
      "\n    Service Layer Record:\n    ---------------------\n"
      "    Validating Result    - %u (%s)\n\n    Record Length               - %u\n"
      "    Record Number               - %u\n    Record flags                -     %sb (0x%.2X)\n"
      "        Sourse Service On Device    - %u\n        Recipient Service On Device -  %u\n"
      "        Group Flag                  -   %u\n"
      "        Record Processing Priority  -    %s (%s)\n"
      "        Time Field Exists           -      %u\n"
      "        Event ID Field Exists       -       %u\n"
      "        Object ID Field Exists      -        %u\n%s%s%s"
      "    Source Service Type         - %u (%s) %s\n    Recipient Service Type      - %u (%s) %s\n",
      unsigned{result}, ResultCodeText(result), unsigned{h.RL}, unsigned{h.RN},
      BitString(h.RFL, 8).c_str(), unsigned{h.RFL}, (h.RFL >> 7) & 1u, (h.RFL >> 6) & 1u,
      (h.RFL >> 5) & 1u, BitString((h.RFL >> 3) & 0x03, 2).c_str(),
      PriorityName((h.RFL >> 3) & 0x03), (h.RFL >> 2) & 1u, (h.RFL >> 1) & 1u, h.RFL & 1u,
      oid.c_str(), evid.c_str(), tm.c_str(), unsigned{h.SST}, ServiceTypeName(h.SST),
      (h.RFL & kRflSourceOnDevice) ? "from ST" : "", unsigned{h.RST}, ServiceTypeName(h.RST),
      (h.RFL & kRflRecipientOnDevice) ? "to ST" : "");
  // The type, length and result come from the subrecord's wrapper, so they are printed even when
  // there is no decoded content.
  for (const Service_SubRecord& s : subrecords) {
    text += Format(
        "\n       Subrecord Data:\n       ------------------\n"
        "       Validating Result   - %u (%s)\n\n       Subrecord Type      - %u (%s)\n"
        "       Subrecord Length    - %u\n",
        unsigned{s.result}, ResultCodeText(s.result), unsigned{s.SRT}, SubrecordTypeName(s.SRT),
        unsigned{s.SRL});
    // A subrecord without a decoded object is skipped here; otherwise its own dump adds the fields
    // below the lines just written.
    if (s.subrecord) s.subrecord->dump(&text);
  }
  Emit(out, text);
}

}  // namespace EGTS
