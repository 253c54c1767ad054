// The stop path: a signal runs the program's Stop in thread context, and the
// process ends with status 1 without running static destructors.
#include <gtest/gtest.h>

#include <chrono>

#include "testsupport.h"

TEST(StopHandlerTest, SignalRunsStopFlushesAndExitsWithOne) {
  for (const char* sig : {"TERM", "INT"}) {
    SCOPED_TRACE(sig);
    korda::test::TempDir dir;
    korda::test::ProcessResult r =
        korda::test::RunProgram(KORDA_STOP_PROBE, {sig}, dir.path(), std::chrono::seconds(20));
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.out, "Quit of program is successfull!\n");  // flushed, and no destructor ran
  }
}
