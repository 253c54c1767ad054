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
// names a forbidden character or none at all (beyond U+10FFFF), else 0.
size_t ForbiddenReferenceLength(const std::string& text, size_t at) {
  size_t i = at + 2;
  bool hex = i < text.size() && (text[i] == 'x');
  if (hex) ++i;
  uint64_t code = 0;
  size_t digits = 0;
  for (; i < text.size(); ++i, ++digits) {
    char c = text[i];
    if (hex ? !IsHexDigit(c) : !(c >= '0' && c <= '9')) break;
    // Held at the first value beyond the last character: no overflow.
    if (code <= 0x10FFFF) code = code * (hex ? 16 : 10) + static_cast<uint64_t>(hex ? HexValue(c) : c - '0');
  }
  if (digits == 0 || i >= text.size() || text[i] != ';') return 0;
  return IsXmlForbidden(static_cast<uint32_t>(code)) ? i + 1 - at : 0;
}

// The length of the UTF-8 sequence at text[at] (a lead byte and all its
// continuation bytes, also in the old five- and six-byte forms) when it
// encodes a forbidden character, a surrogate or a value beyond U+10FFFF
// included; else 0. A cut sequence is no character.
size_t ForbiddenUtf8Length(const std::string& text, size_t at) {
  unsigned char lead = static_cast<unsigned char>(text[at]);
  if (lead < 0xC0 || lead > 0xFD) return 0;
  size_t more = lead < 0xE0 ? 1 : lead < 0xF0 ? 2 : lead < 0xF8 ? 3 : lead < 0xFC ? 4 : 5;
  uint32_t code = lead & (0x3F >> more);
  if (at + more >= text.size()) return 0;
  for (size_t k = 1; k <= more; ++k) {
    unsigned char c = static_cast<unsigned char>(text[at + k]);
    if ((c & 0xC0) != 0x80) return 0;
    code = (code << 6) | (c & 0x3F);
  }
  return IsXmlForbidden(code) ? more + 1 : 0;
}

// Both in place; utf8 also drops the raw forbidden characters above U+007F.
void DropForbidden(std::string* xml, bool utf8) {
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
    if (utf8) {
      size_t length = ForbiddenUtf8Length(text, i);
      if (length > 0) {
        i += length - 1;
        continue;
      }
    }
    text[kept++] = c;
  }
  text.resize(kept);
}

}  // namespace

bool IsXmlForbidden(uint32_t code) {
  if (code < 0x20) return code != '\t' && code != '\n' && code != '\r';
  return (code >= 0xD800 && code <= 0xDFFF) || code == 0xFFFE || code == 0xFFFF || code > 0x10FFFF;
}

std::string XmlAllowedUtf8(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (IsForbiddenByte(c)) continue;
    size_t length = ForbiddenUtf8Length(text, i);
    if (length > 0) {
      i += length - 1;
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

void DropForbiddenReferences(std::string* xml) { DropForbidden(xml, false); }

std::string WithoutForbiddenReferences(const std::string& xml) {
  std::string out = xml;
  DropForbidden(&out, false);
  return out;
}

void DropForbiddenUtf8(std::string* xml) { DropForbidden(xml, true); }

std::string WithoutForbiddenUtf8(const std::string& xml) {
  std::string out = xml;
  DropForbidden(&out, true);
  return out;
}

std::string ProductDatabaseText(std::string text) {
  for (char& c : text)
    if (static_cast<unsigned char>(c) == 0x98) c = '?';
  return text;
}

std::string XmlAnsiText(const std::string& text) { return ProductDatabaseText(XmlAllowedAnsi(text)); }
