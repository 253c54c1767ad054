// The day log, the spool files and their application to CurrentOperations
// on PostgreSQL.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "db_fixture.h"
#include "frame/service_hooks.h"
#include "services/TavrelVostan/db_poller.h"
#include "services/TavrelVostan/operations_spool.h"

namespace {

namespace fs = std::filesystem;
using korda::test::ReadFile;
using korda::test::WriteFile;

// Gathers the regular files at every depth below the folder, in no particular order. A missing
// folder gives an empty list, so "nothing spooled" and "never created" look alike to the tests.
// The paths are relative to the working directory.
std::vector<fs::path> SpoolFiles(const std::string& folder) {
  std::vector<fs::path> files;
  std::error_code ignored;
  if (!fs::exists(folder, ignored)) return files;
  for (auto it = fs::recursive_directory_iterator(folder, ignored); it != fs::recursive_directory_iterator(); ++it)
    if (it->is_regular_file()) files.push_back(it->path());
  return files;
}

// Accepts both kinds of slash. Without one, find_last_of gives npos, npos + 1 wraps to 0, and the
// whole string comes back.
std::string Base(const std::string& path) { return path.substr(path.find_last_of("\\/") + 1); }

// Gives each test two heartbeat rows and a trigger that copies every updated row into the table
// applied. The row itself keeps one time only, so the count in applied shows how many spool files
// reached the database. The trigger fires after an UPDATE alone: the two seed inserts are not
// counted, nor is an update that matches no row.
class SpoolTest : public ProductDbTest {
 protected:
  void SetUp() override {
    ProductDbTest::SetUp();
    // Every update of a heartbeat row is counted, to show none is lost.
    Sql("INSERT INTO \"CurrentOperations\" VALUES ('getLayers', NULL, NULL), ('getGeoObjects', NULL, NULL);"
        "CREATE TABLE applied (operation text, received timestamp(3));"
        "CREATE FUNCTION count_applied() RETURNS trigger AS $$ BEGIN "
        "INSERT INTO applied VALUES (NEW.\"Operation\", NEW.\"ReceiveTimeUTC\"); RETURN NEW; END $$ LANGUAGE plpgsql;"
        "CREATE TRIGGER counted AFTER UPDATE ON \"CurrentOperations\" FOR EACH ROW EXECUTE FUNCTION count_applied();");
    // A fatal failure here makes gtest skip the test body, while TearDown still runs.
    ASSERT_EQ(conn_.Connect(Settings.KDSERVER, Settings.KDDATABASE, Settings.AUTHUSERNAME, Settings.AUTHUSERPASSWORD,
                            Settings.KDPORT, Settings.TYPE),
              0);
  }
  void TearDown() override {
    conn_.Disconnect();
    ProductDbTest::TearDown();
  }
  // Returns the server's text with its line end. Trailing zeros of the fraction are gone:
  // 12:00:00.000 reads as 12:00:00, while 00:00:00.001 stays whole.
  std::string Received(const std::string& operation) {
    return Sql("SELECT \"ReceiveTimeUTC\" FROM \"CurrentOperations\" WHERE \"Operation\" = '" + operation + "';");
  }
  OdbcConnection conn_;
};

TEST_F(SpoolTest, DayLogLineAndOneRecordPerRequest) {
  WriteDayLogAndSpool("getLayers");
  std::vector<fs::path> logs;
  for (const fs::path& p : SpoolFiles("log")) logs.push_back(p);
  // Fatal, because logs[0] is read next.
  ASSERT_EQ(logs.size(), 1u);
  std::string folder = logs[0].parent_path().string();
  EXPECT_TRUE(std::regex_match(folder, std::regex(R"(log/\d{4}/\d{2}/\d{2})"))) << folder;
  EXPECT_EQ(logs[0].filename(), "day.log");
  std::string line = ReadFile(logs[0].string());
  // The whole file must be one line such as "17.06.2019 14:08:44.123   Method: (getLayers)" with
  // CR LF at its end.
  EXPECT_TRUE(std::regex_match(line, std::regex(R"(\d{2}\.\d{2}\.\d{4} \d{2}:\d{2}:\d{2}\.\d{3}   Method: \(getLayers\)\r\n)")))
      << line;
  std::vector<fs::path> spool = SpoolFiles("todb");
  ASSERT_EQ(spool.size(), 1u);
  // The 17 digits are day, month, year, hour, minute, second and millisecond: 30062019235959999 is
  // 30 June 2019, 23:59:59.999. The number after the underscore tells apart requests of the same
  // millisecond.
  EXPECT_TRUE(std::regex_match(spool[0].filename().string(), std::regex(R"(\d{17}_\d{1,4}\.xtb)")))
      << spool[0].filename();
  // The record puts the year first, unlike the file name and the day log, and has no line end.
  EXPECT_TRUE(std::regex_match(ReadFile(spool[0].string()),
                               std::regex(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3}<==>getLayers)")));
  // A null name makes the folders only.
  WriteDayLogAndSpool(nullptr);
  EXPECT_EQ(SpoolFiles("todb").size(), 1u);
}

// Many requests in the same milliseconds: one file each, all applied, and
// the row ends with the newest request time.
TEST_F(SpoolTest, ConcurrentRequestsLeaveOneFileEachAndAllAreApplied) {
  // Constants known at compile time, so the lambda below can read kRequests without capturing it.
  // Together they make 8 * 1000 = 8000 requests.
  const int kThreads = 8, kRequests = 1000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([] {
      for (int i = 0; i < kRequests; ++i) WriteDayLogAndSpool("getLayers");
    });
  for (std::thread& t : threads) t.join();
  std::vector<fs::path> files = SpoolFiles("todb");
  ASSERT_EQ(files.size(), static_cast<size_t>(kThreads * kRequests));
  std::string newest;
  for (const fs::path& f : files) {
    std::string record = ReadFile(f.string());
    // Two requests that got the same name could end up in one file; the separator would then be
    // found at two places.
    ASSERT_EQ(record.find("<==>"), record.rfind("<==>")) << "two records in " << f;
    // The time fills the first 23 characters: 10 for the date, a space, 12 for the time of day.
    // With a fixed width and the year first, the greatest string is the latest time.
    newest = std::max(newest, record.substr(0, 23));
  }
  size_t lines = 0;
  // Summed over all logs, since a run across midnight writes into two day folders.
  for (const fs::path& p : SpoolFiles("log"))
    for (char c : ReadFile(p.string())) lines += c == '\n';
  EXPECT_EQ(lines, static_cast<size_t>(kThreads * kRequests)) << "day-log lines lost or mixed";

  // A single pass has to take all 8000 files.
  EXPECT_EQ(ScanSpoolFolder(&conn_), 0);
  EXPECT_TRUE(SpoolFiles("todb").empty());
  EXPECT_EQ(Sql("SELECT count(*) FROM applied;"), std::to_string(kThreads * kRequests) + "\n");
  // Compared as times: the server drops trailing zeros of the fraction.
  EXPECT_EQ(Sql("SELECT \"ReceiveTimeUTC\" = timestamp '" + newest +
                "' FROM \"CurrentOperations\" WHERE \"Operation\" = 'getLayers';"),
            "t\n")
      << Received("getLayers") << " against " << newest;
}

TEST_F(SpoolTest, RequestsAndTheSpoolThreadAtOnceLoseNothing) {
  std::atomic<bool> done{false};
  // Until the join, conn_ is used by this thread alone; the writers touch only files.
  std::thread scanner([&] {
    while (!done) ScanSpoolFolder(&conn_);
    // A pass may have listed the folder before the last files were written. This one starts after
    // done was seen, when all writers have ended, so it finds whatever is left.
    ScanSpoolFolder(&conn_);
  });
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([] {
      // 4 threads of 300 requests make 1200, half for each operation. A file taken before its
      // record was whole would be missing from the count.
      for (int i = 0; i < 300; ++i) WriteDayLogAndSpool(i % 2 ? "getLayers" : "getGeoObjects");
    });
  for (std::thread& t : threads) t.join();
  // Set only after the writers are joined; earlier, the scanner's last pass could miss files.
  done = true;
  scanner.join();
  EXPECT_TRUE(SpoolFiles("todb").empty());
  EXPECT_EQ(Sql("SELECT count(*) FROM applied;"), "1200\n") << "a file was deleted without being applied";
}

// Files written by hand: what is applied, deleted, kept or left alone.
TEST_F(SpoolTest, FilesThatHoldNothingAFailedUpdateAndTheOrderOfApplying) {
  fs::create_directories("todb/sub");
  WriteFile("todb/30062019235959999_1.xtb", "2019-06-30 23:59:59.999<==>getLayers");
  WriteFile("todb/01072019000000001_2.xtb", "2019-07-01 00:00:00.001<==>getLayers");
  WriteFile("todb/sub/15062019120000000_3.xtb", "2019-06-15 12:00:00.000<==>getGeoObjects");
  // Without a separator there is nothing to apply; the file is still deleted by the good pass
  // below.
  WriteFile("todb/01012019000000000_4.xtb", "no separator");
  WriteFile("todb/01012019000000000_5.xtb", " !'()<==>getLayers");  // the time is empty after cleaning
  // The update matches no row, yet the file goes and no row is added.
  WriteFile("todb/01012019000000000_6.xtb", "2019-01-01 00:00:00.000<==>noSuchOperation");
  WriteFile("todb/note.txt", "2019-01-01 00:00:00.000<==>getLayers");
  // A day of an earlier month sorts first although its name is greater.
  std::vector<std::string> order = ListSpoolFiles();
  // Seven files less note.txt; the one in the subfolder counts.
  ASSERT_EQ(order.size(), 6u);
  EXPECT_EQ(Base(order[0]), "01012019000000000_4.xtb");
  // The three files of 1 January fill places 0 to 2. Sorted by plain name, 01072019 would come
  // next, before 15062019 and 30062019; sorted by date it is last.
  EXPECT_EQ(Base(order[3]), "15062019120000000_3.xtb");
  EXPECT_EQ(Base(order[4]), "30062019235959999_1.xtb");
  EXPECT_EQ(Base(order[5]), "01072019000000001_2.xtb");

  // The table away for a pass: the select fails, the files stay.
  Sql("ALTER TABLE \"CurrentOperations\" RENAME TO \"OperationsAway\";");
  EXPECT_EQ(ScanSpoolFolder(&conn_), -1);
  EXPECT_TRUE(fs::exists("todb/01072019000000001_2.xtb"));
  EXPECT_TRUE(fs::exists("todb/sub/15062019120000000_3.xtb"));
  Sql("ALTER TABLE \"OperationsAway\" RENAME TO \"CurrentOperations\";");
  conn_.Disconnect();
  ASSERT_EQ(conn_.Connect(Settings.KDSERVER, Settings.KDDATABASE, Settings.AUTHUSERNAME, Settings.AUTHUSERPASSWORD,
                          Settings.KDPORT, Settings.TYPE),
            0);
  // Files that hold nothing usable do not make the pass fail.
  EXPECT_EQ(ScanSpoolFolder(&conn_), 0);
  std::vector<fs::path> left = SpoolFiles("todb");
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].filename(), "note.txt") << "a file of another ending is left alone";
  EXPECT_EQ(Received("getLayers"), "2019-07-01 00:00:00.001\n") << "the newest request time, not the last listed";
  EXPECT_EQ(Received("getGeoObjects"), "2019-06-15 12:00:00\n") << "a file of a subfolder is applied";
  EXPECT_EQ(Sql("SELECT count(*) FROM \"CurrentOperations\";"), "2\n") << "no row is ever inserted";
}

// The spool thread itself: files wait while the database refuses the role
// and are applied once it is back, also with the host given by name.
TEST_F(SpoolTest, TheSpoolThreadWaitsForTheDatabaseAndThenAppliesEverything) {
  conn_.Disconnect();
  // NOLOGIN refuses new logins only; a session already open would go on.
  db_->Admin("ALTER ROLE " + db_->name() + " NOLOGIN;");
  for (int i = 0; i < 5; ++i) WriteDayLogAndSpool("getLayers");
  // Cleared before the thread starts, because a set flag ends it.
  StopFlag = 0;
  HANDLE thread = CreateThread(nullptr, 0, SpoolThread, nullptr, 0, nullptr);
  ASSERT_NE(thread, nullptr);
  std::this_thread::sleep_for(std::chrono::milliseconds(3000));  // a few passes without a connection
  EXPECT_EQ(SpoolFiles("todb").size(), 5u);
  db_->Admin("ALTER ROLE " + db_->name() + " LOGIN;");
  EXPECT_TRUE(korda::test::WaitFor([&] { return SpoolFiles("todb").empty(); }, std::chrono::seconds(60)));
  // Read as soon as the folder is empty, so each update must be committed before its file is
  // deleted.
  EXPECT_EQ(Sql("SELECT count(*) FROM applied;"), "5\n");
  StopFlag = 1;
  EXPECT_EQ(WaitForSingleObject(thread, 30000), WAIT_OBJECT_0);
  // Starts as 1, so that a call that stores nothing is not taken for exit code 0.
  DWORD code = 1;
  GetExitCodeThread(thread, &code);
  EXPECT_EQ(code, 0u);
  CloseHandle(thread);
  StopFlag = 0;

  // The database host given by name is probed and reached as well.
  Copy(Settings.KDSERVER, "localhost");
  WriteDayLogAndSpool("getLayers");
  thread = CreateThread(nullptr, 0, SpoolThread, nullptr, 0, nullptr);
  ASSERT_NE(thread, nullptr);
  EXPECT_TRUE(korda::test::WaitFor([&] { return SpoolFiles("todb").empty(); }, std::chrono::seconds(60)));
  // The table still holds the five rows from above, and this request adds the sixth.
  EXPECT_EQ(Sql("SELECT count(*) FROM applied;"), "6\n");
  StopFlag = 1;
  EXPECT_EQ(WaitForSingleObject(thread, 30000), WAIT_OBJECT_0);
  CloseHandle(thread);
  StopFlag = 0;
}

// Nothing listens on the database's port: the spool thread's probe fails
// once a second, which is said once as a failed connect; and once that it
// connects again when the port is the right one.
TEST_F(SpoolTest, ADatabaseWhosePortIsClosedIsSaidOnce) {
  SayProductDatabase(conn_, true);  // whatever an earlier test left is ended
  conn_.Disconnect();
  const uint16_t right = Settings.KDPORT;
  korda::test::RefusingPort closed;
  Settings.KDPORT = static_cast<uint16_t>(closed.port());
  const std::string at = std::string(Settings.KDSERVER) + ":" + std::to_string(closed.port());
  WriteDayLogAndSpool("getLayers");
  // Starts after the call that ends an earlier failure, so its output is not counted, and spans
  // both runs of the thread.
  testing::internal::CaptureStdout();
  StopFlag = 0;
  HANDLE thread = CreateThread(nullptr, 0, SpoolThread, nullptr, 0, nullptr);
  ASSERT_NE(thread, nullptr);
  std::this_thread::sleep_for(std::chrono::milliseconds(4000));  // some passes, each a probe
  StopFlag = 1;
  EXPECT_EQ(WaitForSingleObject(thread, 30000), WAIT_OBJECT_0);
  CloseHandle(thread);
  EXPECT_EQ(SpoolFiles("todb").size(), 1u);

  // Changed while no spool thread runs, so none reads the port as it is written.
  Settings.KDPORT = right;
  StopFlag = 0;
  // A new thread reports the end of a failure the first one reported: what was said has to outlive
  // the thread.
  thread = CreateThread(nullptr, 0, SpoolThread, nullptr, 0, nullptr);
  ASSERT_NE(thread, nullptr);
  EXPECT_TRUE(korda::test::WaitFor([&] { return SpoolFiles("todb").empty(); }, std::chrono::seconds(60)));
  StopFlag = 1;
  EXPECT_EQ(WaitForSingleObject(thread, 30000), WAIT_OBJECT_0);
  CloseHandle(thread);
  StopFlag = 0;
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string peer = "database '" + std::string(Settings.KDDATABASE) + "' at ";
  EXPECT_EQ(korda::test::Count(out, peer + at + ": connect failed: " + at + " does not answer\n"), 1u) << out;
  // Also rules out a second failure line with another reason.
  EXPECT_EQ(korda::test::Count(out, "connect failed"), 1u) << out;
  EXPECT_EQ(korda::test::Count(out, " connects again\n"), 1u) << out;
  EXPECT_LT(out.find("connect failed"), out.find(" connects again")) << out;
  EXPECT_EQ(Sql("SELECT count(*) FROM applied;"), "1\n");
}

TEST(SpoolCleaning, TheTwoSets) {
  // Outer blanks and the line end go, while the space between date and time stays.
  EXPECT_EQ(CleanSpoolTime(" 2019-06-17 14:08:44.123\r\n"), "2019-06-17 14:08:44.123");
  EXPECT_EQ(CleanSpoolTime("!'\"/%^*()+?&;=2019"), "2019");
  // Hyphen and dot are dropped here but kept in a time, which needs them.
  EXPECT_EQ(CleanSpoolOperation(" get-La.yers,:;\r"), "getLayers");
  EXPECT_EQ(CleanSpoolOperation("a b"), "a b");
}

}  // namespace
