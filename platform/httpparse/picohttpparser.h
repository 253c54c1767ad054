// A small HTTP/1.x request-head parser with the interface the test event
// server was written against. It looks at the head only (request line,
// header lines, the empty line) and never at a body.
#pragma once

#include <cstddef>

// One header line. A continuation line (starting with SP or HTAB) has a null
// name and name_len 0. Both texts point into the caller's buffer.
struct phr_header {
  const char* name;
  size_t name_len;
  const char* value;
  size_t value_len;
};

// Parses the request head at buf[0, len).
// Returns the number of bytes of the head (through the empty line) when it
// is complete, -2 when more bytes are needed, -1 when it is malformed.
// *num_headers holds the capacity of headers on entry and the count of lines
// stored on return; a head with more header lines than that is malformed.
// method and path point into buf. last_len (bytes already known to be an
// incomplete head) only saves work; 0 always works.
int phr_parse_request(const char* buf, size_t len, const char** method, size_t* method_len,
                      const char** path, size_t* path_len, int* minor_version,
                      phr_header* headers, size_t* num_headers, size_t last_len);
