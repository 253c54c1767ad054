#include "frame_split.h"

#include <cstring>

#include "frames.h"

namespace {
// The lengths of the frame kinds, longest first.
constexpr size_t kFrameLengths[] = {47, 39, 35, 33, 25, 21};
}  // namespace

FrameScan NextFrame(const char* buf, size_t len) {
  if (len == 0) return {ScanResult::kNeedMore, 0};
  const void* end = memchr(buf, kDC4, len);
  if (end) {
    size_t size = static_cast<size_t>(static_cast<const char*>(end) - buf) + 1;
    if (VerifyData(buf, static_cast<int64_t>(size)) == 0) return {ScanResult::kFrame, size};
    // Noise in front of a frame (line garbage, the rest of an overlong
    // block): drop the noise and keep the frame that ends here.
    for (size_t length : kFrameLengths) {
      if (length < size &&
          VerifyData(buf + size - length, static_cast<int64_t>(length)) == 0)
        return {ScanResult::kBad, size - length};
    }
    return {ScanResult::kBad, size};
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
