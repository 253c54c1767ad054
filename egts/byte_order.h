// Little-endian (and, on request, big-endian) readers and writers on raw
// memory. The readers clear their target first and leave it 0 for a null
// source; the writers do nothing for a null destination. Callers check that
// the bytes exist.
#pragma once

#include <cstdint>

namespace EGTS {

inline uint16_t ByteSwap16(uint16_t v) { return static_cast<uint16_t>((v >> 8) | (v << 8)); }

inline uint32_t ByteSwap32(uint32_t v) {
  return (v >> 24) | ((v >> 8) & 0x0000FF00u) | ((v << 8) & 0x00FF0000u) | (v << 24);
}

// The byte-order flag is there so all readers are called alike; one byte has none.
inline void ReadUInt8(uint8_t& target, const uint8_t* source, bool /*big_endian*/ = false) {
  target = source ? source[0] : 0;
}

inline void ReadUInt16(uint16_t& target, const uint8_t* source, bool big_endian = false) {
  target = 0;
  if (!source) return;
  target = static_cast<uint16_t>(source[0] | (source[1] << 8));
  if (big_endian) target = ByteSwap16(target);
}

// Three bytes into the low 24 bits.
inline void ReadUInt24(uint32_t& target, const uint8_t* source, bool big_endian = false) {
  target = 0;
  if (!source) return;
  if (big_endian)
    target = (uint32_t{source[0]} << 16) | (uint32_t{source[1]} << 8) | source[2];
  else
    target = source[0] | (uint32_t{source[1]} << 8) | (uint32_t{source[2]} << 16);
}

inline void ReadUInt32(uint32_t& target, const uint8_t* source, bool big_endian = false) {
  target = 0;
  if (!source) return;
  target = source[0] | (uint32_t{source[1]} << 8) | (uint32_t{source[2]} << 16) |
           (uint32_t{source[3]} << 24);
  if (big_endian) target = ByteSwap32(target);
}

inline void WriteUInt16(uint8_t* dest, uint16_t value, bool big_endian = false) {
  if (!dest) return;
  if (big_endian) value = ByteSwap16(value);
  dest[0] = static_cast<uint8_t>(value);
  dest[1] = static_cast<uint8_t>(value >> 8);
}

inline void WriteUInt32(uint8_t* dest, uint32_t value, bool big_endian = false) {
  if (!dest) return;
  if (big_endian) value = ByteSwap32(value);
  dest[0] = static_cast<uint8_t>(value);
  dest[1] = static_cast<uint8_t>(value >> 8);
  dest[2] = static_cast<uint8_t>(value >> 16);
  dest[3] = static_cast<uint8_t>(value >> 24);
}

}  // namespace EGTS
