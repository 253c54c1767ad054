// Subrecords of the emergency-call service.
#include <algorithm>
#include <new>

#include "egts/byte_order.h"
#include "egts/format.h"
#include "egts/output.h"
#include "egts/results.h"
#include "egts/subrecords.h"

namespace EGTS {

namespace {

// The calendar time of `unix_seconds` with a fraction such as ".123" before
// `tail`, or the error text.
std::string UtcTextWithFraction(int64_t unix_seconds, const std::string& fraction,
                                const char* tail) {
  UtcTime t;
  // A time that cannot be converted gives the bare error text, without the fraction or the tail.
  if (!ToUtc(unix_seconds, t)) return kBadTimeText;
  return Format("%.2u.%.2u.%.4u %.2u:%.2u:%.2u%s%s", t.day, t.month, t.year, t.hour, t.minute,
                t.second, fraction.c_str(), tail);
}

}  // namespace

// ---- ACCEL_DATA ----

uint8_t Subrecord_ACCEL_DATA::encode(bytestream& out) {
  // Drops whatever the caller had in the stream, so the result starts at offset 0. An empty list
  // therefore leaves the stream empty as well as returning an error.
  out.clear();
  // SA is one byte wide: 300 entries give SA = 44, and the loop below then writes the first 44.
  // length() applies the same modulo, giving 5 + 8 * 44 = 357.
  SA = static_cast<uint8_t>(data.size());
  if (data.empty()) return kResultNoMandatoryParameter;
  out.put8(SA);
  out.put32(ATM);
  // SA counts modulo 256; the structures written match it.
  for (std::size_t i = 0; i < SA; ++i) {
    out.put16(data[i].RTM);
    out.put16(data[i].XAAV);
    out.put16(data[i].YAAV);
    out.put16(data[i].ZAAV);
  }
  return kResultOk;
}

uint8_t Subrecord_ACCEL_DATA::decode(const uint8_t* bytes, uint16_t size) {
  if (!bytes) return kResultNoMandatoryParameter;
  // The smallest valid body is the 5-byte header (SA and ATM) plus one 8-byte structure.
  if (size < 13) return kResultIncorrectDataLength;
  SA = bytes[0];
  ReadUInt32(ATM, bytes + 1);
  if (SA == 0) return kResultDataError;
  data.clear();
  unsigned at = 5;
  // Since at advances only after 8 bytes were found, it never passes size and the unsigned
  // subtraction cannot wrap. The second condition leaves bytes after the SA-th structure unread.
  while (size - at >= 8 && data.size() < SA) {
    AccelData a;
    ReadUInt16(a.RTM, bytes + at);
    ReadUInt16(a.XAAV, bytes + at + 2);
    ReadUInt16(a.YAAV, bytes + at + 4);
    ReadUInt16(a.ZAAV, bytes + at + 6);
    data.push_back(a);
    at += 8;
  }
  // Structures that were complete stay in data even when the call fails. With size 20 and SA = 2,
  // one is read, 7 bytes remain, and the result is kResultIncorrectDataLength.
  return data.size() < SA ? kResultIncorrectDataLength : kResultOk;
}

uint16_t Subrecord_ACCEL_DATA::length() const {
  return static_cast<uint16_t>(5 + 8 * (data.size() % 256));
}

void Subrecord_ACCEL_DATA::dump(std::string* out) const {
  std::string text = Format(
      "       Structures Amount      - %u\n       Absolute Time          - 0x%.8X (%s)\n"
      "       Accelerometr Data Structures:\n       -----------------------------\n",
      unsigned{SA}, ATM, UtcText(kCodecEpoch + ATM, ".000 GMT").c_str());
  // Each RTM is an offset from the previous structure, not from ATM, so the times must be summed
  // in list order. RTM values of 700 and 600 put the second structure at ATM + 1 s with the
  // fraction .300.
  uint64_t sum_ms = 0;
  unsigned number = 0;
  // The axis values are sign and magnitude, not two's complement: bit 15 is the sign and the low
  // 15 bits count tenths. 0x8064 prints as -10.0, because 0x64 is 100.
  auto axis = [](uint16_t v) {
    return Format("0x%.4X %c%.1fm/c2", unsigned{v}, (v & 0x8000) ? '-' : ' ', (v & 0x7FFF) * 0.1);
  };
  for (const AccelData& a : data) {
    sum_ms += a.RTM;
    const std::string when =
        UtcTextWithFraction(kCodecEpoch + ATM + static_cast<int64_t>(sum_ms / 1000),
                            Format(".%.3u", static_cast<unsigned>(sum_ms % 1000)), " GMT");
    text += Format(
        "                              %u\n           Relative Time      - [%.3u ms] (%s)\n"
        "           XAAV               - %s\n           YAAV               - %s\n"
        "           ZAAV               - %s\n\n           ------------------\n",
        ++number, unsigned{a.RTM}, when.c_str(), axis(a.XAAV).c_str(), axis(a.YAAV).c_str(),
        axis(a.ZAAV).c_str());
  }
  Emit(out, text);
}

// ---- TRACK_DATA ----

uint8_t Subrecord_TRACK_DATA::encode(bytestream& out) {
  out.clear();
  SA = static_cast<uint8_t>(points.size());
  out.put8(SA);
  out.put32(ATM);
  if (points.empty()) return kResultNoMandatoryParameter;
  for (std::size_t i = 0; i < SA; ++i) {
    const TrackPointData& p = points[i];
    // Bit 7 of the flags byte is rebuilt from data_present, so a stale bit in p.flags cannot
    // announce coordinates that are not written. The other seven bits pass through unchanged.
    out.put8(static_cast<uint8_t>((p.flags & 0x7F) | (p.data_present ? 0x80 : 0)));
    // A point without data is its flags byte alone.
    if (!p.data_present) continue;
    out.put32(p.LAT);
    out.put32(p.LONG);
    // Direction needs nine bits but has one byte of its own, so its ninth bit travels in bit 15 of
    // the speed word, which leaves 15 bits for speed. DIR = 300 sets that bit and writes 44 in the
    // next byte; decode joins them again as 0x100 | 44 = 300.
    out.put16(static_cast<uint16_t>((p.SPD & 0x7FFF) | (p.DIR >= 256 ? 0x8000 : 0)));
    out.put8(static_cast<uint8_t>(p.DIR));
  }
  return kResultOk;
}

uint8_t Subrecord_TRACK_DATA::decode(const uint8_t* data, uint16_t size) {
  if (!data) return kResultNoMandatoryParameter;
  // Five header bytes plus the flags byte of one point, which may come without coordinates.
  if (size < 6) return kResultIncorrectDataLength;
  SA = data[0];
  ReadUInt32(ATM, data + 1);
  if (SA == 0) return kResultDataError;
  points.clear();
  unsigned at = 5;
  while (at < size && points.size() < SA) {
    TrackPointData p;
    p.flags = data[at++];
    // The 11 bytes are latitude (4), longitude (4), the speed word (2) and the low direction byte
    // (1). at has already moved past the flags byte and is at most size here, so the subtraction
    // cannot wrap.
    if ((p.flags & 0x80) && size - at >= 11) {
      p.data_present = 1;
      ReadUInt32(p.LAT, data + at);
      ReadUInt32(p.LONG, data + at + 4);
      uint16_t word;
      ReadUInt16(word, data + at + 8);
      p.SPD = word & 0x7FFF;
      p.DIR = static_cast<uint16_t>(data[at + 10] | ((word & 0x8000) ? 0x100 : 0));
      at += 11;
    }
    points.push_back(p);
  }
  return points.size() < SA ? kResultIncorrectDataLength : kResultOk;
}

uint16_t Subrecord_TRACK_DATA::length() const {
  unsigned n = 5;
  // Must mirror encode: 12 is the flags byte plus 11 bytes of data, 1 is the flags byte alone. One
  // point of each kind gives 5 + 12 + 1 = 18.
  for (std::size_t i = 0; i < points.size() % 256; ++i) n += points[i].data_present ? 12 : 1;
  return static_cast<uint16_t>(n);
}

void Subrecord_TRACK_DATA::dump(std::string* out) const {
  std::string text = Format(
      "       Structures Amount      - %u\n       Absolute Time          - 0x%.8X (%s)\n"
      "       Track Points Data Structures:\n       -----------------------------\n",
      unsigned{SA}, ATM, UtcText(kCodecEpoch + ATM, ".000  GMT").c_str());
  uint64_t sum_tenths = 0;
  unsigned number = 0;
  for (const TrackPointData& p : points) {
    // The low five bits of the flags hold the time since the previous point in tenths of a second.
    // As in ACCEL_DATA the offsets add up: 7 and then 5 put the second point at ATM + 1 s with the
    // fraction .200.
    const unsigned rtm = p.flags & 0x1F;
    sum_tenths += rtm;
    const std::string when =
        UtcTextWithFraction(kCodecEpoch + ATM + static_cast<int64_t>(sum_tenths / 10),
                            Format(".%.1u00", static_cast<unsigned>(sum_tenths % 10)), " GMT");
    // Stays empty for a point without data, so the final %s below adds nothing.
    std::string point;
    if (p.data_present) {
      // LAT and LONG are unsigned magnitudes scaled so that 0xFFFFFFFF means 90 or 180 degrees; a
      // LAT of 0x80000000 is about 45. The hemisphere comes only from the flags, 0x20 for south
      // and 0x40 for west. SPD counts hundredths, so 6000 prints as 60.00.
      point = Format(
          "             Long. Hemisphere -  %u\n             Lat.  Hemisphere -   %u\n"
          "           LAT                - 0x%.8X (%c%.8lf)\n"
          "           LON                - 0x%.8X (%c%.8lf)\n"
          "           SPEED              - %u  (%.2f kmph)\n           DIR                - %u \n"
          "           ------------------\n",
          (p.flags >> 6) & 1u, (p.flags >> 5) & 1u, p.LAT, (p.flags & 0x20) ? 'S' : 'N',
          p.LAT / 4294967295.0 * 90.0, p.LONG, (p.flags & 0x40) ? 'W' : 'E',
          p.LONG / 4294967295.0 * 180.0, unsigned{p.SPD}, p.SPD / 100.0, unsigned{p.DIR});
    }
    text += Format(
        "                              %u\n           Relative Time      - [%.2u00 ms] (%s)\n"
        "             Point Data Exist - %u\n%s",
        ++number, rtm, when.c_str(), unsigned{p.data_present}, point.c_str());
  }
  Emit(out, text);
}

// ---- RAW_MSD_DATA ----

uint8_t Subrecord_ECALL_RAW_MSD_DATA::encode(bytestream& out) {
  out.put8(FM);
  if (MSD) out.append(MSD->data(), MSD->length());
  return kResultOk;
}

uint8_t Subrecord_ECALL_RAW_MSD_DATA::decode(const uint8_t* data, uint16_t size) {
  if (!data) return kResultNoMandatoryParameter;
  if (size == 0) return kResultIncorrectDataLength;
  FM = data[0];
  // Clears the buffer of an earlier decode, so a body holding only FM ends with a null MSD.
  // encode, length and dump all accept that null.
  MSD.reset();
  if (size > 1) {
    // The nothrow form yields null when memory runs out, which the next line turns into a result
    // code instead of an exception.
    MSD = std::shared_ptr<bytestream>(new (std::nothrow) bytestream(size - 1u));
    if (!MSD) return kResultNoResources;
    MSD->append(data + 1, size - 1u);
  }
  return kResultOk;
}

uint16_t Subrecord_ECALL_RAW_MSD_DATA::length() const {
  return static_cast<uint16_t>(1 + (MSD ? MSD->length() : 0));
}

void Subrecord_ECALL_RAW_MSD_DATA::dump(std::string* out) const {
  const std::size_t n = MSD ? MSD->length() : 0;
  std::string text = Format("       Format                 - %u\n       Raw MSD data           - %u bytes [",
                            unsigned{FM}, static_cast<unsigned>(n));
  if (n) {
    // Caps the hex text for long messages. The byte count printed before it is still the full one,
    // and "..." marks the cut.
    const std::size_t shown = std::min<std::size_t>(n, 513);
    text += HexBytes(MSD->data(), shown);
    text += shown == n ? "]\n" : "...]\n";
  }
  Emit(out, text);
}

// ---- MSD_DATA ----

namespace {

constexpr std::size_t kVinLength = 17;

// The MSD fields go out high byte first. The cast to unsigned keeps the bit pattern of a negative
// value: -2 becomes 0xFFFE and is written as FF FE.
void PutBE16(bytestream& out, int16_t v) {
  out.put8(static_cast<uint8_t>(static_cast<uint16_t>(v) >> 8));
  out.put8(static_cast<uint8_t>(v));
}

void PutBE32(bytestream& out, uint32_t v) {
  out.put8(static_cast<uint8_t>(v >> 24));
  out.put8(static_cast<uint8_t>(v >> 16));
  out.put8(static_cast<uint8_t>(v >> 8));
  out.put8(static_cast<uint8_t>(v));
}

// Counterpart of PutBE16: the true argument asks for high byte first, and the cast restores the
// sign, so FF FE gives -2.
int16_t ReadBE16(const uint8_t* p) {
  uint16_t v;
  ReadUInt16(v, p, true);
  return static_cast<int16_t>(v);
}

}  // namespace

// Optional fields have no presence flags; the reader infers them from the size alone. The tests
// therefore run from the last field back to the first, and any field that is set pulls in all
// those before it. If only LOND1 is set the result is 38, and LATD1 is sent too, carrying
// kAbsentDelta. The minimum of 34 covers the fixed part up to DIR.
uint16_t Subrecord_ECALL_MSD_DATA::length() const {
  if (!AD.empty()) return static_cast<uint16_t>(43 + std::min(AD.size(), kMaxAdditionalData));
  if (NP != 255) return 43;
  if (LOND2 != kAbsentDelta) return 42;
  if (LATD2 != kAbsentDelta) return 40;
  if (LOND1 != kAbsentDelta) return 38;
  if (LATD1 != kAbsentDelta) return 36;
  return 34;
}

uint8_t Subrecord_ECALL_MSD_DATA::encode(bytestream& out) {
  out.put8(FV);
  out.put8(MI);
  out.put8(CF);
  uint8_t vin[kVinLength] = {};
  for (std::size_t i = 0; i < kVinLength && i < VIN.size(); ++i) vin[i] = static_cast<uint8_t>(VIN[i]);
  out.append(vin, kVinLength);
  out.put8(PST);
  PutBE32(out, TS);
  PutBE32(out, static_cast<uint32_t>(LAT));
  PutBE32(out, static_cast<uint32_t>(LON));
  out.put8(DIR);
  // Taking the field set from length() keeps the written bytes and the announced size equal. A new
  // optional field needs a change in length(), here and in the thresholds of decode and dump.
  const uint16_t end = length();
  if (end >= 36) PutBE16(out, LATD1);
  if (end >= 38) PutBE16(out, LOND1);
  if (end >= 40) PutBE16(out, LATD2);
  if (end >= 42) PutBE16(out, LOND2);
  if (end >= 43) out.put8(NP);
  // Non-empty AD makes length() exceed 43, which also forces out the deltas and NP, even when they
  // hold their "absent" values. Without them AD would not start at offset 43.
  if (end > 43)
    out.append(reinterpret_cast<const uint8_t*>(AD.data()), std::min(AD.size(), kMaxAdditionalData));
  return kResultOk;
}

uint8_t Subrecord_ECALL_MSD_DATA::decode(const uint8_t* data, uint16_t size) {
  if (!data) return kResultNoMandatoryParameter;
  if (size < 34) return kResultIncorrectDataLength;
  FV = data[0];
  MI = data[1];
  CF = data[2];
  std::size_t n = 0;
  while (n < kVinLength && data[3 + n] != 0) ++n;
  // The text ends at the first 0 byte, but the field always occupies 17 bytes, which is why PST
  // sits at 3 + 17 = 20 whatever the VIN length.
  VIN.assign(reinterpret_cast<const char*>(data + 3), n);
  PST = data[20];
  uint32_t v;
  ReadUInt32(TS, data + 21, true);
  ReadUInt32(v, data + 25, true);
  LAT = static_cast<int32_t>(v);
  ReadUInt32(v, data + 29, true);
  LON = static_cast<int32_t>(v);
  DIR = data[33];
  // Each threshold is the offset just past the field, so a field cut in half is not read: size 37
  // gives LATD1 but not LOND1.
  if (size >= 36) LATD1 = ReadBE16(data + 34);
  if (size >= 38) LOND1 = ReadBE16(data + 36);
  if (size >= 40) LATD2 = ReadBE16(data + 38);
  if (size >= 42) LOND2 = ReadBE16(data + 40);
  if (size >= 43) NP = data[42];
  if (size >= 44) AD.assign(reinterpret_cast<const char*>(data + 43), size - 43u);
  // dump uses this size to decide which optional lines to print; encode does not set it.
  data_length = size;
  return kResultOk;
}

namespace {

const char* VehicleClass(unsigned type) {
  static const char* const kClasses[] = {
      "passenger car (Class M1)", "bus (Class M2)",         "bus (Class M3)",
      "truck (Class N1)",         "heavy truck (Class N2)", "heavy truck (Class N3)",
      "motorcycle (Class L1e)",   "motorcycle (Class L2e)", "motorcycle (Class L3e)",
      "motorcycle (Class L4e)",   "motorcycle (Class L5e)", "motorcycle (Class L6e)",
      "motorcycle (Class L7e)"};
  // Type numbers start at 1 and the table at 0, hence the shift. The four-bit field can also hold
  // 0, 14 and 15, which have no entry.
  return type >= 1 && type <= 13 ? kClasses[type - 1] : "undefined";
}

std::string StorageTypes(uint8_t pst) {
  static const struct {
    uint8_t bit;
    const char* name;
  } kTypes[] = {{0x20, "hydrogen, "}, {0x10, "electric >42V and 100Ah, "}, {0x08, "LPG, "},
                {0x04, "CNG, "},      {0x02, "diesel, "},                  {0x01, "petrol, "}};
  // Names are joined in table order, each with a trailing ", " that the resize at the end removes:
  // 0x03 gives "diesel, petrol". The early return for an empty text keeps that resize from
  // underflowing. Bits outside the table are ignored.
  std::string text;
  for (const auto& t : kTypes)
    if (pst & t.bit) text += t.name;
  if (text.empty()) return "undefined";
  text.resize(text.size() - 2);
  return text;
}

std::string Position(int32_t v) {
  if (v == Subrecord_ECALL_MSD_DATA::kUndefinedPosition)
    return Format("0x%.8X (undefined)", static_cast<uint32_t>(v));
  // Positions are signed milliarcseconds, 3600000 to the degree, so 180000000 prints as 50
  // degrees.
  return Format("0x%.8X (%.8lf)", static_cast<uint32_t>(v), v / 3600000.0);
}

// One delta line; `base` is the position the delta applies to (in
// milliarcseconds), undefined when `defined` is false.
std::string DeltaLine(const char* name, int16_t delta, bool defined, double base) {
  if (!defined || delta == Subrecord_ECALL_MSD_DATA::kAbsentDelta)
    return Format("       %s               - 0x%.4X  (undefined)\n", name,
                  unsigned{static_cast<uint16_t>(delta)});
  // A delta counts steps of 100 milliarcseconds. With base 3600000 (1 degree) and delta 10 the sum
  // is 3601000, printed as 1.00027778.
  return Format("       %s               - %d (%.8lf)\n", name, int{delta},
                (base + delta * 100.0) / 3600000.0);
}

}  // namespace

void Subrecord_ECALL_MSD_DATA::dump(std::string* out) const {
  // CF is packed from the low end: bit 0 activation, bit 1 call type, bit 2 position confidence,
  // bits 3 to 6 vehicle type. 0x0D reads as an automatic emergency call with confidence 1 and
  // vehicle type 1.
  const unsigned vehicle = (CF >> 3) & 0x0F;
  const bool lat_defined = LAT != kUndefinedPosition;
  const bool lon_defined = LON != kUndefinedPosition;
  std::string latd1, lond1, latd2, lond2, np;
  if (data_length >= 36) latd1 = DeltaLine("LATD n-1", LATD1, lat_defined, LAT);
  if (data_length >= 38) lond1 = DeltaLine("LOND n-1", LOND1, lon_defined, LON);
  if (data_length >= 40)
    latd2 = DeltaLine("LATD n-2", LATD2, lat_defined && LATD1 != kAbsentDelta,
                      LAT + LATD1 * 100.0);
  if (data_length >= 42)
    lond2 = DeltaLine("LOND n-2", LOND2, lon_defined && LOND1 != kAbsentDelta,
                      LON + LOND1 * 100.0);
  if (data_length >= 43)
    np = Format("       Number of Passengers   - %u%s\n", unsigned{NP}, NP == 255 ? " (undefined)" : "");
  // TS is handed over as Unix seconds, without the kCodecEpoch offset that ATM gets in the other
  // dumps. DIR counts steps of two degrees, so 45 prints as 90, while 255 is kept as the undefined
  // mark. AD is joined outside Format, so a percent sign in it is plain text.
  Emit(out,
       Format("       Format Version         - %u\n       Message Identifier     - %u\n"
              "       Control Flags          -    %s (0x%.2X)\n"
              "            Vehicle Type         -  %s    %s\n"
              "            Position Confidence  -      %u\n"
              "            Call Type            -       %u  (%s)\n"
              "            Activation Type      -        %u (%s)\n"
              "       VIN                    - %s\n       Veh Propulsion Storage - %s (%s)\n"
              "       Time Stamp             - 0x%.8X (%s)\n       Position Latitude      - %s\n"
              "       Position Longitude     - %s\n       Vehicle Direction      - %u%s\n",
              unsigned{FV}, unsigned{MI}, BitString(CF, 8).c_str(), unsigned{CF},
              BitString(vehicle, 4).c_str(), VehicleClass(vehicle), (CF >> 2) & 1u,
              (CF >> 1) & 1u, (CF & 0x02) ? "test" : "emergency", CF & 1u,
              (CF & 0x01) ? "automatic" : "manual", VIN.c_str(), BitString(PST, 8).c_str(),
              StorageTypes(PST).c_str(), TS, UtcText(TS, " GMT").c_str(), Position(LAT).c_str(),
              Position(LON).c_str(), DIR == 255 ? 255u : DIR * 2u,
              DIR == 255 ? " (undefined)" : "") +
           latd1 + lond1 + latd2 + lond2 + np + AD);
}

}  // namespace EGTS
