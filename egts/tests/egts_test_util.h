// Helpers shared by the codec tests.
#pragma once

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "egts/egts.h"

namespace egts_test {

using Bytes = std::vector<uint8_t>;

// "01 0a ff" -> bytes; separators (blanks, '|') are skipped.
inline Bytes Hex(const std::string& text) {
  Bytes out;
  std::string digits;
  for (char c : text)
    if (std::isxdigit(static_cast<unsigned char>(c))) digits += c;
  for (std::size_t i = 0; i + 1 < digits.size(); i += 2)
    out.push_back(static_cast<uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
  return out;
}

inline std::string ToHex(const uint8_t* p, std::size_t n) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (std::size_t i = 0; i < n; ++i) {
    if (i) s += ' ';
    s += d[p[i] >> 4];
    s += d[p[i] & 15];
  }
  return s;
}
inline std::string ToHex(const Bytes& b) { return ToHex(b.data(), b.size()); }
inline std::string ToHex(const EGTS::bytestream& s) { return ToHex(s.data(), s.length()); }

inline Bytes ToBytes(const EGTS::bytestream& s) {
  return s.data() ? Bytes(s.data(), s.data() + s.length()) : Bytes();
}

// Bit-by-bit reference CRCs, independent of the codec's tables.
inline uint8_t ReferenceCrc8(const uint8_t* p, std::size_t n) {
  uint8_t crc = 0xFF;
  for (std::size_t i = 0; i < n; ++i) {
    crc ^= p[i];
    for (int b = 0; b < 8; ++b) crc = (crc & 0x80) ? uint8_t((crc << 1) ^ 0x31) : uint8_t(crc << 1);
  }
  return crc;
}

inline uint16_t ReferenceCrc16(const uint8_t* p, std::size_t n) {
  uint16_t crc = 0xFFFF;
  for (std::size_t i = 0; i < n; ++i) {
    crc ^= uint16_t(p[i] << 8);
    for (int b = 0; b < 8; ++b)
      crc = (crc & 0x8000) ? uint16_t((crc << 1) ^ 0x1021) : uint16_t(crc << 1);
  }
  return crc;
}

// Captures what the codec prints for as long as it lives.
class CapturedOutput {
 public:
  CapturedOutput() {
    previous_ = EGTS::SetOutputSink([this](const std::string& t) { text_ += t; });
  }
  ~CapturedOutput() { EGTS::SetOutputSink(previous_); }
  const std::string& text() const { return text_; }

 private:
  std::string text_;
  EGTS::OutputSink previous_;
};

// Splits into lines (without the line ends) so failures show the line.
inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

}  // namespace egts_test
