// Taking frames one by one out of a connection's received bytes. TCP keeps
// no message bounds: one read may bring two frames or half of one.
#pragma once

#include <cstddef>

enum class ScanResult {
  kNeedMore,  // the bytes may still become a frame
  kFrame,     // the first size bytes are one frame
  kBad,       // the first size bytes are no frame: drop them unanswered
};

struct FrameScan {
  ScanResult result;
  size_t size;
};

// Looks at the start of buf: a frame ends at the first DC4.
FrameScan NextFrame(const char* buf, size_t len);

// FF F4 FF FD 06 (a Telnet client's interrupt) or 03: the peer wants out.
bool IsClosingSequence(const char* buf, size_t len);
