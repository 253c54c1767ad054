// When to tell the console that talking to a peer fails: once when it
// starts failing, once for each other way of failing, once when it works
// again, and nothing more while it keeps failing the same way. A way of
// failing said within the last quiet period is not said again at once when
// it comes back: passes that alternate between two failures, or between
// failing and working, give a few lines in that period, not one a pass. A
// failure that comes back so and then stays is said at its second pass in
// a row. The caller prints the lines; an object may be shared by threads
// (one that threads still use at exit is best never destroyed).
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

class FailureNotice {
 public:
  // Milliseconds since any fixed moment; the steady clock unless given.
  typedef int64_t (*Clock)();
  explicit FailureNotice(int64_t quiet_ms = 60000, Clock clock = nullptr);

  // A pass failed; how is a short key of the way (a reason's code, not a
  // text that changes with every attempt). True: print the failure's line.
  bool Failed(const std::string& how);
  // A pass worked. True: print the line that the peer works again.
  bool Worked();
  // The way of the current failure, empty while it works.
  std::string Current();
  // From now on, the quiet period in milliseconds (0: every change is said).
  void SetQuietTime(int64_t quiet_ms);

 private:
  int64_t Now() const;

  std::mutex lock_;
  int64_t quiet_ms_;
  const Clock clock_;
  std::string current_;                  // the last pass's failure, "" worked
  std::string said_;                     // the failure the console shows, "" none
  std::map<std::string, int64_t> told_;  // when each way was last said
};
