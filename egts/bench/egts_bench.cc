// Codec speed: encode and decode of the converter's two packets (a typical
// teledata packet and the authorisation packet) and CRC-16 throughput.
// Run: build/egts/bench [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <vector>

#include "egts/egts.h"

namespace {

using namespace EGTS;

// Builds one record with seven subrecords: one position, three digital sensors, two analog sensors
// and one output state. Changing this mix changes what the teledata figures mean, so older results
// stop being comparable.
Packet_Holder TeledataPacket() {
  Packet_Holder holder(kPacketAppdata);
  Service_Record r;
  r.header.RN = 2;
  r.header.RFL = kRflObjectId;
  r.header.OID = 12345;
  r.header.SST = r.header.RST = kTeledataService;
  auto* pos = new Subrecord_POS_DATA();
  pos->NTM = 500000000;
  pos->LAT = 2660673592u;
  pos->LONG = 897770102u;
  pos->FLG = 0x81;
  pos->SPD = 600;
  pos->DIR = 44;
  pos->ODM = 120;
  pos->DIN = 0x05;
  pos->ALT = 120;
  // The type code and the object are passed separately, so the two must be changed together.
  r.subrecords.emplace_back(kSrtPosData, pos);
  for (uint16_t n : {1, 3, 12}) {
    auto* dig = new Subrecord_ABS_DIG_SENS_DATA();
    dig->DSN = n;
    dig->DSST = 1;
    r.subrecords.emplace_back(kSrtAbsDigSensData, dig);
  }
  for (uint8_t n : {1, 2}) {
    auto* an = new Subrecord_ABS_AN_SENS_DATA();
    an->ASN = n;
    an->ASV = 1234;
    r.subrecords.emplace_back(kSrtAbsAnSensData, an);
  }
  auto* out = new Subrecord_AD_SENSORS_DATA();
  out->DOUT = 0x08;
  r.subrecords.emplace_back(kSrtAdSensorsData, out);
  holder.packet()->records.push_back(r);
  return holder;
}

// The small counterpart of the teledata packet: one record with a single subrecord, whose IMEI is
// a text field.
Packet_Holder AuthPacket() {
  Packet_Holder holder(kPacketAppdata);
  Service_Record r;
  r.header.RN = 1;
  r.header.RFL = kRflObjectId;
  r.header.OID = 12345;
  r.header.SST = r.header.RST = kAuthService;
  auto* id = new Subrecord_AUTH_TERM_IDENTITY();
  id->TID = 12345;
  id->FLG = 0x03;
  id->HDID = 5;
  id->IMEI = "AB-12345";
  r.subrecords.emplace_back(kSrtTermIdentity, id);
  holder.packet()->records.push_back(r);
  return holder;
}

// FDL is left to the callers, because it depends on the packet that goes with the header. Flags
// 0x02 set only the two low priority bits to binary 10; the route bit is clear, so no addresses
// are filled in.
Transport_Header Header() {
  Transport_Header h;
  h.flags = 0x02;
  h.PID = 1;
  h.PT = kPacketAppdata;
  return h;
}

// Gives Decode its input. The frame length is taken from the packet before encoding, as in the
// Encode loop.
std::vector<uint8_t> Encoded(Packet_Holder holder) {
  Transport_Header h = Header();
  h.FDL = holder.packet()->length();
  bytestream out;
  EncodePacket(out, h, holder);
  return std::vector<uint8_t>(out.data(), out.data() + out.length());
}

// The packet is built once, outside the timed loop. The header and its length are made anew on
// each pass, so their cost is part of the result.
void Encode(benchmark::State& state, Packet_Holder (*make)()) {
  Packet_Holder holder = make();
  bytestream out(256);
  for (auto _ : state) {
    Transport_Header h = Header();
    h.FDL = holder.packet()->length();
    benchmark::DoNotOptimize(EncodePacket(out, h, holder));
    benchmark::DoNotOptimize(out.data());
  }
  // One item is one packet, so the report shows packets per second.
  state.SetItemsProcessed(state.iterations());
}

// Encodes the packet once and then decodes the same bytes on each pass. The header and the holder
// are created inside the loop so that each decode starts from an empty packet; their construction
// is timed too.
void Decode(benchmark::State& state, Packet_Holder (*make)()) {
  // POS_DATA decoding prints two lines; keep them out of the measurement.
  OutputSink previous = SetOutputSink([](const std::string&) {});
  const std::vector<uint8_t> packet = Encoded(make());
  for (auto _ : state) {
    Transport_Header h;
    Packet_Holder holder(kPacketAppdata);
    benchmark::DoNotOptimize(DecodePacket(packet.data(), packet.size(), h, holder, 1));
  }
  state.SetItemsProcessed(state.iterations());
  // The sink is global state, so the earlier one is put back for whatever runs next.
  SetOutputSink(previous);
}

void BM_EncodeTeledata(benchmark::State& state) { Encode(state, TeledataPacket); }
void BM_EncodeAuth(benchmark::State& state) { Encode(state, AuthPacket); }
void BM_DecodeTeledata(benchmark::State& state) { Decode(state, TeledataPacket); }
void BM_DecodeAuth(benchmark::State& state) { Decode(state, AuthPacket); }

void BM_Crc16(benchmark::State& state) {
  std::vector<uint8_t> data(static_cast<std::size_t>(state.range(0)));
  // As 31 is odd, the pattern (7, 38, 69, ...) goes through all 256 byte values before it repeats,
  // so the whole CRC table is used on the larger sizes.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 31 + 7);
  for (auto _ : state)
    benchmark::DoNotOptimize(Crc16(data.data(), static_cast<uint16_t>(data.size())));
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

BENCHMARK(BM_EncodeTeledata);
BENCHMARK(BM_DecodeTeledata);
BENCHMARK(BM_EncodeAuth);
BENCHMARK(BM_DecodeAuth);
// 65535 is the largest length Crc16 can take; 65536 would become 0 in the 16-bit cast.
BENCHMARK(BM_Crc16)->Arg(64)->Arg(1024)->Arg(65535);

}  // namespace

BENCHMARK_MAIN();
