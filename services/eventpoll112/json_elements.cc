#include "json_elements.h"

#include <cstring>

namespace {

constexpr size_t kPiece = 256 * 1024;
// The parser refuses deeper nesting in a whole text; the array is one level.
constexpr int kMaxElementDepth = 2047;

bool IsSpace(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

JsonElements::JsonElements(const char* text) : text_(text), length_(text ? strlen(text) : 0) {}

JsonElements::JsonElements(FILE* file) : file_(file) {}

bool JsonElements::More() {
  if (!file_ || ended_) return false;
  size_t old = buffer_.size();
  buffer_.resize(old + kPiece);
  size_t got = fread(&buffer_[old], 1, kPiece, file_);
  buffer_.resize(old + got);
  if (const void* nul = memchr(buffer_.data() + old, '\0', got)) {
    buffer_.resize(static_cast<size_t>(static_cast<const char*>(nul) - buffer_.data()));
    ended_ = true;
  }
  if (got < kPiece) ended_ = true;
  return buffer_.size() > old;
}

void JsonElements::SkipSpace() {
  while (IsSpace(At(pos_))) ++pos_;
}

bool JsonElements::SkipString(size_t* i) {
  size_t at = *i + 1;
  for (;;) {
    if (at >= Size() && At(at) < 0) return false;
    const char* data = Data();
    const char* end = data + Size();
    const char* p = data + at;
    while (p < end && *p != '"' && *p != '\\') ++p;
    at = static_cast<size_t>(p - data);
    if (p == end) continue;  // read on
    if (*p == '"') {
      *i = at + 1;
      return true;
    }
    if (At(at + 1) < 0) return false;  // a backslash takes the next byte with it
    at += 2;
  }
}

bool JsonElements::OpensArray() {
  SkipSpace();
  if (At(pos_) != '[') return false;
  ++pos_;
  return true;
}

JsonElements::Step JsonElements::Next(const char** data, size_t* size) {
  if (closed_) return Step::kEnd;
  // Between elements, what was looked at already goes: the buffer holds
  // about one element and a piece.
  if (file_ && pos_ >= kPiece) {
    buffer_.erase(0, pos_);
    pos_ = 0;
  }
  SkipSpace();
  int c = At(pos_);
  if (first_) {
    if (c == ']') {
      closed_ = true;
      return Step::kEnd;
    }
  } else if (c == ']') {
    closed_ = true;
    return Step::kEnd;
  } else if (c == ',') {
    ++pos_;
    SkipSpace();
    c = At(pos_);
  } else {
    return Step::kInvalid;
  }
  first_ = false;
  size_t start = pos_;
  size_t i = pos_;
  if (c == '{' || c == '[') {
    int depth = 0;
    do {
      c = At(i);
      if (c < 0) return Step::kInvalid;
      if (c == '"') {
        if (!SkipString(&i)) return Step::kInvalid;
        continue;
      }
      if (c == '{' || c == '[') {
        if (++depth > kMaxElementDepth) return Step::kInvalid;
      } else if (c == '}' || c == ']') {
        --depth;
      }
      ++i;
    } while (depth > 0);
  } else if (c == '"') {
    if (!SkipString(&i)) return Step::kInvalid;
  } else {
    // A number or a literal: up to the next separator; the parser judges it.
    for (;;) {
      c = At(i);
      if (c < 0 || c == ',' || c == ']' || c == '}' || c == '[' || c == '{' || c == '"' || IsSpace(c)) break;
      ++i;
    }
    if (i == start) return Step::kInvalid;
  }
  *data = Data() + start;
  *size = i - start;
  pos_ = i;
  return Step::kElement;
}
