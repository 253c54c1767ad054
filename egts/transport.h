// The transport layer: transport header, the frame data of the three packet
// types, the holder that makes them by packet type, and the packet encoder
// and decoders.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "egts/bytestream.h"
#include "egts/record.h"

namespace EGTS {

// Packet types (PT).
enum : uint8_t {
  kPacketResponse = 0,
  kPacketAppdata = 1,
  kPacketSignedAppdata = 2,
};

// Transport flags.
enum : uint8_t {
  kFlagsPrefixMask = 0xC0,
  kFlagsRoute = 0x20,
  kFlagsEncryptionMask = 0x18,
  kFlagsCompression = 0x04,
  kFlagsPriorityMask = 0x03,
};

constexpr uint16_t kMaxSignatureLength = 512;

struct Transport_Header {
  uint8_t PRV = 1;    // protocol version; only 1 is accepted
  uint8_t SKID = 0;   // security key id
  uint8_t flags = 0;  // b7-6 PRF, b5 RTE, b4-3 ENA, b2 CMP, b1-0 PR
  uint8_t HL = 0;     // 11, or 16 with route fields
  uint8_t HE = 0;
  uint16_t FDL = 0;
  uint16_t PID = 0;
  uint8_t PT = 0;
  uint16_t PRA = 0;   // route fields, only with RTE
  uint16_t RCA = 0;
  uint8_t TTL = 0;
  uint8_t HCS = 0;
};

// Frame data of one packet. `parsed` 1: only `records` is used; 0: the raw
// `disp_records` are encoded (before `records`) and filled by the decoder.
class Packet {
 public:
  std::list<Service_Record> records;
  std::list<DispSRData> disp_records;
  uint8_t parsed = 1;

  virtual ~Packet() = default;
  // Frame-data length the packet would need (disp records not counted);
  // sets each record's RL on the way.
  virtual uint16_t length();
};

class Packet_Response : public Packet {
 public:
  uint16_t RPID = 0;  // PID of the packet answered
  uint8_t PR = 0;     // its processing result
  uint16_t length() override;
};

class Packet_Appdata : public Packet {};

class Packet_Signed_Appdata : public Packet {
 public:
  uint16_t SIGL = 0;
  std::vector<uint8_t> SIGD;
  uint16_t length() override;
};

// Owns the frame-data packet of one transport packet; copies are deep.
class Packet_Holder {
 public:
  int16_t type = 0;
  uint16_t SFRCS = 0;  // last written by EncodePacket or read by DecodeFrameData

  explicit Packet_Holder(int16_t packet_type);
  Packet_Holder(const Packet_Holder& other);
  Packet_Holder& operator=(const Packet_Holder& other);

  // Replaces the packet with a new, empty one of the class for packet_type.
  // Any type but 0-2 (or no memory) leaves no packet, type 0, and false.
  bool set_type(int16_t packet_type);
  Packet* packet() const { return packet_.get(); }
  template <typename T>
  T* packet_as() const {
    return dynamic_cast<T*>(packet_.get());
  }

  void dump(std::string* out) const;

 private:
  std::unique_ptr<Packet> packet_;
};

// Writes the whole transport packet into out (cleared first). Frame data are
// written only when header.FDL is not 0 on entry; HL, FDL and HCS in header
// and SFRCS in holder are updated. On a failure out holds no usable packet.
uint8_t EncodePacket(bytestream& out, Transport_Header& header, Packet_Holder& holder);

// Appends the frame data for header.PT (the holder must hold that packet
// type: 133 otherwise) and sets length to the bytes appended.
uint8_t EncodeFrameData(bytestream& out, uint16_t& length, const Transport_Header& header,
                        Packet_Holder& holder);

// Reads and checks a transport header from the first bytes of data.
uint8_t DecodeHeader(const uint8_t* data, std::size_t size, Transport_Header& header);

// DecodeHeader, then DecodeFrameData.
uint8_t DecodePacket(const uint8_t* data, std::size_t size, Transport_Header& header,
                     Packet_Holder& holder, uint8_t parse);

// Checks SFRCS and reads the frame data of a packet whose header was decoded
// from the same bytes. `parse` 1 decodes records, 0 keeps them raw. Results
// of single records stay in the records.
uint8_t DecodeFrameData(const uint8_t* data, std::size_t size, const Transport_Header& header,
                        Packet_Holder& holder, uint8_t parse);

// Writes the transport-header text to the output sink.
void DumpTransportHeader(const Transport_Header& header);

}  // namespace EGTS
