#include "services/common/utf8_to_cp1251.h"

#include <cstring>
#include <vector>

#include "platform/win32/win32.h"

namespace {

// Bytes of UTF-8 converted per step: a large answer never has a wide copy
// of its own (4 bytes a letter here) beside it.
constexpr size_t kPiece = 64 * 1024;

}  // namespace

std::string Utf8ToCp1251(const char* text) {
  if (!text) return std::string();
  size_t length = std::strlen(text);
  std::string out;
  // No more bytes than the UTF-8 text: pages never written stay unused.
  out.reserve(length);
  // A piece of n bytes gives at most n letters: a short text gets short
  // buffers, not a piece's worth of zeroed memory at every call.
  const size_t buffer = length < kPiece ? (length > 0 ? length : 1) : kPiece;
  std::vector<wchar_t> wide(buffer);
  std::vector<char> bytes(buffer);
  for (size_t at = 0; at < length;) {
    size_t end = at + kPiece < length ? at + kPiece : length;
    // A piece ends before a letter's first byte, never inside a letter:
    // each piece converts as it would within the whole text.
    size_t cut = end;
    if (end < length) {
      for (int back = 0; back < 3 && cut > at + 1 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80; ++back)
        --cut;
    }
    int piece = static_cast<int>(cut - at);
    int wide_length = MultiByteToWideChar(CP_UTF8, 0, text + at, piece, wide.data(), static_cast<int>(wide.size()));
    if (wide_length <= 0) return std::string();
    int byte_length =
        WideCharToMultiByte(1251, 0, wide.data(), wide_length, bytes.data(), static_cast<int>(bytes.size()), nullptr,
                            nullptr);
    if (byte_length <= 0) return std::string();
    out.append(bytes.data(), static_cast<size_t>(byte_length));
    at = cut;
  }
  return out;
}
