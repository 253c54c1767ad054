/*
 * Computes both checksums a byte at a time from lookup tables that the compiler builds, so there
 * is no start-up cost and no initialization order to mind.
 */
#include "egts/crc.h"

#include <array>

namespace EGTS {
namespace {

// Entry i is the remainder after shifting byte i through eight steps. For i = 1 the bit reaches
// the top after seven shifts, and the eighth gives 0x31.
constexpr std::array<uint8_t, 256> MakeCrc8Table() {
  std::array<uint8_t, 256> table{};
  for (int i = 0; i < 256; ++i) {
    uint8_t crc = static_cast<uint8_t>(i);
    for (int bit = 0; bit < 8; ++bit)
      crc = static_cast<uint8_t>((crc & 0x80) ? (crc << 1) ^ 0x31 : crc << 1);
    table[i] = crc;
  }
  return table;
}

constexpr std::array<uint16_t, 256> MakeCrc16Table() {
  std::array<uint16_t, 256> table{};
  for (int i = 0; i < 256; ++i) {
    uint16_t crc = static_cast<uint16_t>(i << 8);
    for (int bit = 0; bit < 8; ++bit)
      crc = static_cast<uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
    table[i] = crc;
  }
  return table;
}

constexpr std::array<uint8_t, 256> kCrc8Table = MakeCrc8Table();
constexpr std::array<uint16_t, 256> kCrc16Table = MakeCrc16Table();

}  // namespace

uint8_t Crc8(const uint8_t* data, uint8_t count) {
  if (!data) return 0;
  uint8_t crc = 0xFF;
  // An empty but non-null input skips the loop and returns the initial 0xFF.
  for (unsigned i = 0; i < count; ++i) crc = kCrc8Table[crc ^ data[i]];
  return crc;
}

// Passing an earlier result as start continues the checksum, so data in two pieces gives the same
// value as in one run.
uint16_t Crc16(const uint8_t* data, uint16_t count, const uint16_t* start) {
  if (!data) return 0;
  uint16_t crc = start ? *start : 0xFFFF;
  for (unsigned i = 0; i < count; ++i)
    crc = static_cast<uint16_t>((crc << 8) ^ kCrc16Table[(crc >> 8) ^ data[i]]);
  return crc;
}

}  // namespace EGTS
