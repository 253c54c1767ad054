// Subrecord types: byte layouts, round trips through a record, decoders'
// checks.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "egts/egts.h"
#include "egts_test_util.h"

namespace {

using namespace egts_test;
using namespace EGTS;

// Pins the wire format of the subrecord classes and the way their decoders treat short input. The
// table kLayouts pairs a factory with the expected bytes and drives three tests: encoding alone, a
// round trip through a record, and the value of length(). The tests after it look at optional
// fields, empty lists and values that share bits. A second table then runs the decoders on cut and
// malformed data, and the last test checks texts and trailing data.
Bytes Encode(Subrecord_Class& s) {
  bytestream out;
  s.encode(out);
  return ToBytes(out);
}

// Logger, wrapped and raw MSD subrecords hold their trailing data as a shared stream, so the test
// data must come in that form.
std::shared_ptr<bytestream> Stream(const Bytes& b) {
  auto s = std::make_shared<bytestream>();
  s->append(b.data(), b.size());
  return s;
}

// A factory and not an object, because each test needs a fresh subrecord and takes ownership of
// it, through a unique_ptr or a record's holder.
struct LayoutCase {
  const char* name;
  uint8_t rst;  // service whose records carry it
  uint8_t srt;
  std::function<Subrecord_Class*()> make;
  const char* bytes;  // the subrecord data as encoded
};

// AnnouncedLengths picks rows by position, so a new row belongs at the end; one put in earlier
// shifts the indices used there.
const LayoutCase kLayouts[] = {
    {"record response", 1, kSrtRecordResponse,
     [] {
       auto* s = new Subrecord_RECORD_RESPONSE();
       s->CRN = 0x0102;
       s->RST = 151;
       return s;
     },
     "02 01 97"},
    {"term identity HDID and IMEI", 1, kSrtTermIdentity,
     [] {
       // TID 12345 is 0x3039 and goes out low byte first. FLG bit 0 announces HDID and bit 1 IMEI,
       // which is filled up to 15 bytes with zeros: 4 + 1 + 2 + 15 = 22 bytes.
       auto* s = new Subrecord_AUTH_TERM_IDENTITY();
       s->TID = 12345;
       s->FLG = 0x03;
       s->HDID = 5;
       s->IMEI = "AB-12345";
       return s;
     },
     "39 30 00 00 03 05 00 41 42 2d 31 32 33 34 35 00 00 00 00 00 00 00"},
    {"term identity IMEI only", 1, kSrtTermIdentity,
     [] {
       auto* s = new Subrecord_AUTH_TERM_IDENTITY();
       s->TID = 1;
       s->FLG = 0x02;
       s->IMEI = "123456789012345678";  // cut to 15
       return s;
     },
     "01 00 00 00 02 31 32 33 34 35 36 37 38 39 30 31 32 33 34 35"},
    {"srv identity", 1, kSrtServIdentity,
     [] {
       auto* s = new Subrecord_SRV_IDENTITY();
       s->service_type = 2;
       s->service_params = 0x80;
       return s;
     },
     "02 80"},
    {"result code", 1, kSrtResultCode, [] { return new Subrecord_AUTH_RESULT_CODE(); }, "97"},
    {"pos data plain", 2, kSrtPosData,
     [] {
       // SPD is written as it stands, top bit included: 0x8258 becomes 58 82. DIR takes one byte
       // and ODM three, which gives the plain size of 21 bytes.
       auto* s = new Subrecord_POS_DATA();
       s->NTM = 0x01020304;
       s->LAT = 0xA0B0C0D0;
       s->LONG = 0x11223344;
       s->FLG = 0x01;
       s->SPD = 0x8258;
       s->DIR = 44;
       s->ODM = 0x123456;
       s->DIN = 0x04;
       return s;
     },
     "04 03 02 01 d0 c0 b0 a0 44 33 22 11 01 58 82 2c 56 34 12 04 00"},
    {"pos data ALT and SRCD", 2, kSrtPosData,
     [] {
       // The optional fields come after SRC: first ALT in three bytes because FLG has bit 7, then
       // SRCD in two because SRC is not 0. Together 21 + 3 + 2 = 26 bytes.
       auto* s = new Subrecord_POS_DATA();
       s->FLG = 0x80;
       s->ALT = 120;
       s->SRC = 5;
       s->SRCD = 0x0102;
       return s;
     },
     "00 00 00 00 00 00 00 00 00 00 00 00 80 00 00 00 00 00 00 00 05 78 00 00 02 01"},
    {"ext pos data", 2, kSrtExtPosData,
     [] {
       // The five low FLG bits announce the five fields, written in the order VDOP, HDOP, PDOP,
       // SAT, NS. SAT has one byte and the others two: 1 + 2 * 3 + 1 + 2 = 10.
       auto* s = new Subrecord_EXT_POS_DATA();
       s->FLG = 0x1F;
       s->VDOP = 1;
       s->HDOP = 2;
       s->PDOP = 3;
       s->SAT = 9;
       s->NS = 0x0201;
       return s;
     },
     "1f 01 00 02 00 03 00 09 01 02"},
    {"ad sensors with inputs and sensors", 2, kSrtAdSensorsData,
     [] {
       // The masks choose which array slots are written. DIOE 0x05 takes ADIO[0] and ADIO[2], and
       // ASFE 0x02 takes ANS[1] in three bytes, so the result has 3 + 2 + 3 = 8 bytes.
       auto* s = new Subrecord_AD_SENSORS_DATA();
       s->DIOE = 0x05;
       s->DOUT = 0x08;
       s->ASFE = 0x02;
       s->ADIO[0] = 0xA0;
       s->ADIO[2] = 0xA2;
       s->ADIO[1] = 0xFF;  // not announced: not written
       s->ANS[1] = 0x030201;
       return s;
     },
     "05 08 02 a0 a2 01 02 03"},
    {"ad sensors as the converter sends them", 2, kSrtAdSensorsData,
     [] {
       auto* s = new Subrecord_AD_SENSORS_DATA();
       s->DOUT = 0x01;
       return s;
     },
     "00 01 00"},
    {"abs dig sens", 2, kSrtAbsDigSensData,
     [] {
       // DSST fills the low four bits and DSN the twelve above them: 3 * 16 + 1 = 0x31.
       auto* s = new Subrecord_ABS_DIG_SENS_DATA();
       s->DSN = 3;
       s->DSST = 1;
       return s;
     },
     "31 00"},
    {"abs dig sens 12-bit number", 2, kSrtAbsDigSensData,
     [] {
       // Both parts at their maximum fill the 16-bit word exactly, so neither may spill into the
       // other.
       auto* s = new Subrecord_ABS_DIG_SENS_DATA();
       s->DSN = 0xFFF;
       s->DSST = 0xF;
       return s;
     },
     "ff ff"},
    {"abs an sens", 2, kSrtAbsAnSensData,
     [] {
       auto* s = new Subrecord_ABS_AN_SENS_DATA();
       s->ASN = 2;
       s->ASV = 0x010203;
       return s;
     },
     "02 03 02 01"},
    {"liquid level", 2, kSrtLiquidLevelSensor,
     [] {
       auto* s = new Subrecord_LIQUID_LEVEL_SENSOR();
       s->LLSD = 0xBEEF;
       return s;
     },
     "ef be"},
    {"accel data", 10, kSrtAccelData,
     [] {
       // The leading 02 is the number of entries held in data. Each entry takes four 16-bit
       // values, so the size is 5 + 2 * 8 = 21.
       auto* s = new Subrecord_ACCEL_DATA();
       s->ATM = 0x0A0B0C0D;
       s->data.push_back({100, 0x8005, 0x0001, 0x7FFF});
       s->data.push_back({1, 2, 3, 4});
       return s;
     },
     "02 0d 0c 0b 0a 64 00 05 80 01 00 ff 7f 01 00 02 00 03 00 04 00"},
    {"raw msd", 10, kSrtRawMsdData,
     [] {
       auto* s = new Subrecord_ECALL_RAW_MSD_DATA();
       s->FM = 1;
       s->MSD = Stream(Hex("aa bb cc"));
       return s;
     },
     "01 aa bb cc"},
    {"msd with NP only", 10, kSrtMsdData,
     [] {
       // Unlike the other subrecords, this one writes its numbers high byte first, so LON -2
       // becomes ff ff ff fe. NP stands behind the four position deltas, so setting it alone
       // forces them out too, as 7f ff: 34 + 8 + 1 = 43 bytes.
       auto* s = new Subrecord_ECALL_MSD_DATA();
       s->FV = 1;
       s->MI = 2;
       s->CF = 0x0B;
       s->VIN = "WVWZZZ1JZXW000001";
       s->PST = 0x01;
       s->TS = 0x01020304;
       s->LAT = 0x10203040;
       s->LON = -2;
       s->DIR = 10;
       s->NP = 3;
       return s;
     },
     "01 02 0b 57 56 57 5a 5a 5a 31 4a 5a 58 57 30 30 30 30 30 31 01 01 02 03 04 10 20 30 40 "
     "ff ff ff fe 0a 7f ff 7f ff 7f ff 7f ff 03"},
    {"msd with additional data", 10, kSrtMsdData,
     [] {
       // A short VIN is filled up to 17 bytes with zeros. Additional data come last, so everything
       // before them is written, the unset fields with their default values: 43 + 2 = 45 bytes.
       auto* s = new Subrecord_ECALL_MSD_DATA();
       s->VIN = "V";
       s->LATD1 = -1;
       s->AD = "xy";
       return s;
     },
     "00 00 00 56 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 7f ff ff ff "
     "7f ff ff ff ff ff ff 7f ff 7f ff 7f ff ff 78 79"},
    {"command data", 4, kSrtCommandData,
     [] {
       // CT and CCT share the first byte, 5 and 0 giving 50. The whole is 10 fixed bytes, CHS,
       // ACL, two AC bytes and five CD bytes, 19 in all.
       auto* s = new Subrecord_COMMAND_DATA();
       s->CT = 5;
       s->CCT = 0;
       s->CID = 7;
       s->SID = 8;
       s->FLG = 0x03;
       s->CHS = 1;
       s->ACL = 4;
       s->AC = Hex("aa bb");  // fewer than ACL: only what is held is written
       s->CD = Hex("01 00 00 02 00");
       return s;
     },
     "50 07 00 00 00 08 00 00 00 03 01 04 aa bb 01 00 00 02 00"},
    {"logger data", 16, kSrtLoggerData,
     [] {
       // Thirteen fixed bytes come first, then three texts each ended by a 0 byte, then the raw
       // data up to the end: 13 + 2 + 2 + 3 + 1 = 21.
       auto* s = new Subrecord_LOGGER_DATA();
       s->FLG = 1;
       s->V1 = 0x04030201;
       s->V2 = 0x0605;
       s->TYPE = 'E';
       s->V3 = 7;
       s->V4 = 0x0B0A0908;
       s->component = "C";
       s->module = "M";
       s->phone = "12";
       s->data = Stream(Hex("ee"));
       return s;
     },
     "01 01 02 03 04 05 06 45 07 08 09 0a 0b 43 00 4d 00 31 32 00 ee"},
    {"track data", 10, kSrtTrackData,
     [] {
       // Bit 7 of a point's flag byte comes from data_present, so 0x63 goes out as e3. A direction
       // of 300 is 256 + 44: the 256 becomes bit 15 of the speed word, 0x1234 turning into 0x9234,
       // and 44 is the byte after it.
       auto* s = new Subrecord_TRACK_DATA();
       s->ATM = 1;
       TrackPointData with;
       with.data_present = 1;
       with.flags = 0x63;  // west, south, RTM 3
       with.LAT = 0x01020304;
       with.LONG = 0x05060708;
       with.SPD = 0x1234;
       with.DIR = 300;
       TrackPointData without;
       without.flags = 0x85;  // bit 7 without data is cleared on the wire
       s->points = {with, without};
       return s;
     },
     "02 01 00 00 00 e3 04 03 02 01 08 07 06 05 34 92 2c 05"},
};

TEST(SubrecordLayout, EncodesTheWireBytes) {
  for (const LayoutCase& c : kLayouts) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<Subrecord_Class> s(c.make());
    EXPECT_EQ(ToHex(Encode(*s)), ToHex(Hex(c.bytes)));
  }
}

// Encode into a record of the subrecord's service, decode the record and
// encode it again: the same bytes, and a subrecord of the same class.
TEST(SubrecordLayout, RoundTripsThroughARecord) {
  for (const LayoutCase& c : kLayouts) {
    SCOPED_TRACE(c.name);
    CapturedOutput quiet;
    Service_Record record;
    record.header.SST = record.header.RST = c.rst;
    record.subrecords.emplace_back(c.srt, c.make());
    bytestream out;
    uint16_t length = 0;
    ASSERT_EQ(EncodeRecord(out, length, 0, record), 0);
    const Bytes wire = ToBytes(out);

    Service_Record back;
    ASSERT_EQ(DecodeRecord(wire.data(), static_cast<uint16_t>(wire.size()), back), 0);
    ASSERT_EQ(back.subrecords.size(), 1u);
    const Service_SubRecord& holder = back.subrecords.front();
    EXPECT_EQ(holder.result, 0);
    ASSERT_NE(holder.subrecord, nullptr);
    const Subrecord_Class& original = *record.subrecords.front().subrecord;
    // typeid on the dereferenced pointers compares the classes of the objects themselves, not the
    // common base.
    EXPECT_EQ(typeid(*holder.subrecord), typeid(original));

    bytestream again;
    ASSERT_EQ(EncodeRecord(again, length, 0, back), 0);
    if (c.srt == kSrtLoggerData) {
      // Decoded logger data end with an added 0 byte.
      Bytes expected = wire;
      expected.push_back(0);
      // The added byte raises both lengths. RL starts at index 0, and SRL at 8, after the 7 header
      // bytes and SRT. RL goes from 24 to 25 and SRL from 21 to 22, so neither carries into its
      // high byte.
      expected[0] = static_cast<uint8_t>(expected[0] + 1);
      expected[8] = static_cast<uint8_t>(expected[8] + 1);
      EXPECT_EQ(ToHex(again), ToHex(expected));
    } else {
      EXPECT_EQ(ToHex(again), ToHex(wire));
    }
  }
}

// Pins what length() returns, which is not the encoded size for the first two rows. Code that
// needs the real number of bytes should measure the stream.
TEST(SubrecordLayout, AnnouncedLengths) {
  struct Case {
    const char* name;
    std::function<Subrecord_Class*()> make;
    uint16_t length;
  } cases[] = {
      {"term identity says 5 for 22 bytes", kLayouts[1].make, 5},
      {"abs an sens says 2 for 4 bytes", kLayouts[12].make, 2},
      {"pos data plain", kLayouts[5].make, 21},
      {"pos data ALT and SRCD", kLayouts[6].make, 26},
      {"ext pos data", kLayouts[7].make, 10},
      {"ad sensors", kLayouts[8].make, 8},
      {"accel", kLayouts[14].make, 21},
      {"raw msd", kLayouts[15].make, 4},
      {"msd NP", kLayouts[16].make, 43},
      {"msd additional data", kLayouts[17].make, 45},
      {"command", kLayouts[18].make, 19},
      {"logger", kLayouts[19].make, 21},
      {"track", kLayouts[20].make, 18},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<Subrecord_Class> s(c.make());
    EXPECT_EQ(s->length(), c.length);
  }
}

// ALT and SRCD are set in each case, yet reach the wire only when FLG bit 7 or a nonzero SRC calls
// for them. In the middle case the tail is the SRC byte itself.
TEST(PosData, OptionalFieldsFollowTheirFlags) {
  struct Case {
    uint8_t flg, src;
    std::size_t size;
    const char* tail;
  } cases[] = {{0x80, 0, 24, "78 00 00"}, {0x00, 0, 21, "00"}, {0x00, 5, 23, "02 01"}};
  for (const Case& c : cases) {
    Subrecord_POS_DATA p;
    p.FLG = c.flg;
    p.ALT = 120;
    p.SRC = c.src;
    p.SRCD = 0x0102;
    const Bytes b = Encode(p);
    // Fatal, because the tail below is counted back from the end of b.
    ASSERT_EQ(b.size(), c.size);
    EXPECT_EQ(p.length(), c.size);
    const Bytes tail = Hex(c.tail);
    EXPECT_EQ(ToHex(Bytes(b.end() - tail.size(), b.end())), ToHex(tail));
  }
}

// An NTM of 0 is the start of 2010, and an all-ones coordinate is full scale, 90 or 180 degrees.
// The text is compared in full, so the output format is fixed here as well.
TEST(PosData, DecodePrintsTimeAndPositionThroughTheSink) {
  Subrecord_POS_DATA p;
  p.NTM = 0;
  p.LAT = 0xFFFFFFFF;
  p.LONG = 0xFFFFFFFF;
  const Bytes b = Encode(p);
  {
    CapturedOutput out;
    Subrecord_POS_DATA d;
    // One byte too few must fail before anything is printed. The inner scope ends this capture so
    // that the next one starts empty.
    EXPECT_EQ(d.decode(b.data(), 20), 132);
    EXPECT_EQ(out.text(), "");
  }
  CapturedOutput out;
  Subrecord_POS_DATA d;
  ASSERT_EQ(d.decode(b.data(), 21), 0);
  EXPECT_EQ(out.text(), "01.01.2010 00:00:00.000 GMT\nLAT = 90.000000; LON = 180.000000\n");
  EXPECT_EQ(d.LAT, 0xFFFFFFFFu);
}

TEST(Subrecords, DefaultsAndEmptyLists) {
  EXPECT_EQ(Subrecord_AUTH_RESULT_CODE().RCD, 151);
  Subrecord_ECALL_MSD_DATA msd;
  EXPECT_EQ(msd.length(), 34);
  EXPECT_EQ(Encode(msd).size(), 34u);

  Subrecord_ACCEL_DATA accel;
  bytestream out;
  // A byte from before the call shows that a failing accel encode clears the whole stream, not
  // just its own output.
  out.put8(1);
  EXPECT_EQ(accel.encode(out), 134);
  EXPECT_EQ(out.length(), 0u);

  Subrecord_TRACK_DATA track;
  track.ATM = 0x04030201;
  out.clear();
  EXPECT_EQ(track.encode(out), 134);
  // An empty track fails with the same 134 but leaves its count and ATM behind, so after an error
  // the stream content cannot be relied on.
  EXPECT_EQ(ToHex(out), "00 01 02 03 04");

  // These two classes have no encoded form: encode adds nothing to the stream.
  Subrecord_SERV_PART_DATA part(1, 2, 3);
  EXPECT_EQ(Encode(part).size(), 0u);
  Subrecord_DISP_IDENTITY disp;
  EXPECT_EQ(Encode(disp).size(), 0u);
  EXPECT_EQ(disp.length(), 0);
}

TEST(TrackData, DirectionAbove255UsesBit15) {
  Subrecord_TRACK_DATA t;
  TrackPointData p;
  p.data_present = 1;
  p.DIR = 300;
  p.SPD = 1;
  t.points = {p};
  const Bytes b = Encode(t);
  ASSERT_EQ(b.size(), 5u + 12);
  // Five bytes of head, one flag byte and two 4-byte coordinates put the speed word at 14 and 15
  // and the direction byte at 16.
  EXPECT_EQ(b[15] & 0x80, 0x80);  // speed word, high byte
  EXPECT_EQ(b[16], 44);
  Subrecord_TRACK_DATA d;
  ASSERT_EQ(d.decode(b.data(), static_cast<uint16_t>(b.size())), 0);
  EXPECT_EQ(d.points[0].DIR, 300);
  // The direction bit must be taken out again, or the speed would read 0x8001.
  EXPECT_EQ(d.points[0].SPD, 1);
}

TEST(MsdData, DecodeReadsTheTailThatIsThere) {
  Subrecord_ECALL_MSD_DATA full;
  full.LATD1 = 1;
  full.LOND1 = 2;
  full.LATD2 = 3;
  full.LOND2 = 4;
  full.NP = 5;
  full.AD = "abc";
  const Bytes b = Encode(full);
  ASSERT_EQ(b.size(), 46u);
  // The sizes end on field borders: 34 is the fixed part, each delta adds 2, NP 1, and the rest is
  // additional data. Fields past the end keep their defaults, 0x7FFF, 255 and an empty text.
  struct Case {
    uint16_t size;
    int16_t latd1, lond1, latd2, lond2;
    uint8_t np;
    const char* ad;
  } cases[] = {
      {34, 0x7FFF, 0x7FFF, 0x7FFF, 0x7FFF, 255, ""}, {36, 1, 0x7FFF, 0x7FFF, 0x7FFF, 255, ""},
      {40, 1, 2, 3, 0x7FFF, 255, ""},                {43, 1, 2, 3, 4, 5, ""},
      {46, 1, 2, 3, 4, 5, "abc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    Bytes cut(b.begin(), b.begin() + c.size);
    Subrecord_ECALL_MSD_DATA d;
    ASSERT_EQ(d.decode(cut.data(), c.size), 0);
    EXPECT_EQ(d.LATD1, c.latd1);
    EXPECT_EQ(d.LOND1, c.lond1);
    EXPECT_EQ(d.LATD2, c.latd2);
    EXPECT_EQ(d.LOND2, c.lond2);
    EXPECT_EQ(d.NP, c.np);
    EXPECT_EQ(d.AD, c.ad);
    EXPECT_EQ(d.data_length, c.size);
  }
  // Additional data are cut to 56 bytes on the wire.
  Subrecord_ECALL_MSD_DATA big;
  big.AD.assign(80, 'z');
  EXPECT_EQ(Encode(big).size(), 43u + 56);
}

// The bytes are a std::string because some rows are put together at run time.
struct DecodeCase {
  const char* name;
  std::function<Subrecord_Class*()> make;
  std::string bytes;
  uint8_t result;
};

// Every decoder checks its sizes; the buffers are exact, so a read past
// them shows under the sanitizers.
TEST(SubrecordDecode, ShortAndMalformedData) {
  auto logger = [] { return new Subrecord_LOGGER_DATA(); };
  // The 13 bytes that precede the texts, so each row adds only the part it tests.
  const std::string logger_fixed = "00 00 00 00 00 00 00 45 00 00 00 00 00 ";
  // This name and the phone below are properly terminated in their rows, so it is their length
  // alone that gets them refused.
  std::string name33;
  for (int i = 0; i < 33; ++i) name33 += "41 ";
  std::string phone25;
  for (int i = 0; i < 25; ++i) phone25 += "31 ";
  // Whether a short input gives 132 or 139 depends on the class and the place of the cut, so the
  // codes are pinned row by row. Some incomplete inputs are accepted with 0, such as identity
  // flags without their fields or a cut track point; a result of 0 does not prove that the
  // announced fields were there.
  const DecodeCase cases[] = {
      {"term identity 4", [] { return new Subrecord_AUTH_TERM_IDENTITY(); }, "01 02 03 04", 132},
      {"term identity flags without bytes", [] { return new Subrecord_AUTH_TERM_IDENTITY(); },
       "01 02 03 04 03", 0},
      {"srv identity 1", [] { return new Subrecord_SRV_IDENTITY(); }, "01", 139},
      {"result code 0", [] { return new Subrecord_AUTH_RESULT_CODE(); }, "", 139},
      {"ext pos 0", [] { return new Subrecord_EXT_POS_DATA(); }, "", 132},
      {"ext pos announced missing", [] { return new Subrecord_EXT_POS_DATA(); }, "1f 01 00 02", 139},
      {"ad sensors 2", [] { return new Subrecord_AD_SENSORS_DATA(); }, "00 00", 132},
      {"ad sensors input missing", [] { return new Subrecord_AD_SENSORS_DATA(); }, "03 00 00 01", 139},
      {"ad sensors analog cut", [] { return new Subrecord_AD_SENSORS_DATA(); }, "00 00 01 01 02", 139},
      {"accel 12", [] { return new Subrecord_ACCEL_DATA(); }, "01 00 00 00 00 01 02 03 04 05 06 07", 139},
      {"accel SA 0", [] { return new Subrecord_ACCEL_DATA(); },
       "00 00 00 00 00 01 02 03 04 05 06 07 08", 132},
      {"accel SA 2 with one", [] { return new Subrecord_ACCEL_DATA(); },
       "02 00 00 00 00 01 02 03 04 05 06 07 08", 139},
      {"abs dig 1", [] { return new Subrecord_ABS_DIG_SENS_DATA(); }, "01", 132},
      {"abs an 3", [] { return new Subrecord_ABS_AN_SENS_DATA(); }, "01 02 03", 132},
      {"liquid 1", [] { return new Subrecord_LIQUID_LEVEL_SENSOR(); }, "01", 132},
      {"raw msd 0", [] { return new Subrecord_ECALL_RAW_MSD_DATA(); }, "", 139},
      {"raw msd FM only", [] { return new Subrecord_ECALL_RAW_MSD_DATA(); }, "01", 0},
      {"msd 33", [] { return new Subrecord_ECALL_MSD_DATA(); },
       "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
       "00 00 00",
       139},
      {"track 5", [] { return new Subrecord_TRACK_DATA(); }, "01 00 00 00 00", 139},
      {"track SA 0", [] { return new Subrecord_TRACK_DATA(); }, "00 00 00 00 00 00", 132},
      {"track SA 2 with one", [] { return new Subrecord_TRACK_DATA(); }, "02 00 00 00 00 00", 139},
      {"track point data cut", [] { return new Subrecord_TRACK_DATA(); },
       "01 00 00 00 00 80 01 02 03", 0},
      {"logger 16", logger, "00 00 00 00 00 00 00 45 00 00 00 00 00 00 00 00", 139},
      {"logger minimal", logger, (logger_fixed + "00 00 00 ee"), 0},
      {"logger name of 33", logger, (logger_fixed + name33 + "00 00 00"), 139},
      {"logger name unterminated", logger, (logger_fixed + "41 41 41 41"), 139},
      {"wrapped 1", [] { return new Subrecord_WRAPPED_DATA(0, "", nullptr); }, "00", 139},
      {"wrapped phone of 25", [] { return new Subrecord_WRAPPED_DATA(0, "", nullptr); },
       ("00 " + phone25 + "00"), 139},
      {"wrapped phone unterminated", [] { return new Subrecord_WRAPPED_DATA(0, "", nullptr); },
       "00 31 32", 139},
  };
  for (const DecodeCase& c : cases) {
    SCOPED_TRACE(c.name);
    CapturedOutput quiet;
    const Bytes b = Hex(c.bytes);
    std::unique_ptr<uint8_t[]> exact(new uint8_t[b.size() + 1]);
    std::copy(b.begin(), b.end(), exact.get());
    std::unique_ptr<Subrecord_Class> s(c.make());
    EXPECT_EQ(s->decode(exact.get(), static_cast<uint16_t>(b.size())), c.result);
    // A fresh object, so the null check is not affected by the decode before it. The code 134 is
    // expected whatever length is claimed.
    std::unique_ptr<Subrecord_Class> n(c.make());
    EXPECT_EQ(n->decode(nullptr, 10), 134);
  }
}

TEST(SubrecordDecode, TextsAndDataOfLoggerAndWrapped) {
  // One FLG byte, the phone up to its 0 byte, and the rest as data: 1 + 4 + 2 = 7 bytes.
  const Bytes w = Hex("07 2b 37 39 00 aa bb");
  Subrecord_WRAPPED_DATA wrapped(0, "", nullptr);
  ASSERT_EQ(wrapped.decode(w.data(), static_cast<uint16_t>(w.size())), 0);
  EXPECT_EQ(wrapped.FLG, 7);
  EXPECT_EQ(wrapped.phone, "+79");
  ASSERT_TRUE(wrapped.data);
  EXPECT_EQ(ToHex(*wrapped.data), "aa bb");
  EXPECT_EQ(ToHex(Encode(wrapped)), ToHex(w));
  EXPECT_EQ(wrapped.length(), 7);

  Subrecord_WRAPPED_DATA copy(wrapped);
  // Both objects point to the same stream, so bytes added through one are seen through the other.
  EXPECT_EQ(copy.data, wrapped.data);  // shared stream

  const Bytes l = Hex("00 00 00 00 00 00 00 45 00 00 00 00 00 43 43 00 4d 00 00 01 02");
  Subrecord_LOGGER_DATA logger;
  ASSERT_EQ(logger.decode(l.data(), static_cast<uint16_t>(l.size())), 0);
  EXPECT_EQ(logger.component, "CC");
  EXPECT_EQ(logger.module, "M");
  EXPECT_EQ(logger.phone, "");
  ASSERT_TRUE(logger.data);
  // Two data bytes on the wire become three, as the logger decoder ends them with a 0 byte. The
  // phone is empty here, just its terminator, and must not shift the data.
  EXPECT_EQ(ToHex(*logger.data), "01 02 00");
}

}  // namespace
