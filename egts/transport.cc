/*
 * Converts between a header struct with a typed packet and the bytes of one transport packet.
 * EncodePacket lays down the header first, lets EncodeFrameData append the body, then goes back to
 * fill in FDL and the checksums, which depend on what was written. DecodePacket runs the other
 * way: DecodeHeader must succeed first, because the frame decoder takes HL, FDL and PT from it.
 * When encoding, the holder's packet must already match PT; when decoding, PT decides which packet
 * the holder gets. Failed allocations inside the encoding and decoding calls are caught there and
 * returned as a result code.
 */
#include "egts/transport.h"

#include <new>

#include "egts/byte_order.h"
#include "egts/crc.h"
#include "egts/results.h"

namespace EGTS {

// Adds up what the records announce, which can be less than they take when encoded. The encoder
// therefore counts the written bytes itself and does not rely on this sum.
uint16_t Packet::length() {
  uint16_t n = 0;
  for (Service_Record& r : records) n = static_cast<uint16_t>(n + r.length());
  return n;
}

// The 3 bytes are RPID (2) and PR (1), which precede the records.
uint16_t Packet_Response::length() { return static_cast<uint16_t>(Packet::length() + 3); }

uint16_t Packet_Signed_Appdata::length() {
  // Takes the smaller of the announced and the stored size: SIGL 10 with 4 bytes in SIGD counts 4.
  const std::size_t sig = SIGL < SIGD.size() ? SIGL : SIGD.size();
  return static_cast<uint16_t>(Packet::length() + 2 + sig);
}

namespace {

template <typename T>
Packet* CopyPacket(const Packet* from) {
  const T* typed = dynamic_cast<const T*>(from);
  // The cast makes a mismatch between tag and object yield null instead of a sliced copy. nothrow
  // covers only the packet object; copying its containers can still throw.
  return typed ? new (std::nothrow) T(*typed) : nullptr;
}

// Packet is copied through its concrete class, chosen by the type tag, so that the fields of the
// derived packets are kept.
Packet* CopyByType(int16_t type, const Packet* from) {
  if (!from) return nullptr;
  switch (type) {
    case kPacketResponse: return CopyPacket<Packet_Response>(from);
    case kPacketAppdata: return CopyPacket<Packet_Appdata>(from);
    case kPacketSignedAppdata: return CopyPacket<Packet_Signed_Appdata>(from);
    default: return nullptr;
  }
}

}  // namespace

Packet_Holder::Packet_Holder(int16_t packet_type) { set_type(packet_type); }

Packet_Holder::Packet_Holder(const Packet_Holder& other)
    : type(other.type), SFRCS(other.SFRCS), packet_(CopyByType(other.type, other.packet_.get())) {}

Packet_Holder& Packet_Holder::operator=(const Packet_Holder& other) {
  if (this != &other) {
    type = other.type;
    SFRCS = other.SFRCS;
    // The copy is complete before reset() releases the packet held so far.
    packet_.reset(CopyByType(other.type, other.packet_.get()));
  }
  return *this;
}

// Always drops the current packet, even if the type stays the same, so the new one starts empty.
bool Packet_Holder::set_type(int16_t packet_type) {
  packet_.reset();
  type = packet_type;
  switch (packet_type) {
    case kPacketResponse: packet_.reset(new (std::nothrow) Packet_Response()); break;
    case kPacketAppdata: packet_.reset(new (std::nothrow) Packet_Appdata()); break;
    case kPacketSignedAppdata: packet_.reset(new (std::nothrow) Packet_Signed_Appdata()); break;
    default: break;
  }
  // Type 0 is also kPacketResponse, so callers must look at the return value or the packet pointer
  // to notice a failure.
  if (!packet_) type = 0;
  return packet_ != nullptr;
}

namespace {

uint8_t EncodeFrameBody(bytestream& out, uint16_t& length, const Transport_Header& header,
                        Packet_Holder& holder) {
  // Counted in a wider type than FDL, so that a frame above 65535 bytes is noticed further down
  // instead of wrapping to a small length.
  std::size_t total = 0;
  Packet* packet = nullptr;
  switch (header.PT) {
    case kPacketResponse: {
      auto* response = holder.packet_as<Packet_Response>();
      if (!response) return kResultUnsupportedType;
      out.put16(response->RPID);
      out.put8(response->PR);
      total = 3;
      packet = response;
      break;
    }
    case kPacketAppdata:
      packet = holder.packet_as<Packet_Appdata>();
      if (!packet) return kResultUnsupportedType;
      break;
    case kPacketSignedAppdata: {
      auto* signed_data = holder.packet_as<Packet_Signed_Appdata>();
      if (!signed_data) return kResultUnsupportedType;
      out.put16(signed_data->SIGL);
      total = 2;
      // Must come before the append, which reads SIGL bytes from SIGD.
      if (signed_data->SIGL > kMaxSignatureLength || signed_data->SIGD.size() < signed_data->SIGL) {
        length = static_cast<uint16_t>(total);
        return kResultIncorrectDataLength;
      }
      out.append(signed_data->SIGD.data(), signed_data->SIGL);
      total += signed_data->SIGL;
      packet = signed_data;
      break;
    }
    default:
      return kResultUnsupportedType;
  }

  uint8_t result = kResultOk;
  uint16_t record_length = 0;
  // parsed 0 marks a packet decoded without interpretation; its raw records go out first, followed
  // by any entries in records.
  if (packet->parsed == 0) {
    for (DispSRData& raw : packet->disp_records) {
      result = EncodeRawRecord(out, record_length, raw);
      if (result != kResultOk) break;
      total += record_length;
    }
  }
  if (result == kResultOk) {
    for (Service_Record& record : packet->records) {
      result = EncodeRecord(out, record_length, out.length(), record);
      if (result != kResultOk) break;
      total += record_length;
    }
  }
  // FDL is 16 bits: a larger frame cannot be sent.
  if (result == kResultOk && total > 0xFFFF) result = kResultIncorrectDataLength;
  // Set on failure too, when it counts only the finished parts. It is a usable FDL only together
  // with kResultOk.
  length = static_cast<uint16_t>(total);
  return result;
}

}  // namespace

uint8_t EncodeFrameData(bytestream& out, uint16_t& length, const Transport_Header& header,
                        Packet_Holder& holder) {
  length = 0;
  try {
    return EncodeFrameBody(out, length, header, holder);
  } catch (const std::bad_alloc&) {
    return kResultNoResources;
  }
}

// FDL is input and output: 0 asks for a bare header, any other value for frame data, and the true
// length replaces it on success. Use the stream only if the result is kResultOk, since after a
// failed body it still holds what was written up to then.
uint8_t EncodePacket(bytestream& out, Transport_Header& header, Packet_Holder& holder) {
  out.clear();
  if (header.PRV != 1 || (header.flags & kFlagsPrefixMask) != 0) return kResultUnsupportedProtocol;
  uint8_t result = kResultOk;
  try {
    out.put8(header.PRV);
    out.put8(header.SKID);
    out.put8(header.flags);
    out.put8(header.HL);
    out.put8(header.HE);
    out.put16(header.FDL);
    out.put16(header.PID);
    out.put8(header.PT);
    if (header.flags & kFlagsRoute) {
      out.put16(header.PRA);
      out.put16(header.RCA);
      out.put8(header.TTL);
    }
    // The +1 is the checksum byte still to come: 10 + 1 = 11 without route fields, 15 + 1 = 16
    // with them. Byte 3 held a provisional value until now.
    header.HL = static_cast<uint8_t>(out.length() + 1);
    out.set8(3, header.HL);
    out.put8(0);  // HCS, written last

    if (header.FDL != 0) {
      uint16_t length = 0;
      result = EncodeFrameData(out, length, header, holder);
      // Also "in progress" (a record that did not fit) leaves no packet.
      if (result == kResultOk) {
        out.set16(5, length);
        // Has to run before SFRCS is appended and starts right after the header, so it covers the
        // frame data alone.
        holder.SFRCS = Crc16(out.data() + header.HL, length);
        out.put16(holder.SFRCS);
        header.FDL = length;
      }
    }
  } catch (const std::bad_alloc&) {
    return kResultNoResources;
  }
  // Computed last because it covers HL and FDL, which were patched above. It runs over the HL - 1
  // bytes in front of its own place.
  header.HCS = Crc8(out.data(), static_cast<uint8_t>(header.HL - 1));
  out.set8(header.HL - 1u, header.HCS);
  return result;
}

// Fields are stored as they are read, so after an error the header may be partly filled and must
// not be used.
uint8_t DecodeHeader(const uint8_t* data, std::size_t size, Transport_Header& header) {
  if (!data) return kResultHeaderError;
  if (size < 11) return kResultIncorrectDataLength;
  header.PRV = data[0];
  header.SKID = data[1];
  header.flags = data[2];
  if (header.PRV != 1 || (header.flags & kFlagsPrefixMask) != 0) return kResultUnsupportedProtocol;
  header.HL = data[3];
  header.HE = data[4];
  ReadUInt16(header.FDL, data + 5);
  ReadUInt16(header.PID, data + 7);
  header.PT = data[9];
  if (header.HL != 11 && header.HL != 16) return kResultHeaderError;
  // A header of 16 bytes must be there before its checksum is computed.
  if (size < header.HL) return kResultIncorrectDataLength;
  const uint8_t crc = Crc8(data, static_cast<uint8_t>(header.HL - 1));
  if (header.flags & kFlagsRoute) {
    // HL 11 passes the checks above even with the route flag set, so reading up to byte 15 needs
    // its own size check.
    if (size < 16) return kResultIncorrectDataLength;
    ReadUInt16(header.PRA, data + 10);
    ReadUInt16(header.RCA, data + 12);
    header.TTL = data[14];
    header.HCS = data[15];
  } else {
    header.HCS = data[10];
  }
  if (header.HCS != crc) return kResultHeaderCrcError;
  if ((header.flags & kFlagsRoute) && header.RCA == 0 && header.TTL == 0) return kResultTtlExpired;
  return kResultOk;
}

namespace {

uint8_t DecodeFrameBody(const uint8_t* data, std::size_t size, const Transport_Header& header,
                        Packet_Holder& holder, uint8_t parse) {
  if (!data) return kResultHeaderError;
  // Returns without touching the holder, which keeps whatever packet and SFRCS it had.
  if (header.FDL == 0) return kResultOk;
  // A packet cut short is an error, not an empty success.
  const std::size_t total = std::size_t{header.HL} + header.FDL + 2;
  if (size < total) return kResultIncorrectDataLength;

  const uint8_t* frame = data + header.HL;
  const uint16_t crc = Crc16(frame, header.FDL);
  ReadUInt16(holder.SFRCS, frame + header.FDL);
  if (crc != holder.SFRCS) return kResultDataCrcError;

  // Happens only after the checksum matched, so a damaged frame does not cost the holder its
  // former packet.
  if (!holder.set_type(header.PT)) return kResultUnsupportedType;
  Packet* packet = holder.packet();
  packet->parsed = parse;
  // Number of bytes in front of the first record: 0 for APPDATA, 3 for RESPONSE, SIGL + 2 for
  // signed data.
  unsigned fixed = 0;
  if (header.PT == kPacketResponse) {
    if (header.FDL < 3) return kResultIncorrectDataLength;
    auto* response = holder.packet_as<Packet_Response>();
    ReadUInt16(response->RPID, frame);
    response->PR = frame[2];
    fixed = 3;
  } else if (header.PT == kPacketSignedAppdata) {
    if (header.FDL < 2) return kResultIncorrectDataLength;
    auto* signed_data = holder.packet_as<Packet_Signed_Appdata>();
    ReadUInt16(signed_data->SIGL, frame);
    if (signed_data->SIGL > kMaxSignatureLength || signed_data->SIGL > header.FDL - 2)
      return kResultIncorrectDataLength;
    signed_data->SIGD.assign(frame + 2, frame + 2 + signed_data->SIGL);
    fixed = signed_data->SIGL + 2u;
  }

  unsigned offset = fixed;
  // Cannot go below zero, because the checks above ensure that FDL is at least as large as the
  // fixed part.
  unsigned remaining = header.FDL - fixed;
  // A record that cannot be decoded ends the loop but not the packet: the result stays kResultOk
  // and the failed entry remains last in its list.
  while (remaining != 0) {
    unsigned record_length;
    if (parse) {
      packet->records.emplace_back();
      Service_Record& record = packet->records.back();
      if (DecodeRecord(frame + offset, static_cast<uint16_t>(remaining), record) != kResultOk) break;
      record_length = record.header.RL + record.header_length;
    } else {
      packet->disp_records.emplace_back();
      DispSRData& record = packet->disp_records.back();
      if (DecodeRawRecord(frame + offset, static_cast<uint16_t>(remaining), record) != kResultOk)
        break;
      record_length = record.RL + record.header_length;
    }
    // A length of 0 would repeat the same record forever, and one above remaining would wrap the
    // unsigned counter.
    if (record_length == 0 || record_length > remaining) break;
    offset += record_length;
    remaining -= record_length;
  }
  return kResultOk;
}

}  // namespace

uint8_t DecodeFrameData(const uint8_t* data, std::size_t size, const Transport_Header& header,
                        Packet_Holder& holder, uint8_t parse) {
  try {
    return DecodeFrameBody(data, size, header, holder, parse);
  } catch (const std::bad_alloc&) {
    return kResultNoResources;
  }
}

uint8_t DecodePacket(const uint8_t* data, std::size_t size, Transport_Header& header,
                     Packet_Holder& holder, uint8_t parse) {
  if (!data || size == 0) return kResultNoMandatoryParameter;
  const uint8_t result = DecodeHeader(data, size, header);
  if (result != kResultOk) return result;
  return DecodeFrameData(data, size, header, holder, parse);
}

}  // namespace EGTS
