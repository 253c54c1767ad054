#include "frame_split.h"

#include <cstring>

#include "frames.h"

FrameScan NextFrame(const char* buf, size_t len) {
  if (len == 0) return {ScanResult::kNeedMore, 0};
  const void* end = memchr(buf, kDC4, len);
  if (end) {
    size_t size = static_cast<size_t>(static_cast<const char*>(end) - buf) + 1;
    bool frame = VerifyData(buf, static_cast<int64_t>(size)) == 0;
    return {frame ? ScanResult::kFrame : ScanResult::kBad, size};
  }
  // No DC4 yet: wait while the bytes can still begin a frame.
  bool start = buf[0] == '1' || buf[0] == '5';
  bool blank = len <= 4 || buf[4] == ' ';
  if (start && blank && len < static_cast<size_t>(kLongestFrame))
    return {ScanResult::kNeedMore, 0};
  return {ScanResult::kBad, len};
}

bool IsClosingSequence(const char* buf, size_t len) {
  static const char kTelnetInterrupt[] = {'\xFF', '\xF4', '\xFF', '\xFD', '\x06'};
  if (len == sizeof kTelnetInterrupt && memcmp(buf, kTelnetInterrupt, len) == 0) return true;
  return len == 1 && buf[0] == '\x03';
}
