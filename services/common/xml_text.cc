#include "services/common/xml_text.h"

namespace {

bool IsForbiddenByte(unsigned char c) { return c < 0x20 && c != '\t' && c != '\n' && c != '\r'; }

bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

// The length of the character reference at text[at] ("&#...;") when it
// names a forbidden character, else 0.
size_t ForbiddenReferenceLength(const std::string& text, size_t at) {
  size_t i = at + 2;
  bool hex = i < text.size() && (text[i] == 'x');
  if (hex) ++i;
  uint64_t code = 0;
  size_t digits = 0;
  for (; i < text.size(); ++i, ++digits) {
    char c = text[i];
    if (hex ? !IsHexDigit(c) : !(c >= '0' && c <= '9')) break;
    code = code * (hex ? 16 : 10) + static_cast<uint64_t>(hex ? HexValue(c) : c - '0');
    if (code > 0x10FFFF) return 0;  // no character: left for the parser to refuse
  }
  if (digits == 0 || i >= text.size() || text[i] != ';') return 0;
  return IsXmlForbidden(static_cast<uint32_t>(code)) ? i + 1 - at : 0;
}

}  // namespace

bool IsXmlForbidden(uint32_t code) {
  if (code < 0x20) return code != '\t' && code != '\n' && code != '\r';
  return code == 0xFFFE || code == 0xFFFF;
}

std::string XmlAllowedUtf8(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (IsForbiddenByte(c)) continue;
    // U+FFFE and U+FFFF are EF BF BE and EF BF BF.
    if (c == 0xEF && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0xBF &&
        (static_cast<unsigned char>(text[i + 2]) & 0xFE) == 0xBE) {
      i += 2;
      continue;
    }
    out += text[i];
  }
  return out;
}

std::string XmlAllowedAnsi(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text)
    if (!IsForbiddenByte(static_cast<unsigned char>(c))) out += c;
  return out;
}

void DropForbiddenReferences(std::string* xml) {
  if (!xml) return;
  std::string& text = *xml;
  // What is kept never outgrows what was read: written over in place.
  size_t kept = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (IsForbiddenByte(static_cast<unsigned char>(c))) continue;
    if (c == '&' && i + 1 < text.size() && text[i + 1] == '#') {
      size_t length = ForbiddenReferenceLength(text, i);
      if (length > 0) {
        i += length - 1;
        continue;
      }
    }
    text[kept++] = c;
  }
  text.resize(kept);
}

std::string WithoutForbiddenReferences(const std::string& xml) {
  std::string out = xml;
  DropForbiddenReferences(&out);
  return out;
}

std::string ProductDatabaseText(std::string text) {
  for (char& c : text)
    if (static_cast<unsigned char>(c) == 0x98) c = '?';
  return text;
}
