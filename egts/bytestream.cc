/*
 * Appends integers low byte first and patches fields already written, which suits lengths and
 * checksums known only after the bytes that follow them.
 */
#include "egts/bytestream.h"

#include "egts/byte_order.h"

namespace EGTS {

void bytestream::put16(uint16_t v) {
  bytes_.push_back(static_cast<uint8_t>(v));
  bytes_.push_back(static_cast<uint8_t>(v >> 8));
}

void bytestream::put24(uint32_t v) {
  bytes_.push_back(static_cast<uint8_t>(v));
  bytes_.push_back(static_cast<uint8_t>(v >> 8));
  bytes_.push_back(static_cast<uint8_t>(v >> 16));
}

// Low half first, so 0x11223344 is stored as 44 33 22 11.
void bytestream::put32(uint32_t v) {
  put16(static_cast<uint16_t>(v));
  put16(static_cast<uint16_t>(v >> 16));
}

void bytestream::append(const uint8_t* bytes, std::size_t count) {
  if (bytes && count) bytes_.insert(bytes_.end(), bytes, bytes + count);
}

bool bytestream::set8(std::size_t index, uint8_t v) {
  if (index >= bytes_.size()) return false;
  bytes_[index] = v;
  return true;
}

bool bytestream::set16(std::size_t index, uint16_t v, bool big_endian) {
  // The index is compared first so that the subtraction cannot wrap below zero. With 5 bytes,
  // index 3 is accepted and index 4, with one byte left, is refused.
  if (index > bytes_.size() || bytes_.size() - index < 2) return false;
  WriteUInt16(&bytes_[index], v, big_endian);
  return true;
}

bool bytestream::set32(std::size_t index, uint32_t v, bool big_endian) {
  if (index > bytes_.size() || bytes_.size() - index < 4) return false;
  WriteUInt32(&bytes_[index], v, big_endian);
  return true;
}

}  // namespace EGTS
