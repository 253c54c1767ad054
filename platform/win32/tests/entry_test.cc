// The main shim: argv widened for wmain, SIGPIPE ignored, the database's
// client encoding, exit codes as Linux reports them, and a clean exit while
// layer threads still run.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "testsupport.h"

namespace {

using korda::test::RunProgram;
using namespace std::chrono_literals;

// The first argument picks what the helper does; the limit of 20 seconds keeps a hung helper from
// blocking the test.
korda::test::ProcessResult RunHelper(const std::vector<std::string>& args,
                                     const std::vector<std::string>& env = {}) {
  return RunProgram(KORDA_ENTRY_HELPER, args, ".", 20s, env);
}

TEST(Entry, WidensArgumentsForWmain) {
  // The helper compares its command without regard to case, so "ARGS" works. It returns argc, the
  // program name plus four arguments, hence 5.
  auto result = RunHelper({"ARGS", "/install", "\xD0\x96", "a b"});
  EXPECT_EQ(result.exit_status, 5);
  EXPECT_EQ(result.out, "002F 0069 006E 0073 0074 0061 006C 006C \n0416 \n0061 0020 0062 \n");
}

TEST(Entry, BytesThatAreNotUtf8ArriveAsWindows1251) {
  // 0xC6 opens a two-byte UTF-8 sequence but nothing follows it, so the byte is read as
  // windows-1251, where it is U+0416.
  auto result = RunHelper({"args", "\xC6"});
  EXPECT_EQ(result.out, "0416 \n");
}

TEST(Entry, IgnoresSigpipe) { EXPECT_EQ(RunHelper({"sigpipe"}).out, "ignored\n"); }

// The ANSI code page's (windows-1251) unless the user set one.
TEST(Entry, ClientEncodingIsTheAnsiCodePageUnlessSet) {
  const char* inherited = std::getenv("PGCLIENTENCODING");
  std::string kept = inherited ? inherited : "";
  // Cleared so that a value from the surrounding environment cannot decide the "unset" case.
  unsetenv("PGCLIENTENCODING");
  struct Case {
    std::vector<std::string> env;
    const char* seen;
  } cases[] = {
      {{}, "WIN1251\n"},
      {{"PGCLIENTENCODING="}, "WIN1251\n"},
      {{"PGCLIENTENCODING=UTF8"}, "UTF8\n"},
      {{"PGCLIENTENCODING=latin1"}, "latin1\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.env.empty() ? "unset" : c.env[0]);
    EXPECT_EQ(RunHelper({"encoding"}, c.env).out, c.seen);
  }
  if (!kept.empty()) setenv("PGCLIENTENCODING", kept.c_str(), 1);
}

// An exit status keeps only the low eight bits: -100 + 256 = 156.
TEST(Entry, NegativeResultsArriveModulo256) { EXPECT_EQ(RunHelper({"exitcode"}).exit_status, 156); }

TEST(Entry, ProcessEndsCleanlyWhileLayerThreadsRun) {
  // Repeated because a clash between static destructors and the eight busy threads would depend on
  // timing.
  for (int i = 0; i < 10; ++i) {
    SCOPED_TRACE(i);
    auto result = RunHelper({"exit-with-threads"});
    EXPECT_EQ(result.signal, 0) << result.err;
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_FALSE(result.timed_out);
  }
}

}  // namespace
