// Byte stream, raw readers and writers, records and subrecord dispatch.
#include <gtest/gtest.h>

#include "egts/egts.h"
#include "egts_test_util.h"

namespace {

using namespace egts_test;
using EGTS::Service_Record;
using EGTS::Service_SubRecord;

// Checks the codec from the bottom up: the byte stream and the integer readers and writers first,
// then whole records, then the dispatch that picks a subrecord class from service and type.
// TeledataRecord supplies the record that the encoding tests compare byte by byte and the decoding
// test cuts short. Other decoding tests start from hex text in which bars only separate the parts.
// Results exist on two levels, one for the record and one in each subrecord holder, and the tests
// check them separately because a good record can hold a failed subrecord.
TEST(Bytestream, PutSetAndBounds) {
  EGTS::bytestream s;
  EXPECT_EQ(s.data(), nullptr);
  s.put8(0x01);
  s.put16(0x0302);
  s.put24(0x99060504);  // only the low 24 bits
  s.put32(0x0A090807);
  EXPECT_EQ(ToHex(s), "01 02 03 04 05 06 07 08 09 0a");

  // The snapshot shows that a refused write leaves the stream untouched, with no partial write of
  // the bytes that would have fitted.
  const std::string before = ToHex(s);
  EXPECT_FALSE(s.set16(9, 0xFFFF));  // the last index: one byte short
  // Ten bytes have the indices 0 to 9; four bytes from index 7 would end at index 10.
  EXPECT_FALSE(s.set32(7, 0xFFFFFFFF));
  EXPECT_FALSE(s.set8(10, 0xFF));
  EXPECT_EQ(ToHex(s), before);
  EXPECT_TRUE(s.set16(8, 0xBBAA));
  EXPECT_TRUE(s.set32(0, 0x11223344, true));
  EXPECT_EQ(ToHex(s), "11 22 33 44 05 06 07 08 aa bb");

  s.clear();
  EXPECT_EQ(s.length(), 0u);
  EXPECT_EQ(s.data(), nullptr);
  // After clear() even index 0 is out of range: the set calls overwrite existing bytes and do not
  // grow the stream.
  EXPECT_FALSE(s.set8(0, 1));
}

TEST(ByteOrder, ReadersWritersAtBoundaries) {
  const uint8_t b[] = {0x01, 0x02, 0x03, 0x04};
  // Starting from 7 makes the null cases below meaningful: a null source must store 0, not leave
  // the old value.
  uint32_t v24 = 7;
  EGTS::ReadUInt24(v24, b);
  EXPECT_EQ(v24, 0x030201u);
  EGTS::ReadUInt24(v24, b, true);
  EXPECT_EQ(v24, 0x010203u);
  EGTS::ReadUInt24(v24, nullptr);
  EXPECT_EQ(v24, 0u);
  uint8_t v8 = 7;
  EGTS::ReadUInt8(v8, b + 3, true);  // one byte has no order
  EXPECT_EQ(v8, 0x04);
  EGTS::ReadUInt8(v8, nullptr);
  EXPECT_EQ(v8, 0);
  uint16_t v16 = 7;
  EGTS::ReadUInt16(v16, nullptr);
  EXPECT_EQ(v16, 0);
  EGTS::ReadUInt16(v16, b, true);
  EXPECT_EQ(v16, 0x0102);
  EXPECT_EQ(EGTS::ByteSwap16(0x1234), 0x3412);
  EXPECT_EQ(EGTS::ByteSwap32(0x12345678), 0x78563412u);

  // The values lie on both sides of the 7-, 8-, 15-, 16- and 31-bit limits, where a wrong cast or
  // a sign extension would show.
  for (uint32_t v : {0u, 1u, 0x7Fu, 0x80u, 0xFFu, 0x100u, 0x7FFFu, 0x8000u, 0xFFFFu, 0x10000u,
                     0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(v);
    for (bool be : {false, true}) {
      uint8_t buf[4];
      uint32_t r32;
      EGTS::WriteUInt32(buf, v, be);
      EGTS::ReadUInt32(r32, buf, be);
      EXPECT_EQ(r32, v);
      // Looks at the buffer itself, because a writer and a reader that both swapped the order
      // would still agree with each other.
      EXPECT_EQ(buf[be ? 3 : 0], v & 0xFF);
      uint16_t r16;
      // The 16-bit writer gets only the low half, so 0x10000 is written and read back as 0.
      EGTS::WriteUInt16(buf, static_cast<uint16_t>(v), be);
      EGTS::ReadUInt16(r16, buf, be);
      EXPECT_EQ(r16, static_cast<uint16_t>(v));
    }
  }
  EGTS::WriteUInt32(nullptr, 1);  // nothing happens
}

// The fixed part is 7 bytes: RL 2, RN 2, RFL, SST and RST. Each of the low three RFL bits adds a
// 4-byte field, so 0x05 gives 7 + 2 * 4 = 15. The upper five bits add nothing, as 0xF8 shows.
TEST(RecordHeader, LengthByOptionalFields) {
  for (auto [rfl, length] : {std::pair<uint8_t, int>{0x00, 7}, {0x01, 11}, {0x05, 15},
                             {0x07, 19}, {0xF8, 7}}) {
    EGTS::Record_Header h;
    h.RFL = rfl;
    EXPECT_EQ(h.length(), length) << int{rfl};
  }
}

// RFL 0x05 announces OID and TM but not EVID, for a header of 15 bytes. The subrecords take 3 + 21
// and 3 + 2 bytes, so RL is 29 and the encoded record has 44 bytes. Tests below rely on these
// sizes.
Service_Record TeledataRecord() {
  Service_Record r;
  r.header.RN = 0x0102;
  r.header.RFL = 0x05;
  r.header.OID = 0x11223344;
  r.header.TM = 0x55667788;
  r.header.SST = r.header.RST = EGTS::kTeledataService;
  r.subrecords.emplace_back(EGTS::kSrtPosData, new EGTS::Subrecord_POS_DATA());
  auto* dig = new EGTS::Subrecord_ABS_DIG_SENS_DATA();
  dig->DSN = 3;
  dig->DSST = 1;
  r.subrecords.emplace_back(EGTS::kSrtAbsDigSensData, dig);
  return r;
}

// The record does not begin at the start of the stream, so RL comes out right only if the encoder
// patches it at the index it was given.
TEST(EncodeRecord, HeaderOptionalFieldsAndPatchedRl) {
  Service_Record r = TeledataRecord();
  EGTS::bytestream out;
  out.put8(0xEE);  // the record starts at index 1
  uint16_t length = 0;
  ASSERT_EQ(EGTS::EncodeRecord(out, length, 1, r), 0);
  EXPECT_EQ(length, 15 + 29);
  ASSERT_EQ(out.length(), 1u + 15 + 29);
  // RL 29 = 21 + 3 + 2 + 3, then RN, RFL, OID, TM, SST, RST.
  EXPECT_EQ(ToHex(out.data(), 16), "ee 1d 00 02 01 05 44 33 22 11 88 77 66 55 02 02");
  // Index 16 is the leading byte plus the 15 header bytes. The next subrecord follows 3 + 21 bytes
  // later, at index 40.
  EXPECT_EQ(ToHex(out.data() + 16, 3), "10 15 00");       // POS_DATA, SRL 21
  EXPECT_EQ(ToHex(out.data() + 40, 5), "17 02 00 31 00");  // ABS_DIG, SRL 2
}

TEST(EncodeRecord, HolderWithoutSubrecordGives156) {
  Service_Record r;
  // A value that stands out: finding it in the output shows that the encoder writes RL as held at
  // first and patches it only once the subrecords are done.
  r.header.RL = 0x4444;
  r.subrecords.emplace_back();
  r.subrecords.back().SRT = 0;
  EGTS::bytestream out;
  // Starts nonzero to show that a failed call sets the length to 0.
  uint16_t length = 9;
  EXPECT_EQ(EGTS::EncodeRecord(out, length, 0, r), 156);
  EXPECT_EQ(length, 0);
  EXPECT_EQ(ToHex(out), "44 44 00 00 00 00 00 00 00 00");  // RL not patched; SRT, SRL 0
}

TEST(EncodeRecord, FullStreamGivesInProgress) {
  EGTS::bytestream out;
  // Leaves room for exactly the 7-byte header below 0xFFFE. The header then ends at 65534 bytes
  // with 29 bytes of subrecords still to come, which do not fit below 65536.
  const Bytes filler(0xFFFE - 7, 0);
  out.append(filler.data(), filler.size());
  Service_Record r = TeledataRecord();
  // Without optional fields the header has the 7 bytes that the filler size counts on.
  r.header.RFL = 0;
  uint16_t length = 0;
  EXPECT_EQ(EGTS::EncodeRecord(out, length, out.length(), r), 1);
}

// The command data come to 10 + 70000 = 70010 bytes, while SRL has 16 bits. Cut to that width it
// would read 4474 and the decoder would lose its place, so the encoder must fail with 139.
TEST(EncodeRecord, SubrecordOver16BitsIsRefusedNotTruncated) {
  Service_Record r;
  r.header.SST = r.header.RST = EGTS::kCommandsService;
  auto* command = new EGTS::Subrecord_COMMAND_DATA();
  command->CD.assign(70000, 0x55);
  r.subrecords.emplace_back(EGTS::kSrtCommandData, command);
  EGTS::bytestream out;
  uint16_t length = 0;
  EXPECT_EQ(EGTS::EncodeRecord(out, length, 0, r), 139);
}

TEST(DecodeRecord, RoundTripAndMalformedHeaders) {
  Service_Record r = TeledataRecord();
  EGTS::bytestream out;
  uint16_t length = 0;
  ASSERT_EQ(EGTS::EncodeRecord(out, length, 0, r), 0);
  const Bytes good = ToBytes(out);
  {
    CapturedOutput quiet;  // POS_DATA prints while decoding
    Service_Record back;
    ASSERT_EQ(EGTS::DecodeRecord(good.data(), static_cast<uint16_t>(good.size()), back), 0);
    EXPECT_EQ(back.header_length, 15);
    EXPECT_EQ(back.header.RL, 29);
    EXPECT_EQ(back.header.OID, 0x11223344u);
    EXPECT_EQ(back.header.TM, 0x55667788u);
    ASSERT_EQ(back.subrecords.size(), 2u);
    auto* dig = dynamic_cast<EGTS::Subrecord_ABS_DIG_SENS_DATA*>(back.subrecords.back().subrecord.get());
    ASSERT_NE(dig, nullptr);
    EXPECT_EQ(dig->DSN, 3);
    EXPECT_EQ(dig->DSST, 1);
  }
  // A cut inside the header gives 131, and a cut behind it 139, because RL then promises more than
  // is there. The header grows with RFL, so 10 and 14 bytes are still too few: with OID it needs
  // 11, with TM as well 15.
  struct Case {
    const char* name;
    std::size_t size;
    uint8_t result;
  } cases[] = {{"6 bytes", 6, 131},     {"OID cut", 10, 131}, {"TM cut", 14, 131},
               {"header only", 15, 139}, {"RL one short", good.size() - 1, 139}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes cut(good.begin(), good.begin() + c.size);
    Service_Record back;
    EXPECT_EQ(EGTS::DecodeRecord(cut.data(), static_cast<uint16_t>(cut.size()), back), c.result);
    EXPECT_EQ(back.result, c.result);
  }
  Service_Record back;
  // A null pointer gives the same result as a header that is too short, whatever length is
  // claimed.
  EXPECT_EQ(EGTS::DecodeRecord(nullptr, 20, back), 131);
  EGTS::DispSRData raw;
  EXPECT_EQ(EGTS::DecodeRawRecord(nullptr, 20, raw), 131);
}

// A result of 0 from DecodeRecord says only that the record itself was sound. Callers must look at
// the result of each holder, and must not expect an entry for what followed the failed one.
TEST(DecodeRecord, FailedSubrecordIsKeptAndEndsTheList) {
  // Auth record: a TERM_IDENTITY of 2 bytes (132), then a RESULT_CODE that
  // is not reached.
  const Bytes rec = Hex("09 00 01 00 00 01 01 | 01 02 00 aa bb | 09 01 00 00");
  Service_Record back;
  EXPECT_EQ(EGTS::DecodeRecord(rec.data(), static_cast<uint16_t>(rec.size()), back), 0);
  EXPECT_EQ(back.result, 0);
  ASSERT_EQ(back.subrecords.size(), 1u);
  EXPECT_EQ(back.subrecords.front().result, 132);
  EXPECT_EQ(back.subrecords.front().subrecord, nullptr);
}

// Appending copies the holder, and the copy does not cover SRT 5. SRT and SRL remain but the
// pointer is null, so code walking the list must test it even where the result is 0.
TEST(DecodeRecord, DispIdentityDoesNotSurviveTheAppend) {
  const Bytes rec = Hex("05 00 01 00 00 01 01 | 05 02 00 aa bb");
  Service_Record back;
  ASSERT_EQ(EGTS::DecodeRecord(rec.data(), static_cast<uint16_t>(rec.size()), back), 0);
  ASSERT_EQ(back.subrecords.size(), 1u);
  EXPECT_EQ(back.subrecords.front().SRT, 5);
  EXPECT_EQ(back.subrecords.front().SRL, 2);
  EXPECT_EQ(back.subrecords.front().subrecord, nullptr);
}

TEST(DecodeRawRecord, KeepsTheDataBytes) {
  // RFL 0x02 announces EVID alone, so the header has 7 + 4 = 11 bytes. RL is 3, which leaves the
  // final ff outside the data.
  const Bytes rec = Hex("03 00 07 00 02 aa bb cc dd 04 02 | 01 02 03 | ff");
  EGTS::DispSRData raw;
  ASSERT_EQ(EGTS::DecodeRawRecord(rec.data(), static_cast<uint16_t>(rec.size()), raw), 0);
  EXPECT_EQ(raw.RN, 7);
  EXPECT_EQ(raw.EVID, 0xDDCCBBAAu);
  EXPECT_EQ(raw.SST, 4);
  EXPECT_EQ(raw.header_length, 11);
  ASSERT_TRUE(raw.data);
  EXPECT_EQ(ToHex(*raw.data), "01 02 03");

  // With RL 0 the call succeeds but creates no stream, so data must be tested before use.
  const Bytes empty = Hex("00 00 07 00 00 01 01");
  EGTS::DispSRData none;
  ASSERT_EQ(EGTS::DecodeRawRecord(empty.data(), 7, none), 0);
  EXPECT_FALSE(none.data);
}

// One input for DecodeSubrecord. The bytes start at SRT and may run past SRL; the result is
// expected both as the return value and in the holder.
struct DispatchCase {
  const char* name;
  uint8_t rst;
  const char* bytes;
  uint8_t result;
  bool has_subrecord;
};

// What a type leads to depends on the service. An SRT of 19 is passed over with 0 in teledata but
// refused with 165 in auth, and service 3 gives 150 unless SRL is 0. A short POS_DATA in teledata
// keeps its object and returns 0, while a short TERM_IDENTITY in auth returns 132 without one.
TEST(DecodeSubrecord, DispatchByServiceAndType) {
  const DispatchCase cases[] = {
      {"teledata, unknown SRT 19", 2, "13 02 00 01 02", 0, false},
      {"auth, unknown SRT 19", 1, "13 02 00 01 02", 165, false},
      {"service 3", 3, "10 02 00 01 02", 150, false},
      {"SRL 0 needs no class", 3, "10 00 00", 0, false},
      {"SRL 10 in 8 bytes", 2, "10 0a 00 01 02 03 04 05", 139, false},
      {"2 bytes", 2, "10 00", 131, false},
      {"response", 7, "00 03 00 05 00 00", 0, true},
      // Its own SRL counts, not the bytes behind it.
      {"response SRL 2 then more bytes", 1, "00 02 00 05 00 | 09 01 00 00", 139, false},
      {"result code in any service", 77, "09 01 00 00", 0, true},
      {"auth term identity too short", 1, "01 02 00 01 02", 132, false},
      {"teledata keeps a short POS_DATA", 2, "10 02 00 01 02", 0, true},
      {"command SRL 9", 4, "33 09 00 00 00 00 00 00 00 00 00 00", 139, false},
      {"command CHS missing", 4, "33 0a 00 00 00 00 00 00 00 00 00 00 01", 139, false},
      {"command ACL beyond", 4, "33 0c 00 00 00 00 00 00 00 00 00 00 02 05 aa", 139, false},
      {"command in teledata", 2, "33 0a 00 00 00 00 00 00 00 00 00 00 00", 0, false},
      {"command in ecall", 10, "33 0a 00 00 00 00 00 00 00 00 00 00 00", 165, false},
      {"msd SRL 33", 10, "32 21 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
                         "00 00 00 00 00 00 00 00 00 00 00 00", 139, false},
      {"wrapped in NIP", 17, "39 02 00 00 00", 156, false},
      {"wrapped in SMS", 18, "39 02 00 00 00", 156, false},
      {"logger too short", 16, "38 02 00 00 00", 139, false},
      {"raw msd", 10, "28 02 00 01 aa", 0, true},
      {"accel without structures", 10, "14 0d 00 00 00 00 00 00 00 00 00 00 00 00 00 00", 132, false},
  };
  for (const DispatchCase& c : cases) {
    SCOPED_TRACE(c.name);
    CapturedOutput quiet;
    Service_Record record;
    // Only RST is set, since the dispatch goes by the recipient service; SST plays no part here.
    record.header.RST = c.rst;
    const Bytes b = Hex(c.bytes);
    Service_SubRecord holder;
    EXPECT_EQ(EGTS::DecodeSubrecord(b.data(), static_cast<uint16_t>(b.size()), record, holder),
              c.result);
    EXPECT_EQ(holder.result, c.result);
    EXPECT_EQ(holder.subrecord != nullptr, c.has_subrecord);
  }
}

TEST(DecodeSubrecord, CommandDataFields) {
  // SRL 16 is 10 fixed bytes, CHS, ACL, two AC bytes and two CD bytes. The first byte holds CT in
  // the high half and CCT in the low half, so 0x51 is 5 and 1. FLG 3 announces CHS with bit 0, and
  // ACL with AC by bit 1.
  const Bytes b = Hex("33 10 00 | 51 01 00 00 00 02 00 00 00 03 01 02 aa bb | cc dd");
  Service_Record record;
  record.header.RST = EGTS::kCommandsService;
  Service_SubRecord holder;
  ASSERT_EQ(EGTS::DecodeSubrecord(b.data(), static_cast<uint16_t>(b.size()), record, holder), 0);
  auto* c = dynamic_cast<EGTS::Subrecord_COMMAND_DATA*>(holder.subrecord.get());
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->CT, 5);
  EXPECT_EQ(c->CCT, 1);
  EXPECT_EQ(c->CID, 1u);
  EXPECT_EQ(c->SID, 2u);
  EXPECT_EQ(c->CHS, 1);
  EXPECT_EQ(c->ACL, 2);
  EXPECT_EQ(c->AC, Hex("aa bb"));
  EXPECT_EQ(c->CD, Hex("cc dd"));
  EGTS::bytestream again;
  c->encode(again);
  // encode writes the data alone; the 3 bytes of SRT and SRL belong to the holder.
  EXPECT_EQ(ToHex(again), ToHex(Bytes(b.begin() + 3, b.end())));
}

// SRT decides which class a copy is made as. Where class and SRT disagree, or the type is not
// covered, the copy has a null pointer but keeps the header fields, so a holder must be built with
// a matching pair.
TEST(ServiceSubRecord, CopyIsDeepAndByType) {
  Service_SubRecord a(EGTS::kSrtPosData, new EGTS::Subrecord_POS_DATA());
  static_cast<EGTS::Subrecord_POS_DATA*>(a.subrecord.get())->NTM = 5;
  a.SRL = 21;
  Service_SubRecord b = a;
  ASSERT_NE(b.subrecord, nullptr);
  EXPECT_NE(b.subrecord.get(), a.subrecord.get());
  EXPECT_EQ(static_cast<EGTS::Subrecord_POS_DATA*>(b.subrecord.get())->NTM, 5u);
  EXPECT_EQ(b.SRL, 21);

  // A subrecord whose class does not match its SRT is not copied.
  Service_SubRecord wrong(EGTS::kSrtPosData, new EGTS::Subrecord_ABS_DIG_SENS_DATA());
  Service_SubRecord wrong_copy = wrong;
  EXPECT_EQ(wrong_copy.subrecord, nullptr);
  // Neither are SRT 5 and 33.
  Service_SubRecord part(EGTS::kSrtServicePartData, new EGTS::Subrecord_SERV_PART_DATA(1, 1, 1));
  // Copy assignment is tried here, as the cases above use the copy constructor.
  Service_SubRecord part_copy;
  part_copy = part;
  EXPECT_EQ(part_copy.subrecord, nullptr);
  EXPECT_EQ(part_copy.SRT, 33);

  // A holder's length includes its 3 header bytes: 3 + 21 for POS_DATA, and 3 when it is empty.
  EXPECT_EQ(a.length(), 24);
  EXPECT_EQ(Service_SubRecord().length(), 3);
}

}  // namespace
