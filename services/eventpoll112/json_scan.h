// JSON values checked and read in place, never parsed whole: the parser's
// tree of a value costs ten to a hundred times its text (a value per
// allocation, a table per object), so that one event of millions of empty
// objects or one long string would take the memory of hundreds of answers.
// The rules are the parser's own (Jansson): UTF-8, no \u0000, surrogates
// only in pairs, integers within 64 bits, reals within a double, at most
// 2048 levels of values.
#pragma once

#include <jansson.h>

#include <cstddef>

// What of a value is read into a tree. A string is kept up to its first
// 64 KB (whole characters; the program's fields are far shorter); an object
// keeps only the members named, each read with its own shape; an array keeps
// its elements only when it has an element shape, else it is read as an
// empty array; numbers and literals are kept as they are. Everything else
// is checked and left out.
struct JsonShape {
  struct Member;
  const Member* members = nullptr;
  size_t count = 0;
  const JsonShape* elements = nullptr;
  // A string that is cut still holds "not" (any case) when the whole did:
  // a state is inactive when it holds "not" anywhere.
  bool keep_not = false;
  // With elements: an array keeps at most this many (0: all); the rest are
  // only checked and counted (see JsonLongArray).
  size_t max_elements = 0;

  const JsonShape* Find(const char* key, size_t length) const;
};

struct JsonShape::Member {
  const char* key;
  const JsonShape* shape;
};

template <size_t N>
constexpr JsonShape JsonObjectShape(const JsonShape::Member (&members)[N]) {
  return JsonShape{members, N, nullptr, false};
}

// Whether data[0, size) is one JSON value, white space around it allowed.
bool IsJsonValue(const char* data, size_t size);

// The first array in a value that had more elements than its shape keeps:
// its shape and its whole number of elements. Null shape: none.
struct JsonLongArray {
  const JsonShape* shape = nullptr;
  size_t count = 0;
};

// The value at the start of data[0, size) (after white space) with the parts
// that shape names. Null when the value is not JSON; the caller owns the
// tree. With whole, only white space may follow the value; else what follows
// it is not looked at. An array cut to its shape's max_elements is told in
// *longArray when given.
json_t* ReadJsonValue(const char* data, size_t size, const JsonShape& shape, bool whole,
                      JsonLongArray* longArray = nullptr);
