#include "picohttpparser.h"

namespace {

constexpr int kMalformed = -1;
constexpr int kIncomplete = -2;

bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7f; }

// Cursor over the head; every reader returns kIncomplete when it runs off
// the end, so a head cut anywhere gives "need more bytes".
struct Cursor {
  const char* p;
  const char* end;
  bool AtEnd() const { return p == end; }
};

// Consumes CRLF or a bare LF. 1 when consumed, 0 when the next byte is
// neither, kIncomplete / kMalformed otherwise.
int EatLineEnd(Cursor& c) {
  if (c.AtEnd()) return kIncomplete;
  if (*c.p == '\n') {
    ++c.p;
    return 1;
  }
  if (*c.p != '\r') return 0;
  if (c.p + 1 == c.end) return kIncomplete;
  if (c.p[1] != '\n') return kMalformed;
  c.p += 2;
  return 1;
}

// A run of bytes up to (not including) a blank; no control characters.
int ReadToken(Cursor& c, const char** out, size_t* out_len) {
  const char* start = c.p;
  while (!c.AtEnd() && *c.p != ' ') {
    if (IsControl(static_cast<unsigned char>(*c.p))) return kMalformed;
    ++c.p;
  }
  if (c.AtEnd()) return kIncomplete;
  if (c.p == start) return kMalformed;
  *out = start;
  *out_len = static_cast<size_t>(c.p - start);
  while (!c.AtEnd() && *c.p == ' ') ++c.p;
  return c.AtEnd() ? kIncomplete : 0;
}

int ReadVersion(Cursor& c, int* minor_version) {
  static const char kPrefix[] = "HTTP/1.";
  for (const char* q = kPrefix; *q; ++q, ++c.p) {
    if (c.AtEnd()) return kIncomplete;
    if (*c.p != *q) return kMalformed;
  }
  if (c.AtEnd()) return kIncomplete;
  if (*c.p < '0' || *c.p > '9') return kMalformed;
  *minor_version = *c.p - '0';
  ++c.p;
  int r = EatLineEnd(c);
  if (r == 0) return kMalformed;
  return r < 0 ? r : 0;
}

// The value runs to the line end; trailing blanks and tabs are not part of it.
int ReadValue(Cursor& c, phr_header* h) {
  while (!c.AtEnd() && (*c.p == ' ' || *c.p == '\t')) ++c.p;
  const char* start = c.p;
  while (!c.AtEnd() && *c.p != '\r' && *c.p != '\n') {
    unsigned char b = static_cast<unsigned char>(*c.p);
    if (IsControl(b) && b != '\t') return kMalformed;
    ++c.p;
  }
  if (c.AtEnd()) return kIncomplete;
  const char* stop = c.p;
  while (stop > start && (stop[-1] == ' ' || stop[-1] == '\t')) --stop;
  h->value = start;
  h->value_len = static_cast<size_t>(stop - start);
  int r = EatLineEnd(c);
  return r == 1 ? 0 : (r == 0 ? kMalformed : r);
}

int ReadHeader(Cursor& c, phr_header* h) {
  if (*c.p == ' ' || *c.p == '\t') {
    h->name = nullptr;
    h->name_len = 0;
    return ReadValue(c, h);
  }
  const char* start = c.p;
  while (!c.AtEnd() && *c.p != ':') {
    if (IsControl(static_cast<unsigned char>(*c.p)) || *c.p == ' ') return kMalformed;
    ++c.p;
  }
  if (c.AtEnd()) return kIncomplete;
  if (c.p == start) return kMalformed;
  h->name = start;
  h->name_len = static_cast<size_t>(c.p - start);
  ++c.p;
  return ReadValue(c, h);
}

}  // namespace

int phr_parse_request(const char* buf, size_t len, const char** method, size_t* method_len,
                      const char** path, size_t* path_len, int* minor_version,
                      phr_header* headers, size_t* num_headers, size_t /*last_len*/) {
  const size_t capacity = *num_headers;
  *num_headers = 0;
  *method = nullptr;
  *method_len = 0;
  *path = nullptr;
  *path_len = 0;
  *minor_version = -1;
  Cursor c{buf, buf + len};

  // Empty lines before the request line are tolerated, as servers commonly do.
  for (;;) {
    int r = EatLineEnd(c);
    if (r < 0) return r;
    if (r == 0) break;
  }
  int r = ReadToken(c, method, method_len);
  if (r != 0) return r;
  r = ReadToken(c, path, path_len);
  if (r != 0) return r;
  r = ReadVersion(c, minor_version);
  if (r != 0) return r;

  for (;;) {
    r = EatLineEnd(c);
    if (r < 0) return r;
    if (r == 1) return static_cast<int>(c.p - buf);
    if (*num_headers == capacity) return kMalformed;
    r = ReadHeader(c, &headers[*num_headers]);
    if (r != 0) return r;
    ++*num_headers;
  }
}
