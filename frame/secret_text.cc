#include "frame/secret_text.h"

#include <algorithm>

#include "platform/win32/win32.h"

namespace {

// The upper half's capital letters and their small ones; the rest of the
// Cyrillic alphabet (0xC0-0xDF) is 0x20 below its small letters, as A-Z is.
constexpr unsigned char kCp1251Pairs[][2] = {
    {0x80, 0x90},  // Ђ ђ
    {0x81, 0x83},  // Ѓ ѓ
    {0x8A, 0x9A},  // Љ љ
    {0x8C, 0x9C},  // Њ њ
    {0x8D, 0x9D},  // Ќ ќ
    {0x8E, 0x9E},  // Ћ ћ
    {0x8F, 0x9F},  // Џ џ
    {0xA1, 0xA2},  // Ў ў
    {0xA3, 0xBC},  // Ј ј
    {0xA5, 0xB4},  // Ґ ґ
    {0xA8, 0xB8},  // Ё ё
    {0xAA, 0xBA},  // Є є
    {0xAF, 0xBF},  // Ї ї
    {0xB2, 0xB3},  // І і
    {0xBD, 0xBE},  // Ѕ ѕ
};

// The UTF-8 form of a windows-1251 text; "" when it cannot be converted.
std::string Utf8FromCp1251(const std::string& text) {
  if (text.empty()) return std::string();
  const int size = static_cast<int>(text.size());
  const int wide_size = MultiByteToWideChar(1251, 0, text.data(), size, nullptr, 0);
  if (wide_size <= 0) return std::string();
  std::vector<wchar_t> wide(static_cast<size_t>(wide_size));
  if (MultiByteToWideChar(1251, 0, text.data(), size, wide.data(), wide_size) != wide_size)
    return std::string();
  const int utf8_size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), wide_size, nullptr, 0, nullptr, nullptr);
  if (utf8_size <= 0) return std::string();
  std::string utf8(static_cast<size_t>(utf8_size), '\0');
  if (WideCharToMultiByte(CP_UTF8, 0, wide.data(), wide_size, &utf8[0], utf8_size, nullptr, nullptr) !=
      utf8_size)
    return std::string();
  return utf8;
}

// The UTF-8 form of bytes read as Latin-1.
std::string Utf8FromLatin1(const std::string& text) {
  std::string utf8;
  for (char c : text) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x80) {
      utf8 += c;
    } else {
      utf8 += static_cast<char>(0xC0 | (u >> 6));
      utf8 += static_cast<char>(0x80 | (u & 0x3F));
    }
  }
  return utf8;
}

bool HasHighByte(const std::string& text) {
  return std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

// Whether text is UTF-8 throughout (two- to four-byte sequences well formed).
bool IsUtf8(const std::string& text) {
  for (size_t i = 0; i < text.size();) {
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    const size_t length = lead < 0x80                    ? 1
                          : lead >= 0xC2 && lead <= 0xDF ? 2
                          : lead >= 0xE0 && lead <= 0xEF ? 3
                          : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                         : 0;
    if (length == 0 || i + length > text.size()) return false;
    for (size_t k = 1; k < length; ++k)
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    i += length;
  }
  return true;
}

void AddPlaces(const std::string& folded_text, const std::string& folded_secret,
               std::vector<std::pair<size_t, size_t>>* places) {
  if (folded_secret.empty()) return;
  for (size_t at = folded_text.find(folded_secret); at != std::string::npos;
       at = folded_text.find(folded_secret, at + 1))
    places->emplace_back(at, at + folded_secret.size());
}

}  // namespace

unsigned char FoldedCp1251(unsigned char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 0xC0 && c <= 0xDF)) return static_cast<unsigned char>(c + 0x20);
  for (const auto& pair : kCp1251Pairs)
    if (c == pair[0]) return pair[1];
  return c;
}

std::string FoldedCp1251Text(const std::string& text) {
  std::string out = text;
  for (char& c : out) c = static_cast<char>(FoldedCp1251(static_cast<unsigned char>(c)));
  return out;
}

std::string FoldedUtf8Text(const std::string& text) {
  std::string out = text;
  for (size_t i = 0; i < out.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(out[i]);
    if (c >= 'A' && c <= 'Z') {
      out[i] = static_cast<char>(c + 0x20);
      continue;
    }
    // The capitals windows-1251 has are U+0400-U+042F and U+0490 (Ґ), and
    // those of its bytes read as Latin-1 U+0080-U+00FF: two bytes each, as
    // are their small letters.
    if ((c != 0xC2 && c != 0xC3 && c != 0xD0 && c != 0xD2) || i + 1 >= out.size()) continue;
    const unsigned char next = static_cast<unsigned char>(out[i + 1]);
    if ((next & 0xC0) != 0x80) continue;
    unsigned code = ((c & 0x1Fu) << 6) | (next & 0x3Fu);
    if (code <= 0xFF) {
      code = FoldedCp1251(static_cast<unsigned char>(code));  // stays at 0x80 or above
    } else if (code >= 0x0400 && code <= 0x040F) {
      code += 0x50;  // Ѐ-Џ (Ё, Ђ, Є, І, Ї, Ў, ...)
    } else if (code >= 0x0410 && code <= 0x042F) {
      code += 0x20;  // А-Я
    } else if (code == 0x0490) {
      code = 0x0491;  // Ґ
    } else {
      continue;
    }
    out[i] = static_cast<char>(0xC0 | (code >> 6));
    out[i + 1] = static_cast<char>(0x80 | (code & 0x3F));
    ++i;
  }
  return out;
}

std::vector<std::pair<size_t, size_t>> SecretPlaces(const std::string& text, const std::string& secret) {
  std::vector<std::pair<size_t, size_t>> places;
  if (secret.empty()) return places;
  AddPlaces(FoldedCp1251Text(text), FoldedCp1251Text(secret), &places);
  // Letters beyond ASCII differ between the two code pages; a secret that
  // is itself UTF-8 is looked for as it stands too.
  if (HasHighByte(secret)) {
    const std::string folded = FoldedUtf8Text(text);
    AddPlaces(folded, FoldedUtf8Text(Utf8FromCp1251(secret)), &places);
    AddPlaces(folded, FoldedUtf8Text(Utf8FromLatin1(secret)), &places);
    if (IsUtf8(secret)) AddPlaces(folded, FoldedUtf8Text(secret), &places);
  }
  std::sort(places.begin(), places.end());
  places.erase(std::unique(places.begin(), places.end()), places.end());
  return places;
}

bool HoldsSecret(const std::string& text, const std::string& secret) {
  return !SecretPlaces(text, secret).empty();
}
