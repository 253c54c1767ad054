// Request bodies: a Content-Length count, or chunked framing taken apart
// byte by byte, so that a size line or trailer may end in any read.
#include <string.h>

#include <algorithm>

#include "platform/win32/posix/http_internal.h"

namespace korda::win32::http {
namespace {

// Strips the framing from a request body that arrives in pieces of any size. Start picks the first
// state from the kind of body; Decode then runs a state machine over each piece, passing payload
// through in blocks and framing one byte at a time. State, bytes left and counters live on between
// calls, so Start must come before the first Decode of a body, and input beyond *used has to be
// offered again.
constexpr int kMaxSizeDigits = 15;                // a chunk below 2^60 bytes
constexpr size_t kMaxTrailerBytes = kMaxHeadBytes;

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

void BodyReader::Start(BodyKind kind, uint64_t length) {
  rest_ = 0;
  size_digits_ = 0;
  trailer_bytes_ = 0;
  switch (kind) {
    case BodyKind::kNone:
      state_ = State::kDone;
      break;
    case BodyKind::kLength:
      rest_ = length;
      // A zero length is done at once, because kLength with nothing left would make Decode stop as
      // if there were no room.
      state_ = length == 0 ? State::kDone : State::kLength;
      break;
    case BodyKind::kChunked:
      state_ = State::kSize;
      break;
  }
}

long long BodyReader::KnownRest() const {
  if (state_ == State::kDone) return 0;
  if (state_ == State::kLength) return static_cast<long long>(rest_);
  return -1;
}

size_t BodyReader::Decode(const char* data, size_t size, size_t* used, char* out, size_t room) {
  size_t in = 0, produced = 0;
  while (in < size && state_ != State::kDone && state_ != State::kBad) {
    if (state_ == State::kLength || state_ == State::kData) {
      // The block is the smallest of three limits: with 10 bytes left, 6 in the input and 4 of
      // room, 4 are copied and rest_ stays at 6 for the next call. rest_ is never 0 here, so n ==
      // 0 can only mean that the room is used up.
      size_t n = static_cast<size_t>(std::min<uint64_t>(rest_, std::min(size - in, room - produced)));
      if (n == 0) break;  // no room left
      if (out != nullptr) memcpy(out + produced, data + in, n);
      produced += n;
      in += n;
      rest_ -= n;
      if (rest_ == 0) state_ = state_ == State::kLength ? State::kDone : State::kDataCr;
      continue;
    }
    char c = data[in++];
    switch (state_) {
      case State::kSize: {
        int digit = HexDigit(c);
        if (digit >= 0) {
          if (++size_digits_ > kMaxSizeDigits) {
            state_ = State::kBad;
            break;
          }
          // Digits add up from the left: "1A" gives 1 * 16 + 10 = 26.
          rest_ = rest_ * 16 + static_cast<uint64_t>(digit);
        } else if (size_digits_ > 0 && (c == ';' || c == ' ' || c == '\t')) {
          state_ = State::kExtension;
        } else if (size_digits_ > 0 && c == '\r') {
          state_ = State::kSizeLf;
        } else {
          state_ = State::kBad;
        }
        break;
      }
      case State::kExtension:
        // Extensions are ignored; they count against the trailer budget.
        if (++trailer_bytes_ > kMaxTrailerBytes) state_ = State::kBad;
        if (c == '\r') state_ = State::kSizeLf;
        break;
      case State::kSizeLf:
        if (c != '\n') {
          state_ = State::kBad;
        } else if (rest_ == 0) {
          // A chunk of size 0 ends the data; what follows is trailers and the final empty line.
          state_ = State::kTrailerStart;
        } else {
          state_ = State::kData;
        }
        size_digits_ = 0;
        break;
      case State::kDataCr:
        state_ = c == '\r' ? State::kDataLf : State::kBad;
        break;
      case State::kDataLf:
        state_ = c == '\n' ? State::kSize : State::kBad;
        rest_ = 0;
        break;
      case State::kTrailerStart:
        if (c == '\r') {
          state_ = State::kEndLf;
        } else {
          state_ = State::kTrailer;
        }
        if (++trailer_bytes_ > kMaxTrailerBytes) state_ = State::kBad;
        break;
      case State::kTrailer:
        if (++trailer_bytes_ > kMaxTrailerBytes) state_ = State::kBad;
        if (c == '\r') state_ = State::kTrailerLf;
        break;
      case State::kTrailerLf:
        state_ = c == '\n' ? State::kTrailerStart : State::kBad;
        break;
      case State::kEndLf:
        state_ = c == '\n' ? State::kDone : State::kBad;
        break;
      default:
        state_ = State::kBad;
        break;
    }
  }
  *used = in;
  return produced;
}

}  // namespace korda::win32::http
