#include "frame/failure_notice.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

int64_t now_ms = 0;
int64_t TestClock() { return now_ms; }

// One pass: a failure's key, or "" for a pass that worked.
struct Pass {
  std::string failure;
  int64_t at_ms;
};

// The passes whose line is printed, as "F:<key>" or "W".
std::vector<std::string> Said(const std::vector<Pass>& passes) {
  FailureNotice notice(60000, TestClock);
  std::vector<std::string> said;
  for (const Pass& pass : passes) {
    now_ms = pass.at_ms;
    if (pass.failure.empty()) {
      if (notice.Worked()) said.push_back("W");
    } else if (notice.Failed(pass.failure)) {
      said.push_back("F:" + pass.failure);
    }
  }
  return said;
}

// Passes every second from 0: pattern repeated over seconds seconds.
std::vector<Pass> EverySecond(const std::vector<std::string>& pattern, int seconds) {
  std::vector<Pass> passes;
  for (int i = 0; i < seconds; ++i) passes.push_back({pattern[i % pattern.size()], i * 1000LL});
  return passes;
}

TEST(FailureNotice, SaysEachStateOnceAndAlternationsAFewTimesAMinute) {
  struct Case {
    const char* name;
    std::vector<Pass> passes;
    std::vector<std::string> said;
  };
  const std::vector<Case> cases = {
      {"nothing fails", EverySecond({""}, 120), {}},
      {"a failure that stays", EverySecond({"A"}, 120), {"F:A"}},
      {"fails, then works for good", {{"A", 0}, {"A", 1000}, {"", 2000}, {"", 3000}}, {"F:A", "W"}},
      {"another way of failing",
       {{"A", 0}, {"A", 1000}, {"B", 2000}, {"B", 3000}, {"", 4000}},
       {"F:A", "F:B", "W"}},
      // Two minutes of passes: the quiet period of a minute lets each line
      // come back once a minute.
      {"two failures alternating", EverySecond({"A", "B"}, 120), {"F:A", "F:B", "F:A", "F:B"}},
      {"failing and working alternating", EverySecond({"A", ""}, 120), {"F:A", "W", "F:A", "W"}},
      // Back soon after it ended and staying: said at its second pass.
      {"comes back and stays",
       {{"A", 0}, {"", 1000}, {"A", 2000}, {"A", 3000}, {"A", 4000}},
       {"F:A", "W", "F:A"}},
      {"comes back after the quiet period", {{"A", 0}, {"", 1000}, {"A", 70000}}, {"F:A", "W", "F:A"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Said(c.passes), c.said);
  }
}

// A quiet period set later holds from then on, for the ways said before too.
TEST(FailureNotice, QuietTimeSetLaterHoldsFromThenOn) {
  FailureNotice notice(60000, TestClock);
  now_ms = 0;
  EXPECT_TRUE(notice.Failed("A"));
  now_ms = 1000;
  EXPECT_TRUE(notice.Worked());
  now_ms = 2000;
  EXPECT_FALSE(notice.Failed("A"));  // said a second ago
  EXPECT_FALSE(notice.Worked());
  notice.SetQuietTime(0);
  now_ms = 3000;
  EXPECT_TRUE(notice.Failed("A"));
  EXPECT_TRUE(notice.Worked());
  notice.SetQuietTime(60000);
  now_ms = 4000;
  EXPECT_FALSE(notice.Failed("A"));
}

}  // namespace
