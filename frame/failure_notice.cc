/*
 * Weighs each pass's outcome against the last pass, the failure on show and the times of earlier
 * notices, all under one lock.
 */
#include "frame/failure_notice.h"

namespace {

int64_t SteadyMilliseconds() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

FailureNotice::FailureNotice(int64_t quiet_ms, Clock clock) : quiet_ms_(quiet_ms), clock_(clock) {}

int64_t FailureNotice::Now() const { return clock_ ? clock_() : SteadyMilliseconds(); }

bool FailureNotice::Failed(const std::string& how) {
  std::lock_guard<std::mutex> guard(lock_);
  const int64_t now = Now();
  // Ways past the quiet period are forgotten, so a way still in told_ is a recent one.
  for (auto it = told_.begin(); it != told_.end();) {
    if (now - it->second >= quiet_ms_) {
      it = told_.erase(it);
    } else {
      ++it;
    }
  }
  // Must be taken before current_ is overwritten. With 60000 ms: A at 0 and B at 1000 are said, A
  // at 2000 is not, A again at 3000 is.
  const bool again = how == current_;
  current_ = how;
  if (said_ == how) return false;
  // Said a short while ago: only a failure that stays is said again.
  if (told_.count(how) && !again) return false;
  said_ = how;
  told_[how] = now;
  return true;
}

bool FailureNotice::Worked() {
  std::lock_guard<std::mutex> guard(lock_);
  current_.clear();
  if (said_.empty()) return false;
  // told_ is kept, so a quick relapse stays quiet at first.
  said_.clear();
  return true;
}

std::string FailureNotice::Current() {
  std::lock_guard<std::mutex> guard(lock_);
  return current_;
}

void FailureNotice::SetQuietTime(int64_t quiet_ms) {
  std::lock_guard<std::mutex> guard(lock_);
  quiet_ms_ = quiet_ms;
}
