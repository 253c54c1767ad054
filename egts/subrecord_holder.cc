// Subrecord holders: copying by SRT and choosing the class to decode.
#include <new>

#include "egts/byte_order.h"
#include "egts/record.h"
#include "egts/results.h"
#include "egts/subrecords.h"

namespace EGTS {
namespace {

// Copies through the real type. A subrecord of another class makes the cast fail and gives null
// instead of a wrong copy. Fields held by shared_ptr, such as MSD or the logger data, are shared
// between original and copy, not duplicated. The nothrow covers only the object itself: copying
// its strings or vectors can still throw bad_alloc.
template <typename T>
Subrecord_Class* CopyAs(const Subrecord_Class* from) {
  const T* typed = dynamic_cast<const T*>(from);
  return typed ? new (std::nothrow) T(*typed) : nullptr;
}

// The caller owns the result. A class missing from this switch can still be decoded, but loses its
// subrecord when DecodeRecord copies the holder into the list, so a new type needs a case here as
// well.
Subrecord_Class* CopyBySrt(uint16_t srt, const Subrecord_Class* from) {
  if (!from) return nullptr;
  switch (srt) {
    case kSrtRecordResponse: return CopyAs<Subrecord_RECORD_RESPONSE>(from);
    case kSrtTermIdentity: return CopyAs<Subrecord_AUTH_TERM_IDENTITY>(from);
    case kSrtServIdentity: return CopyAs<Subrecord_SRV_IDENTITY>(from);
    case kSrtResultCode: return CopyAs<Subrecord_AUTH_RESULT_CODE>(from);
    case kSrtPosData: return CopyAs<Subrecord_POS_DATA>(from);
    case kSrtExtPosData: return CopyAs<Subrecord_EXT_POS_DATA>(from);
    case kSrtAdSensorsData: return CopyAs<Subrecord_AD_SENSORS_DATA>(from);
    case kSrtAccelData: return CopyAs<Subrecord_ACCEL_DATA>(from);
    case kSrtAbsDigSensData: return CopyAs<Subrecord_ABS_DIG_SENS_DATA>(from);
    case kSrtAbsAnSensData: return CopyAs<Subrecord_ABS_AN_SENS_DATA>(from);
    case kSrtLiquidLevelSensor: return CopyAs<Subrecord_LIQUID_LEVEL_SENSOR>(from);
    case kSrtRawMsdData: return CopyAs<Subrecord_ECALL_RAW_MSD_DATA>(from);
    case kSrtMsdData: return CopyAs<Subrecord_ECALL_MSD_DATA>(from);
    case kSrtCommandData: return CopyAs<Subrecord_COMMAND_DATA>(from);
    case kSrtLoggerData: return CopyAs<Subrecord_LOGGER_DATA>(from);
    case kSrtWrappedData: return CopyAs<Subrecord_WRAPPED_DATA>(from);
    case kSrtTrackData: return CopyAs<Subrecord_TRACK_DATA>(from);
    default: return nullptr;  // 5 and 33 among them
  }
}

// Makes a T with its defaults, decodes it and gives it to the holder when
// the decode succeeds.
template <typename T>
uint8_t DecodeAndAttach(const uint8_t* data, uint16_t size, Service_SubRecord& holder) {
  std::unique_ptr<T> object(new (std::nothrow) T());
  if (!object) return kResultNoResources;
  const uint8_t r = object->decode(data, size);
  // After a failure the object is destroyed and the holder stays without a subrecord.
  if (r == kResultOk) holder.subrecord = std::move(object);
  return r;
}

// Teledata subrecords are kept whatever their decode says.
template <typename T>
uint8_t DecodeAndKeep(const uint8_t* data, uint16_t size, Service_SubRecord& holder) {
  std::unique_ptr<T> object(new (std::nothrow) T());
  // Even without memory the answer is success, with an empty holder.
  if (!object) return kResultOk;
  try {
    object->decode(data, size);  // its result, and a failure, do not count here
  } catch (const std::bad_alloc&) {
  }
  // Fields read before a failure stay in the object. Because the result is success, DecodeRecord
  // goes on to the following subrecords, so one bad teledata subrecord does not end the record.
  holder.subrecord = std::move(object);
  return kResultOk;
}

// Reads the fixed part, 1 byte for CT and CCT, 4 each for CID and SID and 1 for FLG, then the
// optional fields in the order of their FLG bits. The holder gets the object only at the end, so a
// failure leaves it empty.
uint8_t DecodeCommandData(const uint8_t* data, uint16_t size, Service_SubRecord& holder) {
  if (size < 10) return kResultIncorrectDataLength;
  std::unique_ptr<Subrecord_COMMAND_DATA> c(new (std::nothrow) Subrecord_COMMAND_DATA());
  if (!c) return kResultNoResources;
  // Two 4-bit fields share the byte: 0x51 is CT 5, CCT 1.
  c->CT = data[0] >> 4;
  c->CCT = data[0] & 0x0F;
  ReadUInt32(c->CID, data + 1);
  ReadUInt32(c->SID, data + 5);
  c->FLG = data[9];
  unsigned at = 10;
  if (c->FLG & 0x01) {
    if (at + 1 > size) return kResultIncorrectDataLength;
    c->CHS = data[at++];
  }
  if (c->FLG & 0x02) {
    if (at + 1 > size) return kResultIncorrectDataLength;
    c->ACL = data[at++];
    // Ending exactly at size is allowed. With size 14, FLG 0x02 and ACL 3, AC takes bytes 11 to 13
    // and CD is empty.
    if (at + c->ACL > size) return kResultIncorrectDataLength;
    c->AC.assign(data + at, data + at + c->ACL);
    at += c->ACL;
  }
  // CD has no length of its own: it is whatever remains.
  c->CD.assign(data + at, data + size);
  holder.subrecord = std::move(c);
  return kResultOk;
}

// Expects srl to be at least 1 and that many bytes to be readable, which DecodeSubrecord ensures.
// Record responses and result codes are handled before the service is looked at, so they work
// under any RST; other types are accepted only under their own service.
uint8_t DecodeSubrecordData(const uint8_t* data, uint16_t srl, uint16_t srt, uint8_t rst,
                            Service_SubRecord& holder) {
  if (srt == kSrtRecordResponse) {
    // Its own length counts, not the bytes behind it: those belong to the
    // next subrecord.
    if (srl < 3) return kResultIncorrectDataLength;
    // Filled in here because the class has no decode of its own; the inherited one would succeed
    // without reading the fields.
    std::unique_ptr<Subrecord_RECORD_RESPONSE> r(new (std::nothrow) Subrecord_RECORD_RESPONSE());
    if (!r) return kResultNoResources;
    ReadUInt16(r->CRN, data);
    r->RST = data[2];
    holder.subrecord = std::move(r);
    return kResultOk;
  }
  if (srt == kSrtResultCode) return DecodeAndAttach<Subrecord_AUTH_RESULT_CODE>(data, srl, holder);

  switch (rst) {
    case kAuthService:
      switch (srt) {
        case kSrtTermIdentity: return DecodeAndAttach<Subrecord_AUTH_TERM_IDENTITY>(data, srl, holder);
        case kSrtServIdentity: return DecodeAndAttach<Subrecord_SRV_IDENTITY>(data, srl, holder);
        // The inherited decode accepts any bytes and leaves the fields at their defaults. The
        // class cannot be copied, so the holder DecodeRecord stores has SRT 5 but no subrecord.
        case kSrtDispIdentity: return DecodeAndAttach<Subrecord_DISP_IDENTITY>(data, srl, holder);
        default: return kResultUnknownSubrecordType;
      }
    case kTeledataService:
      switch (srt) {
        case kSrtPosData: return DecodeAndKeep<Subrecord_POS_DATA>(data, srl, holder);
        case kSrtExtPosData: return DecodeAndKeep<Subrecord_EXT_POS_DATA>(data, srl, holder);
        case kSrtAdSensorsData: return DecodeAndKeep<Subrecord_AD_SENSORS_DATA>(data, srl, holder);
        case kSrtAbsDigSensData: return DecodeAndKeep<Subrecord_ABS_DIG_SENS_DATA>(data, srl, holder);
        case kSrtAbsAnSensData: return DecodeAndKeep<Subrecord_ABS_AN_SENS_DATA>(data, srl, holder);
        case kSrtLiquidLevelSensor:
          return DecodeAndKeep<Subrecord_LIQUID_LEVEL_SENSOR>(data, srl, holder);
        default: return kResultOk;  // not known here: skipped without a subrecord
      }
    case kCommandsService:
      if (srt == kSrtCommandData) return DecodeCommandData(data, srl, holder);
      return kResultUnknownSubrecordType;
    case kEcallService:
      switch (srt) {
        case kSrtAccelData: return DecodeAndAttach<Subrecord_ACCEL_DATA>(data, srl, holder);
        case kSrtRawMsdData: return DecodeAndAttach<Subrecord_ECALL_RAW_MSD_DATA>(data, srl, holder);
        case kSrtMsdData:
          // Shorter data are refused before an object is made.
          if (srl < 34) return kResultIncorrectDataLength;
          return DecodeAndAttach<Subrecord_ECALL_MSD_DATA>(data, srl, holder);
        case kSrtTrackData: return DecodeAndAttach<Subrecord_TRACK_DATA>(data, srl, holder);
        default: return kResultUnknownSubrecordType;
      }
    case kLoggerService:
      if (srt == kSrtLoggerData) return DecodeAndAttach<Subrecord_LOGGER_DATA>(data, srl, holder);
      return kResultUnknownSubrecordType;
    case kNipService:
    case kSmsService:
      // WRAPPED_DATA has no default object to decode into.
      if (srt == kSrtWrappedData) return kResultNoResources;
      return kResultUnknownSubrecordType;
    default:
      return kResultUnknownService;
  }
}

}  // namespace

// Result, SRT and SRL are copied even if the subrecord cannot be. Such a copy still looks like its
// type, but EncodeRecord answers kResultNoResources for it. Moving a holder keeps the subrecord.
Service_SubRecord::Service_SubRecord(const Service_SubRecord& other)
    : result(other.result),
      SRT(other.SRT),
      SRL(other.SRL),
      subrecord(CopyBySrt(other.SRT, other.subrecord.get())) {}

Service_SubRecord& Service_SubRecord::operator=(const Service_SubRecord& other) {
  // Without this test, assigning a holder to itself would replace its subrecord by a copy and so
  // drop one that cannot be copied, such as type 5.
  if (this != &other) {
    result = other.result;
    SRT = other.SRT;
    SRL = other.SRL;
    subrecord.reset(CopyBySrt(other.SRT, other.subrecord.get()));
  }
  return *this;
}

uint8_t DecodeSubrecord(const uint8_t* data, uint16_t size, const Service_Record& record,
                        Service_SubRecord& holder) {
  uint8_t result = kResultOk;
  // SRT and SRL are not touched when their 3 bytes are not there.
  if (!data || size < 3) {
    result = kResultHeaderError;
  } else {
    holder.SRT = data[0];
    ReadUInt16(holder.SRL, data + 1);
    // Compares with the bytes after SRT and SRL: of 10 bytes, an SRL of 7 fits and 8 does not. An
    // SRL of 0 succeeds for any type or service and leaves the holder without a subrecord.
    if (holder.SRL > size - 3)
      result = kResultIncorrectDataLength;
    else if (holder.SRL != 0) {
      // Failures are results: a decoder that runs out of memory says so.
      try {
        result = DecodeSubrecordData(data + 3, holder.SRL, holder.SRT, record.header.RST, holder);
      } catch (const std::bad_alloc&) {
        result = kResultNoResources;
      }
    }
  }
  holder.result = result;
  return result;
}

}  // namespace EGTS
