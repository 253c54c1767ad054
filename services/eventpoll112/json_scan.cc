/*
 * Checks JSON text in a single forward pass and builds Jansson trees only for the parts a
 * JsonShape names. IsJsonValue and ReadJsonValue each run a Scanner over the caller's bytes. Read
 * recurses along the shape and hands every member or element it does not keep to SkipValue, which
 * checks it without building anything. Both rest on String, Key and Scalar, so a rule changed
 * there applies to kept and skipped parts alike. After a failure the position is wherever the scan
 * stopped, so the scanner cannot be used further.
 */
#include "json_scan.h"

#include <locale.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

// The parser's limit: the depth of a value, the outermost being 1.
constexpr int kMaxDepth = 2048;
// Counted in decoded bytes: an escape such as \n takes one, not two.
constexpr size_t kKeptBytes = 64 * 1024;
// Longer keys are no member a shape names.
constexpr size_t kKeyBytes = 64;

// Lets each early return in Read release the partly built tree.
struct JsonFree {
  void operator()(json_t* j) const { json_decref(j); }
};
using JsonPtr = std::unique_ptr<json_t, JsonFree>;

bool IsSpace(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A string's decoded bytes as far as they are kept.
struct Decoded {
  std::string* out = nullptr;  // null: only checked
  // The most bytes *out may hold. Once something did not fit, cut stays set and later characters
  // are dropped even if they would fit, so *out is always an unbroken beginning of the string.
  size_t limit = 0;
  bool cut = false;
  bool watch_not = false;
  bool has_not = false;
  char last[2] = {0, 0};  // the two bytes before, lower case

  // Whole characters, n bytes; a run of plain ASCII characters may be cut
  // anywhere, one multi-byte character only before it.
  void Add(const char* bytes, size_t n, bool divisible) {
    // Comes before the early return, so that a "not" beyond the cut is still noticed.
    if (watch_not) Watch(bytes, n);
    if (!out || cut) return;
    size_t room = limit - out->size();
    if (n <= room) {
      out->append(bytes, n);
      return;
    }
    // With limit 64 and 60 bytes held, a plain run of 10 adds its first 4. A 3-byte character with
    // room for 2 adds nothing, which keeps the result valid UTF-8.
    if (divisible) out->append(bytes, room);
    cut = true;
  }
  void Watch(const char* bytes, size_t n) {
    for (size_t i = 0; i < n; ++i) {
      char c = bytes[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (last[0] == 'n' && last[1] == 'o' && c == 't') has_not = true;
      last[0] = last[1];
      last[1] = c;
    }
  }
};

class Scanner {
 public:
  Scanner(const char* data, size_t size, JsonLongArray* longArray = nullptr)
      : p_(data), end_(data + size), long_(longArray) {}

  void SkipSpace() {
    while (p_ < end_ && IsSpace(static_cast<unsigned char>(*p_))) ++p_;
  }
  bool AtEnd() const { return p_ == end_; }
  int Peek() const { return p_ < end_ ? static_cast<unsigned char>(*p_) : -1; }

  // Checks one value at depth (white space before it skipped).
  bool SkipValue(int depth);
  // The value at depth with what shape names; null when it is not JSON.
  json_t* Read(const JsonShape& shape, int depth);

 private:
  // From the opening quote to past the closing one.
  bool String(Decoded* decoded);
  bool Key(std::string* key, bool* cut);
  // A number or literal; *value its tree when value is given.
  bool Scalar(json_t** value);
  bool Number(json_t** value);

  const char* p_;
  const char* end_;
  JsonLongArray* long_;
};

// Expects p_ on the opening quote. Characters reach the Decoded in order, as plain runs or one at
// a time; on false it may already hold part of the string.
bool Scanner::String(Decoded* d) {
  ++p_;
  for (;;) {
    const char* run = p_;
    while (p_ < end_) {
      unsigned char c = static_cast<unsigned char>(*p_);
      if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\') break;
      ++p_;
    }
    if (p_ > run) d->Add(run, static_cast<size_t>(p_ - run), true);
    if (p_ == end_) return false;
    unsigned char c = static_cast<unsigned char>(*p_);
    if (c == '"') {
      ++p_;
      return true;
    }
    // Control characters must be written as escapes inside a JSON string.
    if (c < 0x20) return false;
    if (c == '\\') {
      if (end_ - p_ < 2) return false;
      char e = p_[1];
      char plain = 0;
      switch (e) {
        case '"': plain = '"'; break;
        case '\\': plain = '\\'; break;
        case '/': plain = '/'; break;
        case 'b': plain = '\b'; break;
        case 'f': plain = '\f'; break;
        case 'n': plain = '\n'; break;
        case 'r': plain = '\r'; break;
        case 't': plain = '\t'; break;
        case 'u': break;
        default: return false;
      }
      if (plain) {
        d->Add(&plain, 1, true);
        p_ += 2;
        continue;
      }
      auto hex4 = [&](const char* at, long* value) {
        if (end_ - at < 4) return false;
        long v = 0;
        for (int i = 0; i < 4; ++i) {
          int h = HexValue(at[i]);
          if (h < 0) return false;
          v = v * 16 + h;
        }
        *value = v;
        return true;
      };
      long u = 0;
      if (!hex4(p_ + 2, &u)) return false;
      p_ += 6;
      if (u == 0) return false;
      // A low surrogate is valid only after a high one, and the branch below consumes it together
      // with its partner.
      if (u >= 0xDC00 && u <= 0xDFFF) return false;
      if (u >= 0xD800 && u <= 0xDBFF) {
        long low = 0;
        if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u' || !hex4(p_ + 2, &low)) return false;
        if (low < 0xDC00 || low > 0xDFFF) return false;
        p_ += 6;
        u = 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
      }
      // Encodes the code point as UTF-8. Example: 0xE9 takes two bytes, 0xC0 | 3 = 0xC3 and 0x80 |
      // 0x29 = 0xA9.
      char utf8[4];
      size_t n;
      if (u < 0x80) {
        utf8[0] = static_cast<char>(u);
        n = 1;
      } else if (u < 0x800) {
        utf8[0] = static_cast<char>(0xC0 | (u >> 6));
        utf8[1] = static_cast<char>(0x80 | (u & 0x3F));
        n = 2;
      } else if (u < 0x10000) {
        utf8[0] = static_cast<char>(0xE0 | (u >> 12));
        utf8[1] = static_cast<char>(0x80 | ((u >> 6) & 0x3F));
        utf8[2] = static_cast<char>(0x80 | (u & 0x3F));
        n = 3;
      } else {
        utf8[0] = static_cast<char>(0xF0 | (u >> 18));
        utf8[1] = static_cast<char>(0x80 | ((u >> 12) & 0x3F));
        utf8[2] = static_cast<char>(0x80 | ((u >> 6) & 0x3F));
        utf8[3] = static_cast<char>(0x80 | (u & 0x3F));
        n = 4;
      }
      d->Add(utf8, n, false);
      continue;
    }
    // A multi-byte UTF-8 character: no overlong form, no surrogate, at most U+10FFFF.
    size_t n;
    long cp;
    // The lead byte gives the length. 0x80 to 0xBF only continue a character, 0xC0 and 0xC1 could
    // only start overlong forms, and 0xF5 upwards would lie past U+10FFFF.
    if (c >= 0xC2 && c <= 0xDF) {
      n = 2;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      n = 3;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      n = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    // Must come before the loop, which reads n - 1 bytes after the lead byte.
    if (static_cast<size_t>(end_ - p_) < n) return false;
    for (size_t i = 1; i < n; ++i) {
      unsigned char k = static_cast<unsigned char>(p_[i]);
      if ((k & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (k & 0x3F);
    }
    // Examples: E0 80 80 decodes to 0, below 0x800, so it is overlong; ED A0 80 decodes to 0xD800,
    // a surrogate.
    if ((n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000) || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    d->Add(p_, n, false);
    p_ += n;
  }
}

// Leaves the position just past the colon, before any white space in front of the value. With a
// null key the name is checked but not kept.
bool Scanner::Key(std::string* key, bool* cut) {
  SkipSpace();
  if (Peek() != '"') return false;
  Decoded d;
  d.out = key;
  d.limit = kKeyBytes;
  if (!String(&d)) return false;
  if (cut) *cut = d.cut;
  SkipSpace();
  if (Peek() != ':') return false;
  ++p_;
  return true;
}

bool Scanner::Number(json_t** value) {
  const char* start = p_;
  if (Peek() == '-') ++p_;
  auto digit = [&] { return p_ < end_ && *p_ >= '0' && *p_ <= '9'; };
  if (!digit()) return false;
  // A leading 0 ends the integer part: "012" is read as 0, and the caller then fails on the 1,
  // which is no separator.
  if (*p_ == '0') {
    ++p_;
  } else {
    while (digit()) ++p_;
  }
  bool real = false;
  if (Peek() == '.') {
    real = true;
    ++p_;
    if (!digit()) return false;
    while (digit()) ++p_;
  }
  if (Peek() == 'e' || Peek() == 'E') {
    real = true;
    ++p_;
    if (Peek() == '+' || Peek() == '-') ++p_;
    if (!digit()) return false;
    while (digit()) ++p_;
  }
  const size_t length = static_cast<size_t>(p_ - start);
  if (!real) {
    // 20 digits are past the 64-bit range (there are no leading zeros).
    if (length > 21) return false;
    // The length check above bounds the copy: 21 bytes and the NUL fit.
    char text[24];
    memcpy(text, start, length);
    text[length] = '\0';
    errno = 0;
    long long v = strtoll(text, nullptr, 10);
    // Refuses 9223372036854775808, one past the largest value, where strtoll would otherwise
    // return the limit.
    if (errno == ERANGE) return false;
    if (value) *value = json_integer(v);
    return true;
  }
  // The parser refuses a real beyond a double, not one that underflows to 0.
  static locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  // A copy, because the input need not end in a NUL byte and strtod needs one.
  std::string text(start, length);
  errno = 0;
  // strtod takes the decimal mark from the current locale; where that is a comma, "1.5" would be
  // read as 1. The C locale prevents this.
  double v = c_locale ? strtod_l(text.c_str(), nullptr, c_locale) : strtod(text.c_str(), nullptr);
  if ((v == HUGE_VAL || v == -HUGE_VAL) && errno == ERANGE) return false;
  if (value) *value = json_real(v);
  return true;
}

bool Scanner::Scalar(json_t** value) {
  // Compares only the word's own length, so "truex" passes here and the caller fails on the x.
  auto literal = [&](const char* word, json_t* (*make)()) {
    size_t n = strlen(word);
    if (static_cast<size_t>(end_ - p_) < n || memcmp(p_, word, n) != 0) return false;
    p_ += n;
    if (value) *value = make();
    return true;
  };
  switch (Peek()) {
    case 't': return literal("true", [] { return json_true(); });
    case 'f': return literal("false", [] { return json_false(); });
    case 'n': return literal("null", [] { return json_null(); });
    default: return Number(value);
  }
}

// Works with a loop and a string of brackets instead of recursion, so deep nesting costs no call
// stack. For [1,{"a":2}] open grows to "]", then "]}", and each closing bracket takes one off
// until it is empty.
bool Scanner::SkipValue(int depth) {
  // The closing bracket of each open container; one byte a level.
  std::string open;
  for (;;) {
    SkipSpace();
    // The value about to be read lies inside all open containers. From depth 1, a value within
    // 2047 of them is at level 2048 and allowed; one level more is refused.
    if (depth + static_cast<int>(open.size()) > kMaxDepth) return false;
    int c = Peek();
    if (c == '{' || c == '[') {
      ++p_;
      open.push_back(c == '{' ? '}' : ']');
      SkipSpace();
      // An empty container is already a whole value, so it goes on to the loop after values
      // instead of waiting for a member.
      if (Peek() == open.back()) {
        ++p_;
        open.pop_back();
      } else {
        if (open.back() == '}' && !Key(nullptr, nullptr)) return false;
        continue;  // the first member's value or element
      }
    } else if (c == '"') {
      Decoded d;
      if (!String(&d)) return false;
    } else if (!Scalar(nullptr)) {
      return false;
    }
    // After a value: the next one, or the ends of containers.
    for (;;) {
      // The value that was asked for is complete; what follows it is left to the caller.
      if (open.empty()) return true;
      SkipSpace();
      c = Peek();
      if (c == ',') {
        ++p_;
        if (open.back() == '}' && !Key(nullptr, nullptr)) return false;
        break;
      }
      if (c != open.back()) return false;
      ++p_;
      open.pop_back();
    }
  }
}

// The kind of value is decided by the text, not by the shape: a string where the shape names
// members is still returned as a string. The caller owns the tree and gets null on any error, even
// one inside a skipped part.
json_t* Scanner::Read(const JsonShape& shape, int depth) {
  SkipSpace();
  if (depth > kMaxDepth) return nullptr;
  int c = Peek();
  if (c == '{') {
    ++p_;
    JsonPtr object(json_object());
    SkipSpace();
    if (Peek() == '}') {
      ++p_;
      return object.release();
    }
    for (;;) {
      std::string key;
      bool cut = false;
      if (!Key(&key, &cut)) return nullptr;
      // A cut key is never looked up, since its first 64 bytes might equal a shorter member name.
      const JsonShape* member = cut ? nullptr : shape.Find(key.data(), key.size());
      if (member) {
        json_t* v = Read(*member, depth + 1);
        if (!v) return nullptr;
        // A later member of the same name replaces an earlier one, as in the parser.
        json_object_set_new_nocheck(object.get(), key.c_str(), v);
      } else {
        SkipSpace();
        if (!SkipValue(depth + 1)) return nullptr;
      }
      SkipSpace();
      c = Peek();
      if (c != ',' && c != '}') return nullptr;
      ++p_;
      if (c == '}') return object.release();
    }
  }
  if (c == '[') {
    ++p_;
    JsonPtr array(json_array());
    SkipSpace();
    if (Peek() == ']') {
      ++p_;
      return array.release();
    }
    // Elements past the cap are counted, not kept: their trees (and the
    // records made of them) would follow the count, not the text.
    size_t n = 0;
    for (;;) {
      // Without an element shape no element is kept and the array stays empty; a max_elements of 0
      // keeps them all.
      if (shape.elements && (shape.max_elements == 0 || n < shape.max_elements)) {
        json_t* v = Read(*shape.elements, depth + 1);
        if (!v) return nullptr;
        json_array_append_new(array.get(), v);
      } else {
        SkipSpace();
        if (!SkipValue(depth + 1)) return nullptr;
      }
      ++n;
      SkipSpace();
      c = Peek();
      if (c != ',' && c != ']') return nullptr;
      ++p_;
      if (c == ']') {
        // Only the first array to close is reported, so a long array nested in another long one is
        // the one recorded. Example: with max_elements 100 and 250 elements, the tree holds 100
        // and count is 250.
        if (shape.elements && shape.max_elements && n > shape.max_elements && long_ && !long_->shape) {
          long_->shape = &shape;
          long_->count = n;
        }
        return array.release();
      }
    }
  }
  if (c == '"') {
    std::string text;
    Decoded d;
    d.out = &text;
    d.limit = kKeptBytes;
    d.watch_not = shape.keep_not;
    if (!String(&d)) return nullptr;
    // Appended past the limit, so a cut string can be 3 bytes longer than kKeptBytes.
    if (d.cut && d.has_not) text += "not";
    // The variant without a UTF-8 check is enough, since String accepts only valid UTF-8 and cuts
    // between characters.
    return json_stringn_nocheck(text.data(), text.size());
  }
  json_t* value = nullptr;
  if (!Scalar(&value)) return nullptr;
  return value;
}

}  // namespace

const JsonShape* JsonShape::Find(const char* key, size_t length) const {
  for (size_t i = 0; i < count; ++i) {
    // Lengths are compared first because key comes with a length and memcmp must not read past
    // either name.
    if (strlen(members[i].key) == length && memcmp(members[i].key, key, length) == 0) return members[i].shape;
  }
  return nullptr;
}

bool IsJsonValue(const char* data, size_t size) {
  Scanner scanner(data, size);
  scanner.SkipSpace();
  // SkipValue stops right after the first value, so the end test below is what rejects text such
  // as "1 2".
  if (!scanner.SkipValue(1)) return false;
  scanner.SkipSpace();
  return scanner.AtEnd();
}

json_t* ReadJsonValue(const char* data, size_t size, const JsonShape& shape, bool whole,
                      JsonLongArray* longArray) {
  // Reset first, so that a result left from an earlier call cannot pass for one of this value.
  if (longArray) *longArray = JsonLongArray{};
  Scanner scanner(data, size, longArray);
  JsonPtr value(scanner.Read(shape, 1));
  if (value && whole) {
    scanner.SkipSpace();
    // The tree already built is released by JsonPtr on this return.
    if (!scanner.AtEnd()) return nullptr;
  }
  return value.release();
}
