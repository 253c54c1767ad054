// The service layer: records, subrecord holders, the abstract subrecord and
// the record and subrecord encoders and decoders.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <string>

#include "egts/bytestream.h"

namespace EGTS {

// Service type numbers (SST, RST).
enum : uint8_t {
  kAuthService = 1,
  kTeledataService = 2,
  kCommandsService = 4,
  kFirmwareService = 9,
  kEcallService = 10,
  kLoggerService = 16,
  kNipService = 17,
  kSmsService = 18,
};

// RFL bits.
enum : uint8_t {
  kRflObjectId = 0x01,
  kRflEventId = 0x02,
  kRflTime = 0x04,
  kRflGroup = 0x20,
  kRflRecipientOnDevice = 0x40,
  kRflSourceOnDevice = 0x80,
};

struct Record_Header {
  uint16_t RL = 0;   // total length of the record's subrecords
  uint16_t RN = 0;   // record number
  uint8_t RFL = 0;   // flags, see kRfl*; bits 4-3 record priority
  uint32_t OID = 0;  // when RFL bit 0
  uint32_t EVID = 0; // when RFL bit 1
  uint32_t TM = 0;   // when RFL bit 2; seconds since 2010-01-01 UTC
  uint8_t SST = 0;   // source service type
  uint8_t RST = 0;   // recipient service type

  // 7 plus 4 for each optional field announced in RFL.
  uint16_t length() const;
};

// Base of the subrecord types. encode appends the subrecord's data fields
// (no SRT/SRL) and decode reads them from exactly `size` data bytes.
class Subrecord_Class {
 public:
  Subrecord_Class() = default;
  Subrecord_Class(const Subrecord_Class&) = default;
  Subrecord_Class& operator=(const Subrecord_Class&) = default;

  // Virtual operations in the order of their table slots.
  virtual uint8_t encode(bytestream& out);
  virtual uint8_t decode(const uint8_t* data, uint16_t size);
  // Renders the fields: appended to *out, or to the output sink when null.
  virtual void dump(std::string* out) const = 0;
  virtual ~Subrecord_Class() = default;
  // The data length the subrecord announces. Not always the encoded size:
  // SRL, RL and FDL on the wire come from the bytes encode wrote.
  virtual uint16_t length() const;
};

// Holder of one subrecord. Copying re-creates the subrecord by SRT (types
// 5 and 33, and a subrecord whose class does not match its SRT, are lost).
class Service_SubRecord {
 public:
  uint8_t result = 0;
  uint16_t SRT = 0;  // written as one byte
  uint16_t SRL = 0;
  std::unique_ptr<Subrecord_Class> subrecord;

  Service_SubRecord() = default;
  // Takes ownership of subrecord.
  Service_SubRecord(uint16_t srt, Subrecord_Class* owned) : SRT(srt), subrecord(owned) {}
  Service_SubRecord(const Service_SubRecord& other);
  Service_SubRecord& operator=(const Service_SubRecord& other);
  Service_SubRecord(Service_SubRecord&&) = default;
  Service_SubRecord& operator=(Service_SubRecord&&) = default;

  // 3 plus the subrecord's length (3 without a subrecord).
  uint16_t length() const;
};

class Service_Record {
 public:
  uint8_t result = 0;         // result of decoding this record
  uint8_t header_length = 0;  // header bytes read by the decoder
  Record_Header header;
  std::list<Service_SubRecord> subrecords;

  // Sets RL to the sum of the subrecords' lengths; returns header length + RL.
  uint16_t length();
  void dump(std::string* out) const;
};

// A record whose data stay raw bytes.
struct DispSRData {
  uint16_t RL = 0;
  uint16_t RN = 0;
  uint8_t RFL = 0;
  uint32_t OID = 0;
  uint32_t EVID = 0;
  uint32_t TM = 0;
  uint8_t SST = 0;
  uint8_t RST = 0;
  std::shared_ptr<bytestream> data;  // the RL data bytes; may be none
  uint8_t result = 0;
  uint8_t header_length = 0;
};

// Appends one record to out, whose byte at index `position` is where the
// record starts (normally out.length() on entry); sets length to the bytes
// appended. 1 when out already holds 0xFFFE bytes or more, 156 for a holder
// without subrecord, 139 when a subrecord or the record data would not fit
// their 16-bit lengths.
uint8_t EncodeRecord(bytestream& out, uint16_t& length, std::size_t position,
                     Service_Record& record);

// Appends a raw record (header, then its data) and sets RL to the data's size.
uint8_t EncodeRawRecord(bytestream& out, uint16_t& length, DispSRData& record);

// Read one record from `size` bytes; the result is also stored in the record.
uint8_t DecodeRecord(const uint8_t* data, uint16_t size, Service_Record& record);
uint8_t DecodeRawRecord(const uint8_t* data, uint16_t size, DispSRData& record);

// Reads one subrecord from `size` bytes into holder; record's RST selects the
// class. The result is also stored in the holder.
uint8_t DecodeSubrecord(const uint8_t* data, uint16_t size, const Service_Record& record,
                        Service_SubRecord& holder);

}  // namespace EGTS
