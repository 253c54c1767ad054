// Transport layer: CRCs, header encode/decode, the three packet types.
#include <gtest/gtest.h>

#include "egts/egts.h"
#include "egts_test_util.h"

namespace {

using namespace egts_test;
using EGTS::Packet_Holder;
using EGTS::Transport_Header;

// The digits 1 to 9 are the customary input for published CRC check values, so the expected
// results in the Crc tests do not depend on this code base.
const std::string kDigits = "123456789";
const uint8_t* DigitBytes() { return reinterpret_cast<const uint8_t*>(kDigits.data()); }

// The authorisation packet as the converter builds it: TID 12345, HDID 5,
// IMEI from the id "AB-12345", PID 1, RN 1.
const char kAuthPacket[] =
    "01 00 02 0b 00 24 00 01 00 01 16 | 19 00 01 00 01 39 30 00 00 01 01 | 01 16 00 |"
    " 39 30 00 00 03 05 00 41 42 2d 31 32 33 34 35 00 00 00 00 00 00 00 | da 40";
// The server's answer to it: RESPONSE to PID 1 with one RECORD_RESPONSE (CRN 1).
const char kAuthAnswer[] =
    "01 00 00 0b 00 10 00 01 00 00 2e 01 00 00 06 00 01 00 00 01 01 00 03 00 01 00 00 5c b3";
// The server's confirmation of a teledata record with RN 0.
const char kTeledataConfirmation[] =
    "01 00 00 0b 00 10 00 03 00 00 a2 01 00 00 06 00 03 00 00 02 02 00 03 00 00 00 00 28 34";

// FDL is left at its default of 0, and EncodePacket writes no frame data while it is 0. A test
// that wants records in the output has to set FDL itself.
Transport_Header AppdataHeader(uint16_t pid = 1) {
  Transport_Header h;
  h.flags = 0x02;
  h.PID = pid;
  h.PT = EGTS::kPacketAppdata;
  return h;
}

// Structured form of the record in kAuthPacket. Its encoded size is 36 bytes: 11 of record header,
// 3 of subrecord header and 22 of subrecord data.
EGTS::Service_Record AuthRecord() {
  EGTS::Service_Record record;
  record.header.RN = 1;
  record.header.RFL = EGTS::kRflObjectId;
  record.header.OID = 12345;
  record.header.SST = record.header.RST = EGTS::kAuthService;
  auto* identity = new EGTS::Subrecord_AUTH_TERM_IDENTITY();
  identity->TID = 12345;
  identity->FLG = 0x03;
  identity->HDID = 5;
  identity->IMEI = "AB-12345";
  // The raw pointer is handed over to the record's entry here, so nothing in this function deletes
  // it.
  record.subrecords.emplace_back(EGTS::kSrtTermIdentity, identity);
  record.length();
  return record;
}

// Returns the encoded bytes and leaves the results in the arguments: the caller can inspect HL and
// FDL in the header and SFRCS in the holder afterwards.
Bytes EncodeAuthPacket(Transport_Header& header, Packet_Holder& holder) {
  holder.packet()->records.push_back(AuthRecord());
  // The value only has to be nonzero. length() gives 19 for this record (11 + 3 + 5), while the
  // encoded frame takes 36 bytes; EncodePacket counts what it wrote and replaces FDL with that.
  header.FDL = holder.packet()->length();
  EGTS::bytestream out;
  EXPECT_EQ(EGTS::EncodePacket(out, header, holder), 0);
  return ToBytes(out);
}

// The hand-computed fixtures must agree with an independent CRC before the
// codec is checked against them.
TEST(TransportFixtures, HandComputedChecksumsAgreeWithReferenceCrc) {
  for (const char* text : {kAuthPacket, kAuthAnswer, kTeledataConfirmation}) {
    SCOPED_TRACE(text);
    const Bytes p = Hex(text);
    // FDL is stored low byte first: 24 00 in kAuthPacket is 36, so with HL 11 the whole packet is
    // 11 + 36 + 2 = 49 bytes.
    const unsigned hl = p[3], fdl = p[5] | (p[6] << 8);
    ASSERT_EQ(p.size(), hl + fdl + 2u);
    // The header checksum sits in the last header byte and covers the bytes before it. The frame
    // checksum follows the frame data, low byte first, so da 40 reads as 0x40DA.
    EXPECT_EQ(ReferenceCrc8(p.data(), hl - 1), p[hl - 1]);
    EXPECT_EQ(ReferenceCrc16(p.data() + hl, fdl), p[hl + fdl] | (p[hl + fdl + 1] << 8));
  }
}

TEST(Crc, CheckValuesAndReferenceAgreement) {
  EXPECT_EQ(EGTS::Crc8(DigitBytes(), 9), 0xF7);
  EXPECT_EQ(EGTS::Crc16(DigitBytes(), 9), 0x29B1);
  EXPECT_EQ(ReferenceCrc8(DigitBytes(), 9), 0xF7);
  EXPECT_EQ(ReferenceCrc16(DigitBytes(), 9), 0x29B1);

  Bytes all(300);
  // The factor 7 is odd, so the first 256 entries take 256 different byte values and the 255-byte
  // run meets nearly every table index a CRC could use.
  for (std::size_t i = 0; i < all.size(); ++i) all[i] = static_cast<uint8_t>(i * 7 + 3);
  // 255 is the longest run that the 8-bit length argument of Crc8 can express; 0 and 1 cover the
  // start value and a single step.
  for (std::size_t n : {0u, 1u, 2u, 17u, 255u}) {
    SCOPED_TRACE(n);
    EXPECT_EQ(EGTS::Crc8(all.data(), static_cast<uint8_t>(n)), ReferenceCrc8(all.data(), n));
    EXPECT_EQ(EGTS::Crc16(all.data(), static_cast<uint16_t>(n)), ReferenceCrc16(all.data(), n));
  }
}

TEST(Crc, NullZeroLengthAndStartValue) {
  // A null pointer gives 0 whatever the length, whereas zero bytes of real data give back the
  // start value, which is 0xFFFF when none is passed.
  EXPECT_EQ(EGTS::Crc8(nullptr, 5), 0);
  EXPECT_EQ(EGTS::Crc16(nullptr, 5), 0);
  const uint16_t start = 0x1234;
  EXPECT_EQ(EGTS::Crc16(DigitBytes(), 0), 0xFFFF);
  EXPECT_EQ(EGTS::Crc16(DigitBytes(), 0, &start), 0x1234);
  // A start value continues a running checksum.
  const uint16_t first = EGTS::Crc16(DigitBytes(), 4);
  // Splitting the input as 4 + 5 digits must give the same 0x29B1 as all nine at once, which holds
  // only if the result is fed back without any final transformation.
  EXPECT_EQ(EGTS::Crc16(DigitBytes() + 4, 5, &first), 0x29B1);
}

// FDL stays 0, so the output is the header alone. The expected strings leave out the last byte,
// which is added from the reference CRC; HL is 11 without the route fields and 16 with their five
// extra bytes.
TEST(EncodePacket, HeaderWithoutAndWithRouteFields) {
  struct Case {
    const char* name;
    uint8_t flags;
    const char* bytes;
  } cases[] = {
      {"no route", 0x00, "01 00 00 0b 00 00 00 00 00 01"},  // HCS 0x25
      {"route", 0x20, "01 00 20 10 00 00 00 00 00 01 34 12 78 56 09"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Transport_Header h;
    h.flags = c.flags;
    h.PT = EGTS::kPacketAppdata;
    // The route values are set in both cases, so the case with flags 0 also shows that they are
    // left out of the bytes when the route flag is clear.
    h.PRA = 0x1234;
    h.RCA = 0x5678;
    h.TTL = 9;
    Packet_Holder holder(1);
    EGTS::bytestream out;
    ASSERT_EQ(EGTS::EncodePacket(out, h, holder), 0);
    Bytes expected = Hex(c.bytes);
    expected.push_back(ReferenceCrc8(expected.data(), expected.size()));
    EXPECT_EQ(ToHex(out), ToHex(expected));
    EXPECT_EQ(h.HL, expected.size());
    EXPECT_EQ(h.HCS, expected.back());
    EXPECT_EQ(holder.SFRCS, 0);  // no frame data, no SFRCS
    if (c.flags == 0) {
      EXPECT_EQ(h.HCS, 0x25);
    }

    // And back: every field from its own offset.
    Transport_Header back;
    // Filler values that differ from the expected ones: a decoder that skipped a route field would
    // leave 0xEEEE or 0xEE behind and fail the comparison.
    back.PRA = back.RCA = 0xEEEE;
    back.TTL = 0xEE;
    ASSERT_EQ(EGTS::DecodeHeader(out.data(), out.length(), back), 0);
    EXPECT_EQ(back.flags, c.flags);
    EXPECT_EQ(back.HL, h.HL);
    EXPECT_EQ(back.PT, EGTS::kPacketAppdata);
    EXPECT_EQ(back.HCS, h.HCS);
    if (c.flags & EGTS::kFlagsRoute) {
      EXPECT_EQ(back.PRA, 0x1234);
      EXPECT_EQ(back.RCA, 0x5678);
      EXPECT_EQ(back.TTL, 9);
    }
  }
}

// The three pairs are a wrong version and each of the two prefix bits on its own. FDL is nonzero
// to show that the refusal comes before any frame encoding.
TEST(EncodePacket, BadVersionOrPrefixGives128AndEmptyStream) {
  for (auto [prv, flags] : {std::pair<uint8_t, uint8_t>{2, 0}, {1, 0x40}, {1, 0x80}}) {
    Transport_Header h;
    h.PRV = prv;
    h.flags = flags;
    h.FDL = 1;
    Packet_Holder holder(1);
    EGTS::bytestream out;
    // The stream starts with a stray byte, so a final length of 0 proves that EncodePacket clears
    // it even when it refuses the header.
    out.put8(0xAA);
    EXPECT_EQ(EGTS::EncodePacket(out, h, holder), 128);
    EXPECT_EQ(out.length(), 0u);
  }
}

TEST(EncodePacket, AuthorisationPacketMatchesFixture) {
  Transport_Header h = AppdataHeader();
  Packet_Holder holder(1);
  const Bytes packet = EncodeAuthPacket(h, holder);
  EXPECT_EQ(ToHex(packet), ToHex(Hex(kAuthPacket)));
  EXPECT_EQ(h.HL, 11);
  // The header went in with 19 from length() and must come out with the 36 bytes really written.
  EXPECT_EQ(h.FDL, 36);
  EXPECT_EQ(holder.SFRCS, 0x40DA);
}

// The frame is just RPID and PR, with no records: 2 + 1 = 3 bytes after the 11-byte header, then 2
// bytes of checksum. 0x0201 goes out as 01 02, and 139 is 0x8b.
TEST(EncodePacket, ResponseFrameStartsWithRpidAndPr) {
  Transport_Header h;
  h.PT = EGTS::kPacketResponse;
  h.PID = 7;
  Packet_Holder holder(0);
  auto* response = holder.packet_as<EGTS::Packet_Response>();
  response->RPID = 0x0201;
  response->PR = 139;
  h.FDL = holder.packet()->length();
  ASSERT_EQ(h.FDL, 3);
  EGTS::bytestream out;
  ASSERT_EQ(EGTS::EncodePacket(out, h, holder), 0);
  ASSERT_EQ(out.length(), 11u + 3 + 2);
  EXPECT_EQ(ToHex(out.data() + 11, 3), "01 02 8b");

  Transport_Header back;
  // The holder starts as an APPDATA packet on purpose; decoding has to replace it with the type
  // named by PT in the header.
  Packet_Holder decoded(1);
  ASSERT_EQ(EGTS::DecodePacket(out.data(), out.length(), back, decoded, 1), 0);
  auto* r = decoded.packet_as<EGTS::Packet_Response>();
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->RPID, 0x0201);
  EXPECT_EQ(r->PR, 139);
  EXPECT_EQ(back.PID, 7);
}

// The cases sit on both sides of the two limits. 512 is the longest signature accepted, 513 fails
// although all its bytes are there, and SIGL 4 with 3 bytes in SIGD fails because the announced
// bytes are missing.
TEST(EncodePacket, SignedAppdataSignatureLimits) {
  struct Case {
    uint16_t sigl;
    std::size_t sigd;
    uint8_t result;
  } cases[] = {{2, 2, 0}, {512, 512, 0}, {513, 513, 139}, {4, 3, 139}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sigl);
    Transport_Header h;
    h.PT = EGTS::kPacketSignedAppdata;
    Packet_Holder holder(2);
    auto* s = holder.packet_as<EGTS::Packet_Signed_Appdata>();
    s->SIGL = c.sigl;
    s->SIGD.assign(c.sigd, 0x5A);
    s->records.push_back(AuthRecord());
    h.FDL = holder.packet()->length();
    EGTS::bytestream frame;
    uint16_t length = 0;
    // The frame encoder is called alone first, then through EncodePacket, to show that its result
    // code is passed on unchanged.
    EXPECT_EQ(EGTS::EncodeFrameData(frame, length, h, holder), c.result);
    EGTS::bytestream out;
    EXPECT_EQ(EGTS::EncodePacket(out, h, holder), c.result);
    // Only accepted packets can be decoded again; the refused ones have no valid frame checksum to
    // check.
    if (c.result != 0) continue;
    Transport_Header back;
    Packet_Holder decoded(0);
    ASSERT_EQ(EGTS::DecodePacket(out.data(), out.length(), back, decoded, 1), 0);
    auto* d = decoded.packet_as<EGTS::Packet_Signed_Appdata>();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->SIGL, c.sigl);
    EXPECT_EQ(d->SIGD, s->SIGD);
    ASSERT_EQ(d->records.size(), 1u);
    EXPECT_EQ(d->records.front().header.OID, 12345u);
  }
}

// A record that no longer fits the 16-bit frame makes the packet fail; no
// FDL or SFRCS is written for the part that did fit.
TEST(EncodePacket, FrameBeyond16BitsFails) {
  Transport_Header h = AppdataHeader();
  Packet_Holder holder(1);
  EGTS::Service_Record big;
  big.header.SST = big.header.RST = EGTS::kCommandsService;
  auto* command = new EGTS::Subrecord_COMMAND_DATA();
  command->CD.assign(65500, 0x11);
  big.subrecords.emplace_back(EGTS::kSrtCommandData, command);
  holder.packet()->records.push_back(big);
  holder.packet()->records.push_back(AuthRecord());
  // The 1 makes EncodePacket attempt the frame and also serves as a marker: it must still be there
  // after the failure.
  h.FDL = 1;
  EGTS::bytestream out;
  EXPECT_EQ(EGTS::EncodePacket(out, h, holder), 1);
  EXPECT_EQ(h.FDL, 1);
  EXPECT_EQ(holder.SFRCS, 0);
}

TEST(EncodePacket, HolderOfAnotherTypeIsRefused) {
  Transport_Header h = AppdataHeader();
  h.FDL = 1;
  Packet_Holder holder(0);  // a RESPONSE packet for an APPDATA header
  EGTS::bytestream out;
  EXPECT_EQ(EGTS::EncodePacket(out, h, holder), 133);
  EXPECT_EQ(h.FDL, 1);  // the caller's value stays
}

// The expected code depends on the order of the checks in DecodeHeader: null, minimum size,
// version and prefix, HL, size against HL, checksum, then route expiry. A case that breaks several
// rules reports the first one.
TEST(DecodeHeader, ResultsForMalformedHeaders) {
  const Bytes good = Hex("01 00 00 0b 00 00 00 00 00 01 25");
  // Recomputes the checksum, because the expiry check on RCA and TTL comes after it and would
  // otherwise not be reached.
  auto with_route = [](uint16_t rca, uint8_t ttl) {
    Bytes b = Hex("01 00 20 10 00 00 00 00 00 01 00 00 00 00 00");
    b[12] = static_cast<uint8_t>(rca);
    b[13] = static_cast<uint8_t>(rca >> 8);
    b[14] = ttl;
    b.push_back(ReferenceCrc8(b.data(), b.size()));
    return b;
  };
  // Leaves the checksum stale. That does no harm for the version, prefix and HL cases, which are
  // refused before the checksum is compared.
  auto altered = [&](std::size_t at, uint8_t v) {
    Bytes b = good;
    b[at] = v;
    return b;
  };
  // HL 16 without route fields, in only 11 bytes: the checksum would need 15.
  Bytes hl16_short = altered(3, 16);
  struct Case {
    const char* name;
    Bytes bytes;
    std::size_t size;
    uint8_t result;
  } cases[] = {
      {"good", good, 11, 0},
      {"10 bytes", good, 10, 139},
      {"HCS altered", altered(10, 0x26), 11, 137},
      {"HL 12", altered(3, 12), 11, 131},
      {"PRV 2", altered(0, 2), 11, 128},
      {"prefix", altered(2, 0x40), 11, 128},
      {"route RCA 0 TTL 0", with_route(0, 0), 16, 144},
      {"route RCA 0 TTL 1", with_route(0, 1), 16, 0},
      {"route RCA 5 TTL 0", with_route(5, 0), 16, 0},
      {"route cut to 15", with_route(0, 1), 15, 139},
      {"HL 16 in 11 bytes", hl16_short, 11, 139},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes exact(c.bytes.begin(), c.bytes.begin() + c.size);  // no slack for over-reads
    Transport_Header h;
    EXPECT_EQ(EGTS::DecodeHeader(exact.data(), exact.size(), h), c.result);
  }
  Transport_Header h;
  // The same null pointer gives 131 here and 134 from DecodePacket, which tests its arguments
  // itself before it calls DecodeHeader.
  EXPECT_EQ(EGTS::DecodeHeader(nullptr, 11, h), 131);
  Packet_Holder holder(1);
  EXPECT_EQ(EGTS::DecodePacket(nullptr, 11, h, holder, 1), 134);
  EXPECT_EQ(EGTS::DecodePacket(kDigits.data() ? DigitBytes() : nullptr, 0, h, holder, 1), 134);
}

// Compares each decoded value with the hand-written bytes, then encodes the result again. The
// holder starts with type 1, so type 0 afterwards shows that PT decided it.
TEST(DecodePacket, AuthorisationAnswerFixture) {
  const Bytes p = Hex(kAuthAnswer);
  Transport_Header h;
  Packet_Holder holder(1);
  ASSERT_EQ(EGTS::DecodePacket(p.data(), p.size(), h, holder, 1), 0);
  EXPECT_EQ(h.PT, 0);
  EXPECT_EQ(h.PID, 1);
  EXPECT_EQ(holder.type, 0);
  EXPECT_EQ(holder.SFRCS, 0xB35C);
  auto* response = holder.packet_as<EGTS::Packet_Response>();
  ASSERT_NE(response, nullptr);
  EXPECT_EQ(response->RPID, 1);
  EXPECT_EQ(response->PR, 0);
  ASSERT_EQ(response->records.size(), 1u);
  const EGTS::Service_Record& r = response->records.front();
  EXPECT_EQ(r.result, 0);
  EXPECT_EQ(r.header.RN, 1);
  EXPECT_EQ(r.header.RL, 6);
  EXPECT_EQ(r.header.SST, 1);
  EXPECT_EQ(r.header.RST, 1);
  ASSERT_EQ(r.subrecords.size(), 1u);
  auto* rr = dynamic_cast<EGTS::Subrecord_RECORD_RESPONSE*>(r.subrecords.front().subrecord.get());
  ASSERT_NE(rr, nullptr);
  EXPECT_EQ(rr->CRN, 1);
  EXPECT_EQ(rr->RST, 0);

  // Encoding what was decoded gives the same bytes.
  Transport_Header again = h;
  EGTS::bytestream out;
  ASSERT_EQ(EGTS::EncodePacket(out, again, holder), 0);
  EXPECT_EQ(ToHex(out), ToHex(p));
}

TEST(DecodePacket, TeledataConfirmationFixture) {
  const Bytes p = Hex(kTeledataConfirmation);
  Transport_Header h;
  Packet_Holder holder(1);
  ASSERT_EQ(EGTS::DecodePacket(p.data(), p.size(), h, holder, 1), 0);
  EXPECT_EQ(h.PID, 3);
  const EGTS::Service_Record& r = holder.packet()->records.front();
  EXPECT_EQ(r.header.RN, 3);
  EXPECT_EQ(r.header.RST, 2);
  auto* rr = dynamic_cast<EGTS::Subrecord_RECORD_RESPONSE*>(r.subrecords.front().subrecord.get());
  ASSERT_NE(rr, nullptr);
  // CRN 0 has to come through as an ordinary value; it must not be confused with a confirmation
  // that names no record.
  EXPECT_EQ(rr->CRN, 0);
}

// In the bytes, the eight characters of the id are followed by seven zeros, and decoding drops
// these. SRL still counts the full field: 4 + 1 + 2 + 15 = 22.
TEST(DecodePacket, AuthorisationPacketRoundTrip) {
  const Bytes p = Hex(kAuthPacket);
  Transport_Header h;
  Packet_Holder holder(0);
  ASSERT_EQ(EGTS::DecodePacket(p.data(), p.size(), h, holder, 1), 0);
  const EGTS::Service_Record& r = holder.packet()->records.front();
  auto* id = dynamic_cast<EGTS::Subrecord_AUTH_TERM_IDENTITY*>(r.subrecords.front().subrecord.get());
  ASSERT_NE(id, nullptr);
  EXPECT_EQ(id->TID, 12345u);
  EXPECT_EQ(id->HDID, 5);
  EXPECT_EQ(id->IMEI, "AB-12345");
  EXPECT_EQ(r.subrecords.front().SRL, 22);
}

// Each block changes one thing in a good answer packet. The header is decoded once and reused,
// because DecodeFrameData relies on HL, FDL and PT having been filled in.
TEST(DecodeFrameData, ChecksumTypeAndTruncation) {
  const Bytes good = Hex(kAuthAnswer);
  Transport_Header h;
  ASSERT_EQ(EGTS::DecodeHeader(good.data(), good.size(), h), 0);

  {  // One byte short: an error, never an empty success.
    Bytes cut(good.begin(), good.end() - 1);
    Packet_Holder holder(1);
    EXPECT_EQ(EGTS::DecodeFrameData(cut.data(), cut.size(), h, holder, 1), 139);
    // The size check comes before the holder is given a new packet, so the empty one it was built
    // with is still there and can be inspected.
    EXPECT_TRUE(holder.packet()->records.empty());
  }
  {  // One altered frame-data byte.
    Bytes bad = good;
    // Byte 14 is the fourth byte after the 11-byte header, part of the record's length. The
    // checksum is compared before any record is read, so the result is 138 and not a length error.
    bad[14] ^= 0x01;
    Packet_Holder holder(1);
    EXPECT_EQ(EGTS::DecodeFrameData(bad.data(), bad.size(), h, holder, 1), 138);
  }
  {  // PT 3 with a valid SFRCS.
    Transport_Header h3 = h;
    // Only the decoded header is altered. SFRCS covers the frame data and not PT, so the checksum
    // still matches and the type check is what fails.
    h3.PT = 3;
    Packet_Holder holder(1);
    EXPECT_EQ(EGTS::DecodeFrameData(good.data(), good.size(), h3, holder, 1), 133);
    EXPECT_EQ(holder.packet(), nullptr);
  }
  {  // FDL 0: nothing to read.
    Transport_Header h0 = h;
    h0.FDL = 0;
    Packet_Holder holder(1);
    // 11 bytes are enough here: with FDL 0 the function returns before it asks for the two
    // checksum bytes.
    EXPECT_EQ(EGTS::DecodeFrameData(good.data(), 11, h0, holder, 1), 0);
  }
}

// Both fixtures are exactly HL + FDL + 2 bytes long, so each shorter prefix must be refused by
// either the header or the frame size check.
TEST(DecodePacket, EveryTruncationFails) {
  for (const char* text : {kAuthPacket, kAuthAnswer}) {
    const Bytes p = Hex(text);
    for (std::size_t n = 0; n < p.size(); ++n) {
      SCOPED_TRACE(n);
      Bytes cut(p.begin(), p.begin() + n);
      Transport_Header h;
      Packet_Holder holder(1);
      // data() of an empty vector may be null. Passing the full buffer with size 0 makes sure that
      // the zero size is what gets refused.
      EXPECT_NE(EGTS::DecodePacket(n ? cut.data() : p.data(), n, h, holder, 1), 0);
    }
  }
}

// Header and frame checksums are valid in each case, so decoding gets as far as the length checks
// inside the frame. In "SIGL beyond FDL" the signature claims 5 bytes where only 4 - 2 = 2 follow.
TEST(DecodePacket, SignatureAndResponseFramesTooShort) {
  struct Case {
    const char* name;
    uint8_t pt;
    Bytes frame;
  } cases[] = {
      {"response of 2 bytes", 0, Hex("01 00")},
      {"signed of 1 byte", 2, Hex("00")},
      {"SIGL beyond FDL", 2, Hex("05 00 aa bb")},
      {"SIGL 513", 2, [] {
         Bytes b = Hex("01 02");
         // 01 02 is 0x0201, or 513. With 515 bytes in the frame all 513 are present, so only the
         // upper limit of 512 can refuse it.
         b.resize(515, 0);
         return b;
       }()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes p = Hex("01 00 00 0b 00 00 00 01 00");
    p.push_back(c.pt);
    // FDL must be patched in before the header checksum is added, since that checksum covers bytes
    // 5 and 6. For the 515-byte frame they become 03 02.
    p[5] = static_cast<uint8_t>(c.frame.size());
    p[6] = static_cast<uint8_t>(c.frame.size() >> 8);
    p.push_back(ReferenceCrc8(p.data(), p.size()));
    p.insert(p.end(), c.frame.begin(), c.frame.end());
    const uint16_t crc = ReferenceCrc16(c.frame.data(), c.frame.size());
    p.push_back(static_cast<uint8_t>(crc));
    p.push_back(static_cast<uint8_t>(crc >> 8));
    Transport_Header h;
    Packet_Holder holder(1);
    EXPECT_EQ(EGTS::DecodePacket(p.data(), p.size(), h, holder, 1), 139);
  }
}

// With parse 0 each record is kept as bytes in disp_records and records stays empty. Encoding the
// holder again must give the identical packet, which is what forwarding without interpretation
// needs.
TEST(DecodePacket, RawRecordsRoundTripUnchanged) {
  const Bytes p = Hex(kAuthPacket);
  Transport_Header h;
  Packet_Holder holder(1);
  ASSERT_EQ(EGTS::DecodePacket(p.data(), p.size(), h, holder, 0), 0);
  EGTS::Packet* packet = holder.packet();
  EXPECT_EQ(packet->parsed, 0);
  EXPECT_TRUE(packet->records.empty());
  ASSERT_EQ(packet->disp_records.size(), 1u);
  const EGTS::DispSRData& raw = packet->disp_records.front();
  // 25 is the subrecord part alone, 3 + 22; the 11-byte record header is kept separately.
  EXPECT_EQ(raw.RL, 25);
  EXPECT_EQ(raw.OID, 12345u);
  ASSERT_TRUE(raw.data);
  EXPECT_EQ(raw.data->length(), 25u);

  EGTS::bytestream out;
  ASSERT_EQ(EGTS::EncodePacket(out, h, holder), 0);
  EXPECT_EQ(ToHex(out), ToHex(p));
}

// Each record takes 36 bytes, so the decoder has to step to offsets 36 and 72 and stop at 108.
// Different RN values show that the last entry is really the third record.
TEST(DecodePacket, SeveralRecordsAreAllRead) {
  Transport_Header h = AppdataHeader();
  Packet_Holder holder(1);
  for (uint16_t rn : {1, 2, 3}) {
    EGTS::Service_Record r = AuthRecord();
    r.header.RN = rn;
    holder.packet()->records.push_back(r);
  }
  h.FDL = holder.packet()->length();
  EGTS::bytestream out;
  ASSERT_EQ(EGTS::EncodePacket(out, h, holder), 0);
  Transport_Header back;
  Packet_Holder decoded(1);
  ASSERT_EQ(EGTS::DecodePacket(out.data(), out.length(), back, decoded, 1), 0);
  ASSERT_EQ(decoded.packet()->records.size(), 3u);
  EXPECT_EQ(decoded.packet()->records.back().header.RN, 3);
}

TEST(PacketHolder, SetTypeLengthsAndDeepCopy) {
  Packet_Holder holder(1);
  EXPECT_FALSE(holder.set_type(3));
  // An unknown type leaves type 0, which is also the value of a RESPONSE packet. Only the null
  // packet or the false result tells the two apart.
  EXPECT_EQ(holder.type, 0);
  EXPECT_EQ(holder.packet(), nullptr);
  ASSERT_TRUE(holder.set_type(2));
  EXPECT_NE(holder.packet_as<EGTS::Packet_Signed_Appdata>(), nullptr);
  EXPECT_EQ(holder.packet()->parsed, 1);

  auto* s = holder.packet_as<EGTS::Packet_Signed_Appdata>();
  s->SIGL = 10;
  s->SIGD.assign(4, 1);
  s->records.push_back(AuthRecord());
  // TERM_IDENTITY announces 5 bytes: record 11 + 3 + 5, signature 2 + 4.
  EXPECT_EQ(holder.packet()->length(), 2 + 4 + 19);

  Packet_Holder copy = holder;
  auto* c = copy.packet_as<EGTS::Packet_Signed_Appdata>();
  ASSERT_NE(c, nullptr);
  ASSERT_NE(c, s);
  // Changes are made at two depths of the copy, in the record and in its subrecord. The original
  // must keep both values, or the two holders would share a subrecord.
  c->records.front().header.RN = 99;
  auto* id = dynamic_cast<EGTS::Subrecord_AUTH_TERM_IDENTITY*>(
      c->records.front().subrecords.front().subrecord.get());
  ASSERT_NE(id, nullptr);
  id->TID = 1;
  EXPECT_EQ(s->records.front().header.RN, 1);
  EXPECT_EQ(dynamic_cast<EGTS::Subrecord_AUTH_TERM_IDENTITY*>(
                s->records.front().subrecords.front().subrecord.get())->TID,
            12345u);

  Packet_Holder response(0);
  EXPECT_EQ(response.packet()->length(), 3);
}

}  // namespace
