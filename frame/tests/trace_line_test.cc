/*
 * Checks the printed form of trace lines by capturing standard output and matching it against
 * regular expressions. The cases cover the time prefix, the debug level rule, lines printed by
 * several threads at once, and the printer that turns ODBC diagnostics into trace lines. They
 * share one lock, defined here and initialised before the first case runs, because the print path
 * enters it for each line.
 */
#include "frame/trace_line.h"

#include <gtest/gtest.h>

#include <ctime>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "frame/odbc_connection.h"
#include "frame/service_hooks.h"

// The trace code uses this lock by name, so the test program defines it at global scope; inside
// the unnamed namespace below it would be a different object.
CRITICAL_SECTION TraceLock;

namespace {

class TraceLineTest : public testing::Test {
 protected:
  // Runs once, before the first case of the suite: a critical section must be initialised before a
  // thread enters it.
  static void SetUpTestSuite() { InitializeCriticalSectionAndSpinCount(&TraceLock, 1000); }
};

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string UtcDate(std::time_t t) {
  struct tm parts = {};
  gmtime_r(&t, &parts);
  char text[16];
  std::strftime(text, sizeof text, "%d.%m.%Y", &parts);
  return text;
}

TEST_F(TraceLineTest, PrefixIsUtcTimeWithMillisecondsThenTwoBlanksAndTheTag) {
  // The clock is read on both sides of the call because midnight UTC may pass in between; the
  // printed date then has to match one of the two.
  std::time_t before = std::time(nullptr);
  testing::internal::CaptureStdout();
  TraceLine(1, "Main: ", "Not connect with Server MCHS [%s:%d]!\n", "db.local", 3050);
  std::string out = testing::internal::GetCapturedStdout();
  std::time_t after = std::time(nullptr);

  std::smatch m;
  ASSERT_TRUE(std::regex_match(out, m,
                               std::regex(R"((\d\d\.\d\d\.\d{4}) \d\d:\d\d:\d\d\.\d{3}  Main:  Not connect with )"
                                          R"(Server MCHS \[db\.local:3050\]!\n)")))
      << out;
  EXPECT_TRUE(m[1] == UtcDate(before) || m[1] == UtcDate(after)) << m[1];
}

TEST_F(TraceLineTest, DebugLevelDecidesUnlessThePartPrintsAlways) {
  struct Case {
    int level;
    bool always;
    bool printed;
  } cases[] = {{0, false, false}, {-1, false, false}, {1, false, true}, {5, false, true},
               {0, true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "level " << c.level << (c.always ? " always" : ""));
    testing::internal::CaptureStdout();
    if (c.always)
      TraceAlways("Service: ", "OK!\n");
    else
      TraceLine(c.level, "Service: ", "OK!\n");
    std::string out = testing::internal::GetCapturedStdout();
    // The tag's own blank and the one the format adds make two blanks before "OK!".
    EXPECT_EQ(c.printed, out.find("  Service:  OK!\n") != std::string::npos) << out;
  }
}

TEST_F(TraceLineTest, LinesOfManyThreadsNeverMix) {
  testing::internal::CaptureStdout();
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; t++)
    threads.emplace_back([t] {
      for (int i = 0; i < 200; i++) TraceLine(1, "Work: ", "thread %d line %d of a longer message\n", t, i);
    });
  for (std::thread& thread : threads) thread.join();
  std::vector<std::string> lines = Lines(testing::internal::GetCapturedStdout());
  // 8 threads with 200 lines each give 1600 lines. The count alone could hold for mixed text, so
  // each line must also match the whole pattern.
  ASSERT_EQ(8u * 200u, lines.size());
  std::regex whole(R"(\d\d\.\d\d\.\d{4} \d\d:\d\d:\d\d\.\d{3}  Work:  thread \d line \d+ of a longer message)");
  for (const std::string& line : lines) ASSERT_TRUE(std::regex_match(line, whole)) << line;
}

TEST_F(TraceLineTest, DatabaseDiagnosticsBecomeTaggedTraceLines) {
  SetOdbcDiagnosticsPrinter(TraceOdbcDiagnostics);
  OdbcConnection db;
  testing::internal::CaptureStdout();
  ASSERT_EQ(-1, db.DriverConnect("DRIVER={No Such Driver Here};SERVER=127.0.0.1"));
  db.PrintDiagnostics("DriverConnect", db.dbc, SQL_HANDLE_DBC);
  std::string out = testing::internal::GetCapturedStdout();
  // Taken out again before the checks, so that later cases do not print through it.
  SetOdbcDiagnosticsPrinter(nullptr);

  std::vector<std::string> lines = Lines(out);
  // The heading gives three lines and a record at least one; the indexes 0 to 3 below rely on this
  // check stopping the case first.
  ASSERT_GE(lines.size(), 4u) << out;
  // The heading's own line feeds stay: an empty message line, the heading, a
  // blank line, then one record per line.
  std::string prefix = R"(\d\d\.\d\d\.\d{4} \d\d:\d\d:\d\d\.\d{3}  )";
  EXPECT_TRUE(std::regex_match(lines[0], std::regex(prefix + "database:  "))) << lines[0];
  EXPECT_EQ("The driver reported the following diagnostics whilst running DriverConnect", lines[1]);
  EXPECT_EQ("", lines[2]);
  EXPECT_TRUE(std::regex_match(lines[3], std::regex(prefix + R"(database  [0-9A-Z]{5}:1:-?\d+:\[unixODBC\].+)"))) << lines[3];
}

}  // namespace
