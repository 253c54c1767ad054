// The subrecord types. Fields are public and named as on the wire;
// multi-byte fields are little-endian unless a class says otherwise.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "egts/bytestream.h"
#include "egts/record.h"

namespace EGTS {

// Subrecord types (SRT).
enum : uint8_t {
  kSrtRecordResponse = 0,
  kSrtTermIdentity = 1,
  kSrtServIdentity = 4,
  kSrtDispIdentity = 5,
  kSrtResultCode = 9,
  kSrtPosData = 16,
  kSrtExtPosData = 17,
  kSrtAdSensorsData = 18,
  kSrtAccelData = 20,
  kSrtAbsDigSensData = 23,
  kSrtAbsAnSensData = 24,
  kSrtLiquidLevelSensor = 27,
  kSrtServicePartData = 33,
  kSrtRawMsdData = 40,
  kSrtMsdData = 50,
  kSrtCommandData = 51,
  kSrtLoggerData = 56,
  kSrtWrappedData = 57,
  kSrtTrackData = 62,
};

// SRT 0: confirmation of one record. Decoded by the record decoder itself.
class Subrecord_RECORD_RESPONSE : public Subrecord_Class {
 public:
  uint16_t CRN = 0;  // RN of the confirmed record
  uint8_t RST = 0;   // its processing result

  uint8_t encode(bytestream& out) override;
  void dump(std::string* out) const override;
  uint16_t length() const override { return 3; }
};

// SRT 1: terminal identity. Only HDID (FLG bit 0) and IMEI (FLG bit 1) of the
// optional fields are carried; other FLG bits are written unchanged.
class Subrecord_AUTH_TERM_IDENTITY : public Subrecord_Class {
 public:
  uint32_t TID = 0;
  uint8_t FLG = 0;
  uint16_t HDID = 0;
  std::string IMEI;  // 15 bytes on the wire, padded with 0 bytes

  uint8_t encode(bytestream& out) override;
  uint8_t decode(const uint8_t* data, uint16_t size) override;
  void dump(std::string*) const override {}
  // Announces 5 whatever the flags say (peers were built against it).
  uint16_t length() const override { return 5; }
};

// SRT 4: service identity.
class Subrecord_SRV_IDENTITY : public Subrecord_Class {
 public:
  uint8_t service_type = 0;
  uint8_t service_params = 0;

  uint8_t encode(bytestream& out) override;
  uint8_t decode(const uint8_t* data, uint16_t size) override;
  void dump(std::string* out) const override;
  uint16_t length() const override { return 2; }
};

// SRT 5: dispatcher identity; its fields never go on the wire.
class Subrecord_DISP_IDENTITY : public Subrecord_Class {
 public:
  uint8_t DT = 0;
  uint8_t FLG = 0;
  std::string DSCR;

  Subrecord_DISP_IDENTITY() = default;
  Subrecord_DISP_IDENTITY(const Subrecord_DISP_IDENTITY&) = delete;
  Subrecord_DISP_IDENTITY& operator=(const Subrecord_DISP_IDENTITY&) = delete;
  void dump(std::string*) const override {}
};

// SRT 9: authorisation result.
class Subrecord_AUTH_RESULT_CODE : public Subrecord_Class {
 public:
  uint8_t RCD = 151;

  uint8_t encode(bytestream& out) override;
  uint8_t decode(const uint8_t* data, uint16_t size) override;
  void dump(std::string* out) const override;
  uint16_t length() const override { return 1; }
};

// SRT 16: position. ALT goes on the wire only with FLG bit 7, SRCD only when
// SRC is not 0.
class Subrecord_POS_DATA : public Subrecord_Class {
 public:
  uint32_t NTM = 0;   // seconds since 2010-01-01 UTC
  uint32_t LAT = 0;   // degrees = LAT / 0xFFFFFFFF * 90
  uint32_t LONG = 0;  // degrees = LONG / 0xFFFFFFFF * 180
  uint8_t FLG = 0;    // bit 5 south, bit 6 west, bit 7 ALT present
  uint16_t SPD = 0;   // 0.1 km/h in bits 0-13, altitude sign bit 14, DIR bit 8 in bit 15
  uint8_t DIR = 0;
  uint32_t ODM = 0;   // 24 bits, 0.1 km
  uint8_t DIN = 0;
  uint8_t SRC = 0;
  uint32_t ALT = 0;   // 24 bits, metres
  uint16_t SRCD = 0;

  uint8_t encode(bytestream& out) override;
  // Also prints the time and the coordinates (through the output sink).
  uint8_t decode(const uint8_t* data, uint16_t size) override;
  void dump(std::string* out) const override;
  uint16_t length() const override;
};

// SRT 17: extended position; each field present by its FLG bit (0-4).
class Subrecord_EXT_POS_DATA : public Subrecord_Class {
 public:
  uint8_t FLG = 0;
  uint16_t VDOP = 0, HDOP = 0, PDOP = 0;
  uint8_t SAT = 0;
  uint16_t NS = 0;

  uint8_t encode(bytestream& out) override;
  uint8_t decode(const uint8_t* data, uint16_t size) override;
  void dump(std::string*) const override {}
  uint16_t length() const override;
};

// SRT 18: additional digital inputs (one byte per DIOE bit) and analog
// sensors (three bytes per ASFE bit), in bit order.
class Subrecord_AD_SENSORS_DATA : public Subrecord_Class {
 public:
  uint8_t DIOE = 0;
  uint8_t DOUT = 0;
  uint8_t ASFE = 0;
  uint8_t ADIO[8] = {};
  uint32_t ANS[8] = {};  // 24 bits each

  uint8_t encode(bytestream& out) override;
  uint8_t decode(const uint8_t* data, uint16_t size) override;
  void dump(std::string*) const override {}
  uint16_t length() const override;
};

// One accelerometer sample of SRT 20.
struct AccelData {
  uint16_t RTM = 0;  // ms after the previous structure (the first: after ATM)
  uint16_t XAAV = 0, YAAV = 0, ZAAV = 0;  // bit 15 sign, bits 0-14 in 0.1 m/s2
};

// SRT 20: accelerometer data of an emergency call.
class Subrecord_ACCEL_DATA : public Subrecord_Class {
 public:
  uint8_t SA = 0;  // set by encode to the number of structures
  uint32_t ATM = 0;
  std::vector<AccelData> data;

  uint8_t encode(bytestream& out) override;
  uint8_t decode(const uint8_t* data, uint16_t size) override;
  void dump(std::string* out) const override;
  uint16_t length() const override;
};

// SRT 23: one digital sensor state.
class Subrecord_ABS_DIG_SENS_DATA : public Subrecord_Class {
 public:
  uint8_t DSST = 0;  // 4 bits
  uint16_t DSN = 0;  // 12 bits

  uint8_t encode(bytestream& out) override;
  uint8_t decode(const uint8_t* data, uint16_t size) override;
  void dump(std::string* out) const override;
  uint16_t length() const override { return 2; }
};

// SRT 24: one analog sensor value.
class Subrecord_ABS_AN_SENS_DATA : public Subrecord_Class {
 public:
  uint8_t ASN = 0;
  uint32_t ASV = 0;  // 24 bits

  uint8_t encode(bytestream& out) override;
  uint8_t decode(const uint8_t* data, uint16_t size) override;
  void dump(std::string* out) const override;
  // Announces 2 although 4 bytes are encoded (kept as it was).
  uint16_t length() const override { return 2; }
};

// SRT 27: liquid level as one 16-bit value.
class Subrecord_LIQUID_LEVEL_SENSOR : public Subrecord_Class {
 public:
  uint16_t LLSD = 0;

  uint8_t encode(bytestream& out) override;
  uint8_t decode(const uint8_t* data, uint16_t size) override;
  void dump(std::string*) const override {}
  uint16_t length() const override { return 2; }
};

// SRT 33: one part of a service data transfer. Encodes nothing; not decoded.
class Subrecord_SERV_PART_DATA : public Subrecord_Class {
 public:
  uint16_t ID = 0;
  uint16_t PN = 0;   // part number
  uint16_t EPQ = 0;  // expected parts quantity
  bool has_ODH = false;  // object data header present (part 1)
  uint8_t OA = 0;    // object attribute
  uint8_t CMI = 0;   // component or module id
  uint16_t VER = 0;  // version, high byte major
  std::shared_ptr<bytestream> OD;

  Subrecord_SERV_PART_DATA(uint16_t id, uint16_t pn, uint16_t epq) : ID(id), PN(pn), EPQ(epq) {}
  void dump(std::string* out) const override;
};

// SRT 40: raw minimum set of data of an emergency call.
class Subrecord_ECALL_RAW_MSD_DATA : public Subrecord_Class {
 public:
  uint8_t FM = 0;
  std::shared_ptr<bytestream> MSD;  // may be none

  uint8_t encode(bytestream& out) override;
  uint8_t decode(const uint8_t* data, uint16_t size) override;
  void dump(std::string* out) const override;
  uint16_t length() const override;
};

// SRT 50: minimum set of data of an emergency call; its multi-byte fields
// are big-endian. The optional tail is cut after the last field present.
class Subrecord_ECALL_MSD_DATA : public Subrecord_Class {
 public:
  static constexpr int32_t kUndefinedPosition = 0x7FFFFFFF;
  static constexpr int16_t kAbsentDelta = 0x7FFF;
  static constexpr std::size_t kMaxAdditionalData = 56;

  uint8_t FV = 0;
  uint8_t MI = 0;
  uint8_t CF = 0;       // control flags
  std::string VIN;      // 17 bytes on the wire, padded with 0 bytes
  uint8_t PST = 0;      // propulsion storage type bits
  uint32_t TS = 0;      // Unix seconds
  int32_t LAT = kUndefinedPosition;  // milliarcseconds
  int32_t LON = kUndefinedPosition;
  uint8_t DIR = 255;    // 2-degree steps
  int16_t LATD1 = kAbsentDelta, LOND1 = kAbsentDelta;  // n-1
  int16_t LATD2 = kAbsentDelta, LOND2 = kAbsentDelta;  // n-2
  uint8_t NP = 255;     // passengers
  std::string AD;       // additional data, at most 56 bytes on the wire
  uint16_t data_length = 0;  // bytes the decoder received

  uint8_t encode(bytestream& out) override;
  uint8_t decode(const uint8_t* data, uint16_t size) override;
  void dump(std::string* out) const override;
  uint16_t length() const override;
};

// SRT 51: a command or its confirmation. Decoded by the record decoder.
class Subrecord_COMMAND_DATA : public Subrecord_Class {
 public:
  uint8_t CT = 0;   // 4 bits, command type
  uint8_t CCT = 0;  // 4 bits, confirmation type
  uint32_t CID = 0;
  uint32_t SID = 0;
  uint8_t FLG = 0;  // bit 0 CHS present, bit 1 ACL and AC present
  uint8_t CHS = 0;
  uint8_t ACL = 0;
  std::vector<uint8_t> AC;
  std::vector<uint8_t> CD;

  uint8_t encode(bytestream& out) override;
  void dump(std::string* out) const override;
  uint16_t length() const override;
};

// SRT 56: a log entry of the logger service. The meaning of its numeric
// fields is not interpreted here; they are carried in wire order.
class Subrecord_LOGGER_DATA : public Subrecord_Class {
 public:
  uint8_t FLG = 0;
  uint32_t V1 = 0;
  uint16_t V2 = 0;
  char TYPE = 0;
  uint8_t V3 = 0;
  uint32_t V4 = 0;
  std::string component;  // at most 32 characters
  std::string module;     // at most 32 characters
  std::string phone;      // at most 23 characters
  std::shared_ptr<bytestream> data;  // decoded data end with one 0 byte

  uint8_t encode(bytestream& out) override;
  uint8_t decode(const uint8_t* data, uint16_t size) override;
  void dump(std::string* out) const override;
  uint16_t length() const override;
};

// SRT 57: data wrapped for a phone number. Has no default constructor: the
// record decoder never makes one (156 in the NIP and SMS services).
class Subrecord_WRAPPED_DATA : public Subrecord_Class {
 public:
  uint8_t FLG = 0;
  std::string phone;  // at most 24 characters
  std::shared_ptr<bytestream> data;

  Subrecord_WRAPPED_DATA(uint8_t flags, std::string phone_number,
                         std::shared_ptr<bytestream> bytes)
      : FLG(flags), phone(std::move(phone_number)), data(std::move(bytes)) {}
  Subrecord_WRAPPED_DATA(const Subrecord_WRAPPED_DATA&) = default;

  uint8_t encode(bytestream& out) override;
  uint8_t decode(const uint8_t* data, uint16_t size) override;
  void dump(std::string* out) const override;
  uint16_t length() const override;
};

// One point of SRT 62.
struct TrackPointData {
  uint8_t data_present = 0;
  uint8_t flags = 0;   // bit 7 data, bit 6 west, bit 5 south, bits 0-4 RTM in 100 ms
  uint32_t LAT = 0;    // scaled as in POS_DATA
  uint32_t LONG = 0;
  uint16_t SPD = 0;    // 15 bits, 0.01 km/h
  uint16_t DIR = 0;    // 9 bits
};

// SRT 62: track of an emergency call.
class Subrecord_TRACK_DATA : public Subrecord_Class {
 public:
  uint8_t SA = 0;  // set by encode to the number of points
  uint32_t ATM = 0;
  std::vector<TrackPointData> points;

  uint8_t encode(bytestream& out) override;
  uint8_t decode(const uint8_t* data, uint16_t size) override;
  void dump(std::string* out) const override;
  uint16_t length() const override;
};

}  // namespace EGTS
