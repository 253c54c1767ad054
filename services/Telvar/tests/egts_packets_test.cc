// The converter's packets: the authorisation packet byte for byte, the
// terminal id rules, the position fields with their limits, and the
// frame-data check.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <string>
#include <vector>

#include "egts/egts.h"
#include "services/Telvar/egts_packets.h"

namespace {

// Checks the packet builders without a network by taking their bytes apart again. Hex turns a
// readable dump, with blanks and bars as mere separators, into the bytes of the one packet that is
// compared whole. For the others Parse walks header, record and subrecords by fixed offsets
// instead of using the EGTS decoder, so a mistake shared by encoder and decoder would still show,
// and U16, U24 and U32 read the little-endian fields. DeriveTerminalId, MakeOffsetTime and
// CheckDataCrc are tested directly with tables and fixed values.
std::vector<uint8_t> Hex(const std::string& text) {
  std::vector<uint8_t> out;
  // Stops before a lone last digit, so digits must come in pairs: "01 00 | 0b" gives the three
  // bytes 01, 00 and 0b.
  for (std::size_t i = 0; i + 1 < text.size();) {
    if (text[i] == ' ' || text[i] == '|') { ++i; continue; }
    out.push_back(static_cast<uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
    i += 2;
  }
  return out;
}

struct Sub {
  uint8_t srt;
  std::vector<uint8_t> data;
};

// The subrecords of the packet's one record, read by hand from the layout.
struct Parsed {
  uint16_t rn = 0, pid = 0;
  uint32_t oid = 0;
  uint8_t sst = 0, rst = 0;
  std::vector<Sub> subs;
};

// Takes a packet with a single record that carries an object id and no other optional field; the
// offsets hold for that shape alone.
Parsed Parse(const PACKETDATA& packet) {
  Parsed p;
  const std::vector<uint8_t>& b = packet.bytes;
  EXPECT_GE(b.size(), 11u);
  uint16_t fdl = static_cast<uint16_t>(b[5] | (b[6] << 8));
  p.pid = static_cast<uint16_t>(b[7] | (b[8] << 8));
  // An 11-byte header, the frame data and its 2-byte checksum make up the whole packet. For the
  // authorisation fixture that is 11 + 36 + 2 = 49.
  EXPECT_EQ(b.size(), 11u + fdl + 2u);
  const uint8_t* r = b.data() + 11;
  uint16_t rl = static_cast<uint16_t>(r[0] | (r[1] << 8));
  p.rn = static_cast<uint16_t>(r[2] | (r[3] << 8));
  // The flags say that the object id is the only optional field present. This fixes the record
  // header at 11 bytes; another flag would shift the service bytes and the subrecords.
  EXPECT_EQ(r[4], 0x01);
  // The top byte is made unsigned before the shift, since as an int a value of 0x80 or more would
  // run into the sign bit.
  p.oid = r[5] | (r[6] << 8) | (r[7] << 16) | (static_cast<uint32_t>(r[8]) << 24);
  p.sst = r[9];
  p.rst = r[10];
  // Holds only if the one record fills the frame: in the authorisation fixture 11 + 25 = 36.
  EXPECT_EQ(11u + rl, fdl);
  const uint8_t* s = r + 11;
  const uint8_t* end = s + rl;
  // A subrecord is a type byte, two length bytes and then the data, so each step moves on by 3 +
  // srl. The steps must land exactly on the end, which proves that the inner lengths add up to the
  // record length.
  while (s < end) {
    uint16_t srl = static_cast<uint16_t>(s[1] | (s[2] << 8));
    p.subs.push_back({s[0], std::vector<uint8_t>(s + 3, s + 3 + srl)});
    s += 3 + srl;
  }
  EXPECT_EQ(s, end);
  return p;
}

// Little-endian, with at as the offset of the lowest byte. The index is not checked, so the caller
// makes sure that four bytes follow.
uint32_t U32(const std::vector<uint8_t>& d, std::size_t at) {
  return d[at] | (d[at + 1] << 8) | (d[at + 2] << 16) | (static_cast<uint32_t>(d[at + 3]) << 24);
}
uint32_t U24(const std::vector<uint8_t>& d, std::size_t at) { return d[at] | (d[at + 1] << 8) | (d[at + 2] << 16); }
uint16_t U16(const std::vector<uint8_t>& d, std::size_t at) { return static_cast<uint16_t>(d[at] | (d[at + 1] << 8)); }

class PacketTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The date in a record is read as local time, so the zone is fixed to keep the expected
    // seconds the same on every machine. tzset makes the C library take up the change.
    setenv("TZ", "UTC", 1);
    tzset();
    // The next packet carries this number as its PID, which the byte-for-byte fixture relies on.
    connection.packet_number = 1;
  }
  EGTSCONNECTION connection;
};

TEST_F(PacketTest, AuthorisationPacketIsTheHandComputedFixture) {
  COORDRECORD record;
  uint32_t tid = 0;
  // Deleting the letters and the dash leaves 12345, which is 0x3039. It appears as 39 30 00 00
  // twice, as the object id of the record and as the terminal id in the subrecord.
  auto packet = BuildAuthPacket("AB-12345", &record, &connection, 5, 8, &tid);
  ASSERT_TRUE(packet);
  EXPECT_EQ(tid, 12345u);
  EXPECT_EQ(packet->bytes, Hex("01 00 02 0b 00 24 00 01 00 01 16 | 19 00 01 00 01 39 30 00 00 01 01 | 01 16 00 | "
                               "39 30 00 00 03 05 00 41 42 2d 31 32 33 34 35 00 00 00 00 00 00 00 | da 40"));
  EGTS::Transport_Header header;
  ASSERT_EQ(EGTS::DecodeHeader(packet->bytes.data(), packet->bytes.size(), header), 0);
  // The built packet must also pass the check that is applied to received ones.
  EXPECT_EQ(CheckDataCrc(packet->bytes.data(), packet->count(), header), 0);
}

TEST_F(PacketTest, AuthorisationImeiIsTheIdCutTo15Bytes) {
  COORDRECORD record;
  uint32_t tid = 0;
  // The two ids come from opposite ends: the IMEI field takes the first 15 bytes, A to O, while
  // the terminal id is what is left after the letters and the blank are deleted, 42.
  auto packet = BuildAuthPacket("ABCDEFGHIJKLMNOPQRS 42", &record, &connection, 7, 8, &tid);
  ASSERT_TRUE(packet);
  Parsed p = Parse(*packet);
  ASSERT_EQ(p.subs.size(), 1u);
  // 4 bytes of terminal id, 1 of flags, 2 for the value 7 passed in and 15 of IMEI make 22, hence
  // the offsets 5 and 7 below.
  ASSERT_EQ(p.subs[0].data.size(), 22u);
  EXPECT_EQ(std::string(p.subs[0].data.begin() + 7, p.subs[0].data.end()), "ABCDEFGHIJKLMNO");
  EXPECT_EQ(U16(p.subs[0].data, 5), 7);
  EXPECT_EQ(tid, 42u);
  EXPECT_EQ(p.oid, 42u);
}

TEST_F(PacketTest, NullArgumentsGiveNoPacket) {
  COORDRECORD record;
  uint32_t tid = 99;
  EXPECT_FALSE(BuildAuthPacket("1", nullptr, &connection, 0, 8, &tid));
  EXPECT_FALSE(BuildAuthPacket("1", &record, nullptr, 0, 8, &tid));
  EXPECT_FALSE(BuildTeledataPacket(nullptr, &connection, 0, 0));
  EXPECT_FALSE(BuildTeledataPacket(&record, nullptr, 0, 0));
}

TEST(TerminalId, Derivation) {
  // Letters and the signs of the long row are deleted first, and only then are the last length
  // characters kept. "12a" with length 2 shows the order: deleting first leaves "12", while
  // cutting first would leave "2a" and give 2. A character that is not deleted ends the number, so
  // "#12" gives 0.
  struct Case {
    const char* id;
    uint16_t length;
    uint32_t tid;
  } cases[] = {
      {"AB-12345", 8, 12345},
      {"A123456789", 8, 23456789},
      {"\xC1\xEE\xF0\xF2 77", 8, 77},  // windows-1251 letters, a blank, digits
      {"#12", 8, 0},
      {"AB-12345", 0, 12345},  // 0: the whole id
      {"1234", 0, 1234},
      {"  12.34 ", 8, 1234},
      {"x(1)+2,3-4.5?6&7:8;9=0!'\"/%^*", 20, 1234567890},
      {"\xA8" "5", 8, 0},  // the windows-1251 capital Yo stays
      {"12a", 2, 12},
      {"", 8, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(DeriveTerminalId(c.id, c.length), c.tid);
  }
}

// Digits that 32 bits cannot hold keep their last 9: ids that differ keep
// different TIDs, and an id that fits stays whole.
TEST(TerminalId, DigitsBeyond32BitsKeepTheirLast9) {
  // cut tells whether digits were lost to make the number fit. 4294967295 is the largest value
  // kept whole; 4294967296 is one too many and becomes 294967296. The limit applies to the value,
  // not to the count of digits, so leading zeros alone never cause a cut.
  struct Case {
    const char* id;
    uint16_t length;
    uint32_t tid;
    bool cut;
  } cases[] = {
      {"9161234567", 0, 161234567, true},  // a phone number
      {"571299975", 0, 571299975, false},  // what the one above used to fold into
      {"4294967296", 0, 294967296, true},  // 2^32, used to give 0
      {"4294967295", 0, 4294967295u, false},
      {"356938035643809", 0, 35643809, true},     // an IMEI: 035643809
      {"00004294967295", 0, 4294967295u, false},  // leading zeros add nothing
      {"00004294967296", 0, 294967296, true},
      {"99999999999999999999999999999999", 0, 999999999, true},
      {"9161234567 ", 0, 161234567, true},
      {"P9161234567", 0, 161234567, true},   // the connection's prefix
      {"9161234567/2", 0, 612345672, true},  // a sign is deleted: 91612345672
      {"9161234567#5", 0, 161234567, true},  // the leading digits count
      {"9161234567", 10, 161234567, true},   // a length above 9 leaves too much
      {"A89161234567", 10, 161234567, true},
      {"356938035643809", 12, 35643809, true},  // 938035643809
      {"356938035643809", 10, 35643809, true},  // 8035643809
      {"356938035643809", 9, 35643809, false},  // 035643809 fits as it is
      {"1234567890", 10, 1234567890, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.id << " length " << c.length);
    // Starts as the opposite of the expected answer, so the function must write it in both cases;
    // a flag left untouched fails the row.
    bool cut = !c.cut;
    EXPECT_EQ(DeriveTerminalId(c.id, c.length, &cut), c.tid);
    EXPECT_EQ(cut, c.cut);
  }
}

// The plain record that the tests below alter: 2024-01-02 03:04:05 local time, north and east,
// valid, with the remaining fields as COORDRECORD sets them.
COORDRECORD Position() {
  COORDRECORD r;
  r.year = 2024;
  r.month = 1;
  r.day = 2;
  r.hour = 3;
  r.minute = 4;
  r.second = 5;
  r.lat = 55.75;
  r.lon = 37.62;
  r.valid = 1;
  return r;
}

TEST_F(PacketTest, PlainPositionHasOnePosDataOf21Bytes) {
  COORDRECORD r = Position();
  auto packet = BuildTeledataPacket(&r, &connection, 77, 12345);
  ASSERT_TRUE(packet);
  Parsed p = Parse(*packet);
  EXPECT_EQ(p.pid, 1);
  EXPECT_EQ(p.rn, 77);
  EXPECT_EQ(p.oid, 12345u);
  EXPECT_EQ(p.sst, 2);
  EXPECT_EQ(p.rst, 2);
  ASSERT_EQ(p.subs.size(), 1u);
  EXPECT_EQ(p.subs[0].srt, 16);
  const std::vector<uint8_t>& d = p.subs[0].data;
  // Time, latitude and longitude take 4 bytes each, flags 1, speed 2, direction 1, mileage 3, and
  // the inputs and source 1 each: 21 in all. An altitude would add 3 more at the end.
  ASSERT_EQ(d.size(), 21u);
  // EGTS counts seconds from the start of 2010 in UTC, which is 1262304000 in Unix time, so the
  // field holds 441860645.
  EXPECT_EQ(U32(d, 0), 1704164645u - 1262304000u);
  // The angle is scaled so that 90 degrees fill all 32 bits, and the fraction is dropped.
  // Longitude does the same with 180; the sign of either goes into the flags.
  EXPECT_EQ(U32(d, 4), static_cast<uint32_t>(55.75 / 90 * 4294967295.0));
  EXPECT_EQ(U32(d, 8), static_cast<uint32_t>(37.62 / 180 * 4294967295.0));
  EXPECT_EQ(d[12], 0x01);
  EGTS::Transport_Header header;
  ASSERT_EQ(EGTS::DecodeHeader(packet->bytes.data(), packet->bytes.size(), header), 0);
  EXPECT_EQ(CheckDataCrc(packet->bytes.data(), packet->count(), header), 0);
}

// One row per field rule; each row changes the plain position and names
// what the POS_DATA bytes must then hold.
TEST_F(PacketTest, PositionFieldTable) {
  struct Row {
    const char* name;
    // A plain function pointer, so the lambdas in the table cannot capture anything.
    void (*change)(COORDRECORD&);
    uint32_t lat, lon;
    // The rows show the bits: 0x01 valid, 0x10 in motion, 0x20 south, 0x40 west and 0x80 altitude
    // present. A latitude or longitude that is not finite is sent as 0 with the valid bit off.
    uint8_t flg;
    // Three things share this field: speed in tenths in the low 14 bits, 0x4000 for a negative
    // altitude and 0x8000 for a direction of 256 or more. Speed 60 gives 600, and 2000 would give
    // 20000 and is held at 0x3FFF. Direction 300 gives 0x8000 here and 300 - 256 = 44 in dir; -90
    // is first turned into 270.
    uint16_t spd;
    uint8_t dir;
    // Mileage loses its fraction before it is multiplied by 10, so 12.9 gives 120 and not 129, and
    // only the low 24 bits are sent. Altitude is sent as a whole number without its sign.
    uint32_t odm, alt;
    std::size_t size;
  };
  const uint32_t lat0 = static_cast<uint32_t>(55.75 / 90 * 4294967295.0);
  const uint32_t lon0 = static_cast<uint32_t>(37.62 / 180 * 4294967295.0);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // Statics can be reached from a lambda that captures nothing, which is how the NaN and infinity
  // rows get their values.
  static double s_nan, s_inf;
  s_nan = nan;
  s_inf = inf;
  Row rows[] = {
      {"alt 120.9", [](COORDRECORD& r) { r.alt = 120.9; }, lat0, lon0, 0x81, 0, 0, 0, 120, 24},
      {"alt -5", [](COORDRECORD& r) { r.alt = -5; }, lat0, lon0, 0x81, 0x4000, 0, 0, 5, 24},
      {"lat -33.9", [](COORDRECORD& r) { r.lat = -33.9; }, static_cast<uint32_t>(33.9 / 90 * 4294967295.0), lon0,
       0x21, 0, 0, 0, 0, 21},
      {"lon -37.62", [](COORDRECORD& r) { r.lon = -37.62; }, lat0, lon0, 0x41, 0, 0, 0, 0, 21},
      {"dir 300, speed 60", [](COORDRECORD& r) { r.dir = 300; r.speed = 60; }, lat0, lon0, 0x01, 0x8000 | 600, 44,
       0, 0, 21},
      {"dir -90", [](COORDRECORD& r) { r.dir = -90; }, lat0, lon0, 0x01, 0x8000, 270 - 256, 0, 0, 21},
      {"dir 720", [](COORDRECORD& r) { r.dir = 720; }, lat0, lon0, 0x01, 0, 0, 0, 0, 21},
      {"speed 2000 limited", [](COORDRECORD& r) { r.speed = 2000; }, lat0, lon0, 0x01, 0x3FFF, 0, 0, 0, 21},
      {"speed -5 as 0", [](COORDRECORD& r) { r.speed = -5; }, lat0, lon0, 0x01, 0, 0, 0, 0, 21},
      {"motion", [](COORDRECORD& r) { r.motion = 1; }, lat0, lon0, 0x11, 0, 0, 0, 0, 21},
      {"not valid", [](COORDRECORD& r) { r.valid = 0; }, lat0, lon0, 0x00, 0, 0, 0, 0, 21},
      {"mileage 12.9", [](COORDRECORD& r) { r.mileage = 12.9; }, lat0, lon0, 0x01, 0, 0, 120, 0, 21},
      {"lat 91 and lon -200 limited", [](COORDRECORD& r) { r.lat = 91; r.lon = -200; }, 0xFFFFFFFFu, 0xFFFFFFFFu,
       0x41, 0, 0, 0, 0, 21},
      {"lat nan", [](COORDRECORD& r) { r.lat = s_nan; }, 0, lon0, 0x00, 0, 0, 0, 0, 21},
      {"lon -inf", [](COORDRECORD& r) { r.lon = -s_inf; }, lat0, 0, 0x00, 0, 0, 0, 0, 21},
      {"alt inf", [](COORDRECORD& r) { r.alt = s_inf; }, lat0, lon0, 0x01, 0, 0, 0, 0, 21},
      {"mileage 1e300", [](COORDRECORD& r) { r.mileage = 1e300; }, lat0, lon0, 0x01, 0, 0,
       static_cast<uint32_t>(static_cast<uint64_t>(INT64_MAX) * 10u) & 0xFFFFFFu, 0, 21},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    COORDRECORD r = Position();
    row.change(r);
    auto packet = BuildTeledataPacket(&r, &connection, 1, 1);
    ASSERT_TRUE(packet);
    Parsed p = Parse(*packet);
    ASSERT_EQ(p.subs.size(), 1u);
    const std::vector<uint8_t>& d = p.subs[0].data;
    ASSERT_EQ(d.size(), row.size);
    EXPECT_EQ(U32(d, 4), row.lat);
    EXPECT_EQ(U32(d, 8), row.lon);
    EXPECT_EQ(d[12], row.flg);
    EXPECT_EQ(U16(d, 13), row.spd);
    EXPECT_EQ(d[15], row.dir);
    EXPECT_EQ(U24(d, 16), row.odm);
    // The altitude bytes exist only in the long form; reading at offset 21 of a 21-byte subrecord
    // would run past its end.
    if (row.size == 24) {
      EXPECT_EQ(U24(d, 21), row.alt);
    }
  }
}

TEST_F(PacketTest, InputsAndOutputsBecomeSubrecordsInListOrder) {
  COORDRECORD r = Position();
  // Inputs are counted from 1, so input 3 sets bit 2, which is 0x04, in the position's own input
  // byte.
  r.DigI.Add({3, 1.0, 0, nullptr}).Add({12, 1.0, 1, nullptr});
  r.AnalogI.Add({2, 1234.7, 0, nullptr});
  r.DigO.Add({0, 1.0, 0, nullptr}).Add({3, 1.0, 1, nullptr}).Add({9, 1.0, 2, nullptr});
  auto packet = BuildTeledataPacket(&r, &connection, 5, 9);
  ASSERT_TRUE(packet);
  Parsed p = Parse(*packet);
  // One position, two digital inputs, one analog input and two outputs make 6. The third output,
  // number 9, lies beyond the 8 bits and gets no subrecord.
  ASSERT_EQ(p.subs.size(), 6u);
  EXPECT_EQ(p.subs[0].srt, 16);
  EXPECT_EQ(p.subs[0].data[19], 0x04);  // DIN: input 3; 12 has no bit
  EXPECT_EQ(p.subs[1].srt, 23);
  // The input's number sits above the low 4 bits and its state below: 3 * 16 + 1 = 0x31, and for
  // input 12 it is 12 * 16 + 1 = 0xC1. Input 12 is thus still reported here though it has no bit
  // in the position.
  EXPECT_EQ(U16(p.subs[1].data, 0), 0x0031);
  EXPECT_EQ(p.subs[2].srt, 23);
  EXPECT_EQ(U16(p.subs[2].data, 0), 0x00C1);
  EXPECT_EQ(p.subs[3].srt, 24);
  ASSERT_EQ(p.subs[3].data.size(), 4u);
  EXPECT_EQ(p.subs[3].data[0], 2);
  // The value follows the number byte as 24 bits with its fraction dropped, so 1234.7 arrives as
  // 1234.
  EXPECT_EQ(U24(p.subs[3].data, 1), 1234u);
  EXPECT_EQ(p.subs[4].srt, 18);
  // Outputs are counted from 0, unlike inputs: output 0 sets 0x01 and output 3 sets 0x08. Each
  // output has a subrecord of its own rather than sharing one mask.
  EXPECT_EQ(p.subs[4].data, (std::vector<uint8_t>{0x00, 0x01, 0x00}));
  EXPECT_EQ(p.subs[5].srt, 18);
  EXPECT_EQ(p.subs[5].data, (std::vector<uint8_t>{0x00, 0x08, 0x00}));
}

TEST_F(PacketTest, RecordWithoutTimeIsStampedWithTheSendingTime) {
  COORDRECORD r = Position();
  r.year = 0;
  r.month = 0;
  r.day = 0;
  r.hour = r.minute = r.second = 0;
  // Passing the sending time in keeps the result fixed: 1700000000 - 1262304000 = 437696000.
  const time_t now = 1700000000;
  auto packet = BuildTeledataPacket(&r, &connection, 1, 1, now);
  ASSERT_TRUE(packet);
  Parsed p = Parse(*packet);
  EXPECT_EQ(U32(p.subs[0].data, 0), static_cast<uint32_t>(now - 1262304000));
}

TEST(OffsetTime, LocalTimeWithDaylightSavingAndOffsets) {
  // A zone with daylight saving, so winter and summer differ by an hour and a constant shift could
  // not satisfy both dates.
  setenv("TZ", "Europe/Berlin", 1);
  tzset();
  COORDRECORD winter = Position();  // 2024-01-02 03:04:05 CET = 02:04:05 UTC
  EXPECT_EQ(MakeOffsetTime(winter, 0, 0), 1704164645 - 3600);
  // The offsets are hours and minutes, each with its own sign: 2 hours add 7200 and -30 minutes
  // take off 1800, applied on top of the conversion to UTC.
  EXPECT_EQ(MakeOffsetTime(winter, 2, -30), 1704164645 - 3600 + 7200 - 1800);
  COORDRECORD summer = Position();
  summer.month = 7;  // 2024-07-02 03:04:05 CEST = 01:04:05 UTC
  EXPECT_EQ(MakeOffsetTime(summer, 0, 0), 1719889445 - 7200);
  // The zone belongs to the whole process, so it is set back for the tests that run after this
  // one.
  setenv("TZ", "UTC", 1);
  tzset();
}

TEST_F(PacketTest, CheckDataCrcResults) {
  COORDRECORD r = Position();
  auto packet = BuildTeledataPacket(&r, &connection, 1, 1);
  ASSERT_TRUE(packet);
  EGTS::Transport_Header header;
  ASSERT_EQ(EGTS::DecodeHeader(packet->bytes.data(), packet->bytes.size(), header), 0);
  // Missing data gives 131, whether the pointer is null or the count is 0.
  EXPECT_EQ(CheckDataCrc(nullptr, packet->count(), header), 131);
  EXPECT_EQ(CheckDataCrc(packet->bytes.data(), 0, header), 131);
  // Fewer bytes than the header announces are never read.
  EXPECT_EQ(CheckDataCrc(packet->bytes.data(), packet->count() - 1, header), 139);
  EGTS::Transport_Header empty = header;
  // The bytes are complete here; the header alone announces no frame data, and that gives the same
  // 139 as a short buffer.
  empty.FDL = 0;
  EXPECT_EQ(CheckDataCrc(packet->bytes.data(), packet->count(), empty), 139);
  std::vector<uint8_t> damaged = packet->bytes;
  // Byte 15 lies in the frame data, which begins at 11, so the header stays intact. One flipped
  // bit always changes a CRC, so 138 must come from the data checksum.
  damaged[15] ^= 0x10;
  EXPECT_EQ(CheckDataCrc(damaged.data(), static_cast<uint32_t>(damaged.size()), header), 138);
}

}  // namespace
