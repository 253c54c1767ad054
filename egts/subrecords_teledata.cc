// Subrecords of the teledata service.
#include "egts/byte_order.h"
#include "egts/format.h"
#include "egts/output.h"
#include "egts/results.h"
#include "egts/subrecords.h"

namespace EGTS {

namespace {

// Scales the whole unsigned range onto 0 to 90, so 0xFFFFFFFF gives exactly 90 and 0 gives 0. The
// result carries no sign.
double LatitudeDegrees(uint32_t lat) { return lat / 4294967295.0 * 90.0; }
double LongitudeDegrees(uint32_t lon) { return lon / 4294967295.0 * 180.0; }

// Each pass clears the lowest set bit, so the loop runs once per set bit: 0x0B goes to 0x0A, 0x08,
// 0 and counts 3.
unsigned CountBits(uint8_t v) {
  unsigned n = 0;
  for (; v; v &= static_cast<uint8_t>(v - 1)) ++n;
  return n;
}

}  // namespace

// ---- POS_DATA ----

uint8_t Subrecord_POS_DATA::encode(bytestream& out) {
  // The fixed part is 4+4+4+1+2+1+3+1+1 = 21 bytes. decode() reads at these same offsets, so order
  // and widths must change together.
  out.put32(NTM);
  out.put32(LAT);
  out.put32(LONG);
  out.put8(FLG);
  out.put16(SPD);
  out.put8(DIR);
  out.put24(ODM);
  out.put8(DIN);
  out.put8(SRC);
  // ALT and SRCD are written under the same two tests that length() uses; a change here must be
  // made there and in decode() too.
  if (FLG & 0x80) out.put24(ALT);
  if (SRC != 0) out.put16(SRCD);
  return kResultOk;
}

uint16_t Subrecord_POS_DATA::length() const {
  return static_cast<uint16_t>(21 + ((FLG & 0x80) ? 3 : 0) + (SRC != 0 ? 2 : 0));
}

// Members are filled before the time is checked, so a kResultIncorrectTimestamp return leaves the
// new values in the object.
uint8_t Subrecord_POS_DATA::decode(const uint8_t* data, uint16_t size) {
  if (!data) return kResultNoMandatoryParameter;
  if (size < 21) return kResultDataError;
  ReadUInt32(NTM, data);
  ReadUInt32(LAT, data + 4);
  ReadUInt32(LONG, data + 8);
  FLG = data[12];
  ReadUInt16(SPD, data + 13);
  DIR = data[15];
  ReadUInt24(ODM, data + 16);
  DIN = data[19];
  SRC = data[20];
  unsigned at = 21;
  // An optional field is read only when it lies wholly inside size; otherwise the member keeps its
  // former value and no error is returned.
  if ((FLG & 0x80) && at + 3 <= size) {
    ReadUInt24(ALT, data + at);
    at += 3;
  }
  if (SRC != 0 && at + 2 <= size) ReadUInt16(SRCD, data + at);
  // The converted time is thrown away; the call only tests that NTM, in seconds after kCodecEpoch,
  // gives a valid date.
  UtcTime t;
  if (!ToUtc(kCodecEpoch + NTM, t)) return kResultIncorrectTimestamp;
  dump(nullptr);
  return kResultOk;
}

void Subrecord_POS_DATA::dump(std::string* out) const {
  Emit(out, Format("%s\n", UtcText(kCodecEpoch + NTM, ".000 GMT").c_str()) +
                Format("LAT = %f; LON = %f\n", LatitudeDegrees(LAT), LongitudeDegrees(LONG)));
}

// ---- EXT_POS_DATA ----

uint8_t Subrecord_EXT_POS_DATA::encode(bytestream& out) {
  // FLG goes first because it tells the reader which fields follow. With FLG 0x09 only VDOP and
  // SAT follow, 4 bytes in all.
  out.put8(FLG);
  if (FLG & 0x01) out.put16(VDOP);
  if (FLG & 0x02) out.put16(HDOP);
  if (FLG & 0x04) out.put16(PDOP);
  if (FLG & 0x08) out.put8(SAT);
  if (FLG & 0x10) out.put16(NS);
  return kResultOk;
}

uint8_t Subrecord_EXT_POS_DATA::decode(const uint8_t* data, uint16_t size) {
  if (!data) return kResultNoMandatoryParameter;
  if (size == 0) return kResultDataError;
  FLG = data[0];
  unsigned at = 1;
  // The index is both the flag bit and the place on the wire, so this order must match encode().
  uint16_t* words[] = {&VDOP, &HDOP, &PDOP};
  for (int bit = 0; bit < 3; ++bit) {
    if (!(FLG & (1u << bit))) continue;
    // With FLG 0x03 and size 4, VDOP takes bytes 1 and 2, then HDOP would need byte 4 and decoding
    // stops with VDOP already changed.
    if (at + 2 > size) return kResultIncorrectDataLength;
    ReadUInt16(*words[bit], data + at);
    at += 2;
  }
  if (FLG & 0x08) {
    if (at + 1 > size) return kResultIncorrectDataLength;
    SAT = data[at++];
  }
  if (FLG & 0x10) {
    if (at + 2 > size) return kResultIncorrectDataLength;
    ReadUInt16(NS, data + at);
  }
  return kResultOk;
}

uint16_t Subrecord_EXT_POS_DATA::length() const {
  return static_cast<uint16_t>(1 + ((FLG & 0x01) ? 2 : 0) + ((FLG & 0x02) ? 2 : 0) +
                               ((FLG & 0x04) ? 2 : 0) + ((FLG & 0x08) ? 1 : 0) +
                               ((FLG & 0x10) ? 2 : 0));
}

// ---- AD_SENSORS_DATA ----

uint8_t Subrecord_AD_SENSORS_DATA::encode(bytestream& out) {
  out.put8(DIOE);
  out.put8(DOUT);
  out.put8(ASFE);
  for (int i = 0; i < 8; ++i)
    if (DIOE & (1u << i)) out.put8(ADIO[i]);
  for (int i = 0; i < 8; ++i)
    if (ASFE & (1u << i)) out.put24(ANS[i]);
  return kResultOk;
}

uint8_t Subrecord_AD_SENSORS_DATA::decode(const uint8_t* data, uint16_t size) {
  if (!data) return kResultNoMandatoryParameter;
  if (size < 3) return kResultDataError;
  DIOE = data[0];
  DOUT = data[1];
  ASFE = data[2];
  unsigned at = 3;
  // Values are packed on the wire but stored by bit number: DIOE 0x05 puts the first byte in
  // ADIO[0] and the second in ADIO[2]. Slots with a clear bit keep their old value.
  for (int i = 0; i < 8; ++i) {
    if (!(DIOE & (1u << i))) continue;
    if (at + 1 > size) return kResultIncorrectDataLength;
    ADIO[i] = data[at++];
  }
  for (int i = 0; i < 8; ++i) {
    if (!(ASFE & (1u << i))) continue;
    if (at + 3 > size) return kResultIncorrectDataLength;
    ReadUInt24(ANS[i], data + at);
    at += 3;
  }
  return kResultOk;
}

// DIOE 0x03 with ASFE 0x01 gives 3 + 2 + 3 = 8 bytes.
uint16_t Subrecord_AD_SENSORS_DATA::length() const {
  return static_cast<uint16_t>(3 + CountBits(DIOE) + 3 * CountBits(ASFE));
}

// ---- ABS_DIG_SENS_DATA ----

uint8_t Subrecord_ABS_DIG_SENS_DATA::encode(bytestream& out) {
  // DSN takes the upper 12 bits and DSST the lower 4; the cast drops higher bits of DSN. DSN 12
  // with DSST 1 packs to 0xC1.
  out.put16(static_cast<uint16_t>((DSN << 4) | (DSST & 0x0F)));
  return kResultOk;
}

uint8_t Subrecord_ABS_DIG_SENS_DATA::decode(const uint8_t* data, uint16_t size) {
  if (!data) return kResultNoMandatoryParameter;
  if (size < 2) return kResultDataError;
  uint16_t word;
  ReadUInt16(word, data);
  DSST = word & 0x0F;
  DSN = word >> 4;
  return kResultOk;
}

void Subrecord_ABS_DIG_SENS_DATA::dump(std::string* out) const {
  Emit(out, Format("DSN = %d, DSST = %d\n", int{DSN}, int{DSST}));
}

// ---- ABS_AN_SENS_DATA ----

uint8_t Subrecord_ABS_AN_SENS_DATA::encode(bytestream& out) {
  out.put8(ASN);
  out.put24(ASV);
  return kResultOk;
}

uint8_t Subrecord_ABS_AN_SENS_DATA::decode(const uint8_t* data, uint16_t size) {
  if (!data) return kResultNoMandatoryParameter;
  if (size < 4) return kResultDataError;
  ASN = data[0];
  ReadUInt24(ASV, data + 1);
  return kResultOk;
}

// ASV travels as 24 bits, so a decoded value fits a signed int.
void Subrecord_ABS_AN_SENS_DATA::dump(std::string* out) const {
  Emit(out, Format("AN = %d, VALUE = %d\n", int{ASN}, static_cast<int>(ASV)));
}

// ---- LIQUID_LEVEL_SENSOR ----

uint8_t Subrecord_LIQUID_LEVEL_SENSOR::encode(bytestream& out) {
  out.put16(LLSD);
  return kResultOk;
}

uint8_t Subrecord_LIQUID_LEVEL_SENSOR::decode(const uint8_t* data, uint16_t size) {
  if (!data) return kResultNoMandatoryParameter;
  if (size < 2) return kResultDataError;
  ReadUInt16(LLSD, data);
  return kResultOk;
}

}  // namespace EGTS
