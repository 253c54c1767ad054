// ProcessRadiationFile against the queue stand-in: the queued texts, the
// alarm inputs, the archive copy and the file's result.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <ctime>
#include <string>
#include <vector>

#include "frame/service_hooks.h"
#include "platform/win32/tests/mq_test_util.h"
#include "services/KDRadiation/radiation_file.h"
#include "services/KDRadiation/radiation_put_coord.h"
#include "services/KDRadiation/request_queue.h"
#include "services/KDRadiation/settings.h"
#include "tests/support/testsupport.h"

namespace {

const char kHead[] =
    "\\BEGIN_HEADER\r\n\\END_HEADER\r\n\\BEGIN_LOCALITY\r\n"
    "\\FIELD_LIST LOCALITY_CODE, LOCALITY_NAME, LONGITUDE, LATITUDE, HEIGHT_ABOVE_SEA\r\n";
const char kMiddle[] =
    "\\END_LOCALITY\r\n\\BEGIN_RADIOLOGICAL\r\n\\FIELD_LIST LOCALITY_CODE, VALUE, BEGIN, END, REMARKS\r\n"
    "\\BEGIN_DEFAULT\r\n\\SAMPLE_TYPE A5;\r\n\\NUCLIDE T-GAMMA;\r\n\\UNIT USV/H;\r\n\\END_DEFAULT\r\n";
const char kTail[] = "\\END_RADIOLOGICAL\r\n";

std::string File(const std::string& localities, const std::string& measurements) {
  return kHead + localities + kMiddle + measurements + kTail;
}

bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

class ProcessFileTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { InitializeCriticalSection(&TraceLock); }
  void SetUp() override {
    old_cwd_ = getcwd(nullptr, 0);
    ASSERT_EQ(chdir(work_.path().c_str()), 0);
    setenv("KORDA_WINPORT_ROOT", root_.path().c_str(), 1);
    setenv("TZ", "UTC", 1);
    tzset();
    Settings.Level1 = 25;
    Settings.Level2 = 50;
    Settings.Gmt = 0;
    Settings.Debug = 0;
    static int n = 0;
    queue_ = "kdr_file_" + std::to_string(getpid()) + "_" + std::to_string(n++);
    FormQueuePath(queue_.c_str(), RequestQueuePath);
    FormQueuePath((queue_ + "_logs").c_str(), LogsQueuePath);
    FormQueuePath((queue_ + "_url").c_str(), UrlQueuePath);
    ASSERT_EQ(CreateQueues(), 0);
  }
  void TearDown() override {
    CloseQueues();
    unsetenv("KORDA_WINPORT_FAULTS");
    ASSERT_EQ(chdir(old_cwd_), 0);
    std::free(old_cwd_);
  }

  int Process(const std::string& content, const char* root = "archive", const std::string& name = "data.txt") {
    korda::test::WriteFile(work_.File(name), content);
    return ProcessRadiationFile(name.c_str(), root);
  }

  // Every queued text, taken off the queue.
  std::vector<std::string> Queued() {
    std::vector<std::string> out;
    QUEUEHANDLE queue = nullptr;
    if (MQOpenQueue(RequestQueueFormat, MQ_RECEIVE_ACCESS, MQ_DENY_NONE, &queue) != 0) return out;
    for (;;) {
      auto taken = korda::test::mq::Take(queue, MQ_ACTION_RECEIVE, nullptr, 64 * 1024, 255);
      if (taken.hr != MQ_OK) break;
      EXPECT_EQ(taken.label, L"RAD");
      out.push_back(taken.body);
    }
    MQCloseQueue(queue);
    return out;
  }

  korda::test::TempDir root_, work_;
  char* old_cwd_ = nullptr;
  std::string queue_;
};

std::string Line(const std::string& text, const std::string& start) {
  size_t at = text.find(start);
  if (at == std::string::npos) return "";
  return text.substr(at, text.find("\r\n", at) - at);
}

TEST_F(ProcessFileTest, MainRoadFileQueuesEveryMeasurementAndIsArchived) {
  const std::string content =
      korda::test::ReadFile(std::string(std::getenv("KORDA_SOURCE_DIR")) +
                            "/services/KDRadiation/tests/data/main_road.txt");
  EXPECT_EQ(Process(content, "archive", "main_road.txt"), 1);
  std::vector<std::string> texts = Queued();
  ASSERT_EQ(texts.size(), 3u);
  EXPECT_EQ(Line(texts[0], "<ObjectID>"), "<ObjectID>RU0001</ObjectID>");
  EXPECT_EQ(Line(texts[0], "<Coord "),
            "<Coord time=\"2016-03-01T22:30:00Z\" lon=\"37.500000\" lat=\"55.750000\" alt=\"150.000000\" "
            "speed=\"12.0\" dir=\"0\" valid=\"1\"/>");
  EXPECT_EQ(Line(texts[0], "<AnalogI"), "<AnalogI num=\"1\" val = \"12.5000000\"/>");
  EXPECT_EQ(Line(texts[0], "<DigI"), "");
  EXPECT_EQ(Line(texts[1], "<Coord "),
            "<Coord time=\"2016-03-01T23:30:00Z\" lon=\"37.500000\" lat=\"55.750000\" alt=\"150.000000\" "
            "speed=\"37.0\" dir=\"0\" valid=\"1\"/>");
  EXPECT_EQ(Line(texts[1], "<DigI"), "<DigI inpnum=\"1\"/>");
  EXPECT_EQ(Line(texts[2], "<ObjectID>"), "<ObjectID>RU0002</ObjectID>");
  EXPECT_EQ(Line(texts[2], "<DigI"), "<DigI inpnum=\"2\"/>");
  EXPECT_EQ(Line(texts[2], "<AnalogI"), "<AnalogI num=\"1\" val = \"75.0000000\"/>");
  EXPECT_EQ(korda::test::ReadFile(work_.File("archive/2016/03/01/main_road.txt")), content);

  // Processed again with other content: the archive copy is kept.
  EXPECT_EQ(Process(content + "\\more\r\n", "archive", "main_road.txt"), 1);
  EXPECT_EQ(korda::test::ReadFile(work_.File("archive/2016/03/01/main_road.txt")), content);
}

TEST_F(ProcessFileTest, AlarmInputsFollowTheTwoLevels) {
  const struct {
    const char* value;
    const char* digital;
    const char* speed;
  } cases[] = {{"0.25", "", "25.0"},
               {"0.375", "<DigI inpnum=\"1\"/>", "37.0"},
               {"0.5", "<DigI inpnum=\"2\"/>", "50.0"},
               {"0.75", "<DigI inpnum=\"2\"/>", "75.0"},
               {"0.125", "", "12.0"},
               // Decimal values whose binary product lies just below the integer.
               {"0.29", "<DigI inpnum=\"1\"/>", "29.0"},
               {"0.57", "<DigI inpnum=\"2\"/>", "57.0"},
               {"1.15", "<DigI inpnum=\"2\"/>", "115.0"}};
  std::string measurements;
  for (const auto& c : cases) measurements += std::string("RU0001, ") + c.value + ", 2016-03-01T22:30Z, 2016-03-01T23:30Z\r\n";
  EXPECT_EQ(Process(File("RU0001, One, E37.5, N55.75, 150\r\n", measurements)), 1);
  std::vector<std::string> texts = Queued();
  ASSERT_EQ(texts.size(), std::size(cases));
  for (size_t i = 0; i < texts.size(); ++i) {
    EXPECT_EQ(Line(texts[i], "<DigI"), cases[i].digital) << cases[i].value;
    EXPECT_NE(texts[i].find(std::string("speed=\"") + cases[i].speed + "\""), std::string::npos) << cases[i].value;
  }
}

// A level meets the value as written: 0.29 reaches a LEVEL2 of 29, and is
// not above a LEVEL1 of 29.
TEST_F(ProcessFileTest, LevelsMeetTheValueAsWritten) {
  const struct {
    const char* value;
    int level1, level2;
    const char* digital;
  } cases[] = {{"0.29", 25, 29, "<DigI inpnum=\"2\"/>"},
               {"0.29", 29, 50, ""},
               {"0.57", 25, 57, "<DigI inpnum=\"2\"/>"},
               {"1.15", 115, 200, ""},
               {"1.15", 114, 200, "<DigI inpnum=\"1\"/>"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.value) + " " + std::to_string(c.level1) + "/" + std::to_string(c.level2));
    Settings.Level1 = c.level1;
    Settings.Level2 = c.level2;
    EXPECT_EQ(Process(File("RU0001, One, E37.5, N55.75, 150\r\n",
                           std::string("RU0001, ") + c.value + ", 2016-03-01T22:30Z, 2016-03-01T23:30Z\r\n")),
              1);
    std::vector<std::string> texts = Queued();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(Line(texts[0], "<DigI"), c.digital);
  }
}

// The file's time moves by GMT once, minutes too, and the archive folder
// with it; the consumers add nothing (see the queue tests).
TEST_F(ProcessFileTest, GmtShiftMovesTheTimeAndTheArchiveFolder) {
  const struct {
    double gmt;
    const char* begin;
    const char* queued;
    const char* folder;
  } cases[] = {{3, "2016-12-31T22:30Z", "2017-01-01T01:30:00Z", "archive/2017/01/01"},
               {3, "2016-07-01T12:00Z", "2016-07-01T15:00:00Z", "archive/2016/07/01"},
               {-2.5, "2016-03-01T01:15Z", "2016-02-29T22:45:00Z", "archive/2016/02/29"},
               {0, "2016-03-01T22:30Z", "2016-03-01T22:30:00Z", "archive/2016/03/01"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.begin + std::string(" at GMT ") + std::to_string(c.gmt));
    Settings.Gmt = c.gmt;
    EXPECT_EQ(Process(File("RU0001, One, E37.5, N55.75, 150\r\n",
                           std::string("RU0001, 0.1, ") + c.begin + ", 2016-12-31T23:30Z\r\n")),
              1);
    std::vector<std::string> texts = Queued();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_NE(texts[0].find(std::string("time=\"") + c.queued + "\""), std::string::npos) << texts[0];
    EXPECT_TRUE(Exists(work_.File(std::string(c.folder) + "/data.txt")));
  }
}

// RU12 listed before RU123: each takes the measurements of its own code; a
// code that no locality has goes to the first whose code it contains.
TEST_F(ProcessFileTest, MeasurementsGoToTheLocalityOfTheirOwnCode) {
  EXPECT_EQ(Process(File("RU12, Short, E37.5, N55.75, 150\r\nRU123, Long, E38.5, N56.75, 160\r\n",
                         "RU123, 0.4, 2016-03-01T22:30Z, 2016-03-01T23:30Z\r\n"
                         "RU12, 0.2, 2016-03-01T22:30Z, 2016-03-01T23:30Z\r\n"
                         "RU1299, 0.3, 2016-03-01T22:30Z, 2016-03-01T23:30Z\r\n")),
            1);
  std::vector<std::string> texts = Queued();
  ASSERT_EQ(texts.size(), 3u);
  // Queued locality by locality, in file order.
  const struct {
    const char* object;
    const char* value;
  } expected[] = {{"RU12", "20.0000000"}, {"RU12", "30.0000000"}, {"RU123", "40.0000000"}};
  for (size_t i = 0; i < texts.size(); ++i) {
    EXPECT_EQ(Line(texts[i], "<ObjectID>"), std::string("<ObjectID>") + expected[i].object + "</ObjectID>");
    EXPECT_EQ(Line(texts[i], "<AnalogI"), std::string("<AnalogI num=\"1\" val = \"") + expected[i].value + "\"/>");
  }
}

TEST_F(ProcessFileTest, ResultsOfFilesThatGiveLittleOrFail) {
  // No localities: nothing queued, nothing archived (kept as unusable,
  // see below).
  EXPECT_EQ(Process(File("", "RU0001, 0.1, 2016-03-01T22:30Z, 2016-03-01T23:30Z\r\n")), 0);
  EXPECT_FALSE(Exists(work_.File("archive")));
  // A file that cannot be opened stays for another try.
  EXPECT_EQ(ProcessRadiationFile("missing.txt", "archive"), -1);
  EXPECT_EQ(ProcessRadiationFile(nullptr, "archive"), 0);
  EXPECT_TRUE(Queued().empty());

  // One failed send makes the file -1 although the others were queued.
  const std::string two = File("RU0001, One, E37.5, N55.75, 150\r\n",
                               "RU0001, 0.1, 2016-03-01T22:30Z, 2016-03-01T23:30Z\r\n"
                               "RU0001, 0.2, 2016-03-01T23:30Z, 2016-03-02T00:30Z\r\n");
  setenv("KORDA_WINPORT_FAULTS", ("MQSendMessage@" + queue_ + "=0xC00E0027,count=1").c_str(), 1);
  EXPECT_EQ(Process(two), -1);
  unsetenv("KORDA_WINPORT_FAULTS");
  EXPECT_EQ(Queued().size(), 1u);

  // A code with XML characters is written escaped and queued.
  EXPECT_EQ(Process(File("A&B<1, One, E37.5, N55.75, 150\r\n", "A&B<1, 0.1, 2016-03-01T22:30Z, 2016-03-01T23:30Z\r\n")),
            1);
  std::vector<std::string> texts = Queued();
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(Line(texts[0], "<ObjectID>"), "<ObjectID>A&amp;B&lt;1</ObjectID>");
}

// The names in the unusable folder.
std::vector<std::string> Kept(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// Files the reader cannot use give 0, so the caller deletes them on the
// server: their bytes are kept in unusable\ first, with one line naming
// the copy, and nothing is queued or archived.
TEST_F(ProcessFileTest, FilesThatGiveNoMessageAreKeptWhole) {
  const std::string defaults = "\\BEGIN_DEFAULT\r\n\\SAMPLE_TYPE A5;\r\n\\NUCLIDE T-GAMMA;\r\n\\UNIT USV/H;\r\n\\END_DEFAULT\r\n";
  const std::string measurement = "RU0001, 0.1, 2016-03-01T22:30Z, 2016-03-01T23:30Z\r\n";
  const struct {
    const char* what;
    std::string content;
  } cases[] = {
      {"locality columns in another order",
       "\\BEGIN_LOCALITY\r\n\\FIELD_LIST LOCALITY_NAME, LOCALITY_CODE, LONGITUDE, LATITUDE, HEIGHT_ABOVE_SEA\r\n"
       "One, RU0001, E37.5, N55.75, 150\r\n" +
           std::string(kMiddle) + measurement + kTail},
      {"no default block",
       std::string(kHead) + "RU0001, One, E37.5, N55.75, 150\r\n\\END_LOCALITY\r\n\\BEGIN_RADIOLOGICAL\r\n"
                            "\\FIELD_LIST LOCALITY_CODE, VALUE, BEGIN, END, REMARKS\r\n" +
           measurement + kTail},
      {"coordinates per measurement",
       std::string(kHead) + "\\END_LOCALITY\r\n\\BEGIN_RADIOLOGICAL\r\n\\FIELD_LIST LOCALITY_CODE, VALUE, BEGIN, "
                            "END, REMARKS\r\n" +
           defaults +
           "\\FIELD_LIST LOCALITY_CODE, LONGITUDE, LATITUDE, HEIGHT_ABOVE_SEA, VALUE, BEGIN, END, REMARKS\r\n"
           "RU0001, E37.5, N55.75, 150, 0.1, 2016-03-01T22:30Z, 2016-03-01T23:30Z\r\n" + kTail},
      {"empty", ""},
  };
  Settings.Debug = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(work_.File("unusable"));
    testing::internal::CaptureStdout();
    EXPECT_EQ(Process(c.content, "archive", "odd file.txt"), 0);
    const std::string out = testing::internal::GetCapturedStdout();
    const std::vector<std::string> kept = Kept(work_.File("unusable"));
    ASSERT_EQ(kept.size(), 1u) << out;
    EXPECT_EQ(kept[0].substr(kept[0].size() - 13), "_odd file.txt");
    EXPECT_EQ(korda::test::ReadFile(work_.File("unusable/" + kept[0])), c.content);
    EXPECT_EQ(korda::test::Count(out, "File 'odd file.txt' gives no measurement: kept as unusable\\" + kept[0] + "\n"),
              1u)
        << out;
    EXPECT_TRUE(Queued().empty());
    EXPECT_FALSE(Exists(work_.File("archive")));
  }
  // The same name again: a copy of its own beside the first.
  EXPECT_EQ(Process("other bytes", "archive", "odd file.txt"), 0);
  const std::vector<std::string> kept = Kept(work_.File("unusable"));
  ASSERT_EQ(kept.size(), 2u);
  std::vector<std::string> contents;
  for (const std::string& name : kept) contents.push_back(korda::test::ReadFile(work_.File("unusable/" + name)));
  std::sort(contents.begin(), contents.end());
  EXPECT_EQ(contents, (std::vector<std::string>{cases[3].content, "other bytes"}));

  // No copy can be made: the file stays for another try.
  std::filesystem::remove_all(work_.File("unusable"));
  korda::test::WriteFile(work_.File("unusable"), "a file where the folder should be");
  testing::internal::CaptureStdout();
  EXPECT_EQ(Process("bytes", "archive", "odd file.txt"), -1);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(korda::test::Count(out, "File 'odd file.txt' gives no measurement and no copy of it can be kept: left on "
                                    "the server\n"),
            1u)
      << out;
  std::filesystem::remove(work_.File("unusable"));
}

// A name of up to 255 bytes, the longest the file system takes: the kept
// copy's name (and the copy written aside) must fit too, stamp and sequence
// number included, so a long one keeps its last 235 bytes, its extension
// among them; a shorter one stays whole.
TEST_F(ProcessFileTest, ALongNameThatGivesNoMessageIsKeptByItsEnd) {
  Settings.Debug = 0;
  for (size_t length : {235u, 236u, 251u, 255u}) {
    SCOPED_TRACE(length);
    std::filesystem::remove_all(work_.File("unusable"));
    const std::string name = std::string(length - 6, 'n') + "_a.txt";
    const std::string end = name.substr(name.size() - std::min<size_t>(length, 235));
    testing::internal::CaptureStdout();
    EXPECT_EQ(Process("no measurement here", "archive", name), 0);
    const std::string out = testing::internal::GetCapturedStdout();
    const std::vector<std::string> kept = Kept(work_.File("unusable"));
    ASSERT_EQ(kept.size(), 1u) << out;
    EXPECT_LE(kept[0].size(), 255u);
    EXPECT_EQ(kept[0].size(), 17 + end.size()) << kept[0];
    EXPECT_EQ(kept[0].substr(16), "_" + end);
    EXPECT_EQ(korda::test::ReadFile(work_.File("unusable/" + kept[0])), "no measurement here");
    EXPECT_EQ(korda::test::Count(out, "File '" + name + "' gives no measurement: kept as unusable\\" + kept[0] + "\n"),
              1u)
        << out;
    EXPECT_EQ(out.find("no copy"), std::string::npos) << out;
  }

  // Many of the longest name at once: the sequence numbers of a second
  // taken fit as well, and every copy is kept.
  std::filesystem::remove_all(work_.File("unusable"));
  const std::string name = std::string(249, 'm') + "_a.txt";
  testing::internal::CaptureStdout();
  for (int i = 0; i < 100; ++i) EXPECT_EQ(Process("copy " + std::to_string(i), "archive", name), 0) << i;
  const std::string out = testing::internal::GetCapturedStdout();
  const std::vector<std::string> kept = Kept(work_.File("unusable"));
  EXPECT_EQ(kept.size(), 100u) << out;
  for (const std::string& file : kept) {
    EXPECT_LE(file.size(), 255u) << file;
    EXPECT_EQ(file.substr(file.size() - 235), name.substr(name.size() - 235));
  }
  EXPECT_EQ(out.find("no copy"), std::string::npos) << out;
}

TEST_F(ProcessFileTest, ArchiveRoots) {
  const std::string one = File("RU0001, One, E37.5, N55.75, 150\r\n", "RU0001, 0.1, 2016-03-01T22:30Z, 2016-03-01T23:30Z\r\n");
  // Empty: under the working directory, never at the root of the drive.
  EXPECT_EQ(Process(one, ""), 1);
  EXPECT_TRUE(Exists(work_.File("2016/03/01/data.txt")));
  EXPECT_FALSE(Exists("/2016/03/01/data.txt"));
  // Null: no archive copy.
  EXPECT_EQ(Process(one, nullptr, "other.txt"), 1);
  EXPECT_FALSE(Exists(work_.File("2016/03/01/other.txt")));
  // The queue not open: the text is dropped, the file counts as queued.
  CloseQueues();
  EXPECT_EQ(Process(one, "archive"), 1);
}

}  // namespace
