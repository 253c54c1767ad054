// The growable byte buffer every encoder appends to.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace EGTS {

class bytestream {
 public:
  bytestream() = default;
  explicit bytestream(std::size_t capacity) { bytes_.reserve(capacity); }

  // Append little-endian; put24 writes the low 24 bits.
  void put8(uint8_t v) { bytes_.push_back(v); }
  void put16(uint16_t v);
  void put24(uint32_t v);
  void put32(uint32_t v);
  void append(const uint8_t* bytes, std::size_t count);

  // Overwrite bytes already written; false, changing nothing, when the field
  // would run past the end.
  bool set8(std::size_t index, uint8_t v);
  bool set16(std::size_t index, uint16_t v, bool big_endian = false);
  bool set32(std::size_t index, uint32_t v, bool big_endian = false);

  // The first byte, or null when the stream is empty.
  const uint8_t* data() const { return bytes_.empty() ? nullptr : bytes_.data(); }
  std::size_t length() const { return bytes_.size(); }
  void clear() { bytes_.clear(); }

 private:
  std::vector<uint8_t> bytes_;
};

}  // namespace EGTS
