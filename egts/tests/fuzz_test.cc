// Bounded fuzzing: random and mutated packets through the decoders, in
// exact-size buffers so that any read past the data shows under the
// sanitizers. Fixed seeds keep failures reproducible.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <random>

#include "egts/egts.h"
#include "egts_test_util.h"

namespace {

using namespace egts_test;
using namespace EGTS;

// Feeds damaged and random input to the packet and subrecord decoders, then dumps, re-encodes or
// copies whatever they produced. SeedPackets encodes valid packets from records built here; the
// mutation test damages them, often repairs the checksums, and hands them to DecodeEverything, as
// the random-byte test does with packets made from scratch. The last test skips the packet layer
// and calls DecodeSubrecord directly. Apart from the seeds having to encode, nothing is asserted:
// a run passes when nothing crashes and no sanitizer reports.
Service_Record Record(uint8_t service, uint8_t rfl) {
  Service_Record r;
  r.header.RN = 3;
  r.header.RFL = rfl;
  r.header.OID = 1;
  r.header.EVID = 2;
  r.header.TM = 3;
  r.header.SST = r.header.RST = service;
  return r;
}

// Packets that reach every decoder: the seeds for mutation.
std::vector<Bytes> SeedPackets() {
  std::vector<Service_Record> records;
  {
    Service_Record r = Record(kAuthService, 0x01);
    auto* id = new Subrecord_AUTH_TERM_IDENTITY();
    id->FLG = 3;
    id->IMEI = "123";
    r.subrecords.emplace_back(kSrtTermIdentity, id);
    r.subrecords.emplace_back(kSrtServIdentity, new Subrecord_SRV_IDENTITY());
    r.subrecords.emplace_back(kSrtResultCode, new Subrecord_AUTH_RESULT_CODE());
    // push_back copies the record and with it each holder, whose copy goes by SRT. A subrecord
    // class that does not match its SRT would be lost here, so the pairs above must agree.
    records.push_back(r);
  }
  {
    Service_Record r = Record(kTeledataService, 0x07);
    auto* pos = new Subrecord_POS_DATA();
    pos->FLG = 0x81;
    pos->SRC = 1;
    r.subrecords.emplace_back(kSrtPosData, pos);
    auto* ext = new Subrecord_EXT_POS_DATA();
    ext->FLG = 0x1F;
    r.subrecords.emplace_back(kSrtExtPosData, ext);
    auto* ad = new Subrecord_AD_SENSORS_DATA();
    // All eight bits set in both masks select every input and sensor: 3 + 8 * 1 + 8 * 3 = 35
    // bytes.
    ad->DIOE = 0xFF;
    ad->ASFE = 0xFF;
    r.subrecords.emplace_back(kSrtAdSensorsData, ad);
    r.subrecords.emplace_back(kSrtAbsDigSensData, new Subrecord_ABS_DIG_SENS_DATA());
    r.subrecords.emplace_back(kSrtAbsAnSensData, new Subrecord_ABS_AN_SENS_DATA());
    r.subrecords.emplace_back(kSrtLiquidLevelSensor, new Subrecord_LIQUID_LEVEL_SENSOR());
    records.push_back(r);
  }
  {
    Service_Record r = Record(kEcallService, 0x00);
    auto* accel = new Subrecord_ACCEL_DATA();
    accel->data.resize(3);
    r.subrecords.emplace_back(kSrtAccelData, accel);
    auto* raw = new Subrecord_ECALL_RAW_MSD_DATA();
    raw->MSD = std::make_shared<bytestream>();
    raw->MSD->put32(0x01020304);
    r.subrecords.emplace_back(kSrtRawMsdData, raw);
    auto* msd = new Subrecord_ECALL_MSD_DATA();
    msd->AD = "additional";
    r.subrecords.emplace_back(kSrtMsdData, msd);
    auto* track = new Subrecord_TRACK_DATA();
    track->points.resize(3);
    // Only the middle point carries data, so the seed holds both point forms, 12 bytes and 1 byte
    // long.
    track->points[1].data_present = 1;
    r.subrecords.emplace_back(kSrtTrackData, track);
    records.push_back(r);
  }
  {
    Service_Record r = Record(kCommandsService, 0x00);
    auto* c = new Subrecord_COMMAND_DATA();
    c->FLG = 3;
    c->ACL = 2;
    c->AC = {1, 2};
    c->CD = {1, 0, 0, 2, 0, 'x'};
    r.subrecords.emplace_back(kSrtCommandData, c);
    records.push_back(r);
  }
  {
    Service_Record r = Record(kLoggerService, 0x00);
    auto* l = new Subrecord_LOGGER_DATA();
    l->component = "a";
    l->data = std::make_shared<bytestream>();
    l->data->put8(1);
    r.subrecords.emplace_back(kSrtLoggerData, l);
    records.push_back(r);
  }
  std::vector<Bytes> seeds;
  for (int pt = 0; pt <= 2; ++pt) {
    for (bool route : {false, true}) {
      Transport_Header h;
      h.PT = static_cast<uint8_t>(pt);
      h.flags = route ? 0x20 : 0;
      h.RCA = 1;
      h.FDL = 1;
      Packet_Holder holder(static_cast<int16_t>(pt));
      // packet_as gives null for the other packet types, so only the signed one gets a signature.
      // SIGL must match the four bytes in SIGD.
      if (auto* s = holder.packet_as<Packet_Signed_Appdata>()) {
        s->SIGL = 4;
        s->SIGD = {1, 2, 3, 4};
      }
      holder.packet()->records.assign(records.begin(), records.end());
      bytestream out;
      // EXPECT and not ASSERT: a fatal gtest assertion returns without a value, which a function
      // returning a vector does not allow.
      EXPECT_EQ(EncodePacket(out, h, holder), 0);
      seeds.push_back(ToBytes(out));
    }
  }
  return seeds;
}

// Makes HCS and SFRCS right again, so that a mutation reaches the records.
void FixChecksums(Bytes& p) {
  if (p.size() < 11) return;
  const std::size_t hl = p[3];
  if ((hl != 11 && hl != 16) || p.size() < hl) return;
  // HCS is the last header byte and covers the bytes before it.
  p[hl - 1] = ReferenceCrc8(p.data(), hl - 1);
  const std::size_t fdl = p[5] | (p[6] << 8);
  // Without frame data there is no SFRCS to set, and a frame cut short has no room for it. With a
  // header of 11 and an FDL of 300, the packet needs 313 bytes.
  if (fdl == 0 || p.size() < hl + fdl + 2) return;
  const uint16_t crc = ReferenceCrc16(p.data() + hl, fdl);
  p[hl + fdl] = static_cast<uint8_t>(crc);
  p[hl + fdl + 1] = static_cast<uint8_t>(crc >> 8);
}

// Decodes the input once with each parse value. The holder is dumped even after a failed decode,
// since a partly filled one must still be printable; only a successful decode is encoded again.
void DecodeEverything(const Bytes& input) {
  // A fresh allocation of exactly input.size() bytes.
  std::unique_ptr<uint8_t[]> exact(new uint8_t[input.empty() ? 1 : input.size()]);
  std::copy(input.begin(), input.end(), exact.get());
  for (uint8_t parse : {0, 1}) {
    Transport_Header h;
    Packet_Holder holder(1);
    const uint8_t r = DecodePacket(exact.get(), input.size(), h, holder, parse);
    std::string text;
    holder.dump(&text);
    if (r == 0 && holder.packet()) {
      // Whatever was decoded must encode again without trouble.
      bytestream out;
      Transport_Header again = h;
      again.FDL = 1;
      EncodePacket(out, again, holder);
    }
  }
}

TEST(Fuzz, MutatedAndTruncatedPackets) {
  CapturedOutput quiet;
  const std::vector<Bytes> seeds = SeedPackets();
  std::mt19937 rng(20261215);
  for (int i = 0; i < 6000; ++i) {
    Bytes p = seeds[rng() % seeds.size()];
    const int mutations = 1 + static_cast<int>(rng() % 4);
    for (int m = 0; m < mutations; ++m) {
      switch (rng() % 4) {
        case 0: p[rng() % p.size()] = static_cast<uint8_t>(rng()); break;
        case 1: p[rng() % p.size()] ^= static_cast<uint8_t>(1u << (rng() % 8)); break;
        // The new size runs from 0 to the present size, so this can empty the packet or leave it
        // alone.
        case 2: p.resize(rng() % (p.size() + 1)); break;
        case 3: p.insert(p.begin() + static_cast<long>(rng() % (p.size() + 1)), static_cast<uint8_t>(rng())); break;
      }
      // The next mutation takes a remainder by p.size(), which must not be 0.
      if (p.empty()) p.push_back(1);
    }
    // About one packet in four keeps its checksums as mutated, so the rejecting paths run too.
    if (rng() % 4 != 0) FixChecksums(p);
    DecodeEverything(p);
  }
}

TEST(Fuzz, RandomBytes) {
  CapturedOutput quiet;
  std::mt19937 rng(7);
  for (int i = 0; i < 4000; ++i) {
    Bytes p(rng() % 300);
    for (uint8_t& b : p) b = static_cast<uint8_t>(rng());
    if (p.size() >= 11) {
      p[0] = 1;
      p[2] &= 0x3F;
      p[3] = (rng() & 1) ? 11 : 16;
      // Room for frame data after the header and the two SFRCS bytes. The comparison keeps the
      // unsigned subtraction from wrapping: 12 bytes with a header of 11 give 0, 100 bytes give
      // 87.
      const std::size_t room = p.size() > p[3] + 2u ? p.size() - p[3] - 2u : 0;
      const std::size_t fdl = room ? rng() % (room + 1) : 0;
      p[5] = static_cast<uint8_t>(fdl);
      p[6] = static_cast<uint8_t>(fdl >> 8);
      FixChecksums(p);
    }
    DecodeEverything(p);
  }
}

// Each subrecord decoder on random data of every small size, through the
// record decoder's dispatch with random services.
TEST(Fuzz, SubrecordDecoders) {
  CapturedOutput quiet;
  std::mt19937 rng(99);
  const uint8_t services[] = {1, 2, 3, 4, 9, 10, 16, 17, 18};
  const uint8_t types[] = {0, 1, 4, 5, 9, 16, 17, 18, 19, 20, 23, 24, 27, 33, 40, 50, 51, 56, 57, 62};
  for (int i = 0; i < 20000; ++i) {
    const std::size_t size = rng() % 120;
    Bytes p(size);
    // The mask 0x87 leaves only 0 to 7 and 128 to 135, so small counts and a set top bit turn up
    // more often.
    for (uint8_t& b : p) b = static_cast<uint8_t>(rng() & ((rng() & 1) ? 0xFF : 0x87));
    if (size >= 3) {
      p[0] = types[rng() % sizeof types];
      // One SRL in four is any 16-bit value; the others fit behind the 3 header bytes. For a size
      // of 10 they run from 0 to 7, and for a size of 3 the SRL is 0.
      const std::size_t srl = (rng() % 4 == 0) ? rng() % 0x10000 : rng() % (size - 2);
      p[1] = static_cast<uint8_t>(srl);
      p[2] = static_cast<uint8_t>(srl >> 8);
    }
    std::unique_ptr<uint8_t[]> exact(new uint8_t[size ? size : 1]);
    std::copy(p.begin(), p.end(), exact.get());
    Service_Record record;
    record.header.RST = services[rng() % sizeof services];
    Service_SubRecord holder;
    DecodeSubrecord(exact.get(), static_cast<uint16_t>(size), record, holder);
    if (holder.subrecord) {
      std::string text;
      holder.subrecord->dump(&text);
      bytestream out;
      holder.subrecord->encode(out);
      Service_SubRecord copy = holder;
    }
  }
}

}  // namespace
