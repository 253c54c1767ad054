// ProcessRadiationFile against the queue stand-in: the queued texts, the
// alarm inputs, the archive copy and the file's result.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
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
               {"0.125", "", "12.0"}};
  std::string measurements;
  for (const auto& c : cases) measurements += std::string("RU0001, ") + c.value + ", 2016-03-01T22:30Z, 2016-03-01T23:30Z\r\n";
  EXPECT_EQ(Process(File("RU0001, One, E37.5, N55.75, 150\r\n", measurements)), 1);
  std::vector<std::string> texts = Queued();
  ASSERT_EQ(texts.size(), 5u);
  for (size_t i = 0; i < texts.size(); ++i) {
    EXPECT_EQ(Line(texts[i], "<DigI"), cases[i].digital) << cases[i].value;
    EXPECT_NE(texts[i].find(std::string("speed=\"") + cases[i].speed + "\""), std::string::npos) << cases[i].value;
  }
}

TEST_F(ProcessFileTest, GmtShiftMovesTheTimeAndTheArchiveFolder) {
  Settings.Gmt = 3;
  EXPECT_EQ(Process(File("RU0001, One, E37.5, N55.75, 150\r\n", "RU0001, 0.1, 2016-12-31T22:30Z, 2016-12-31T23:30Z\r\n")),
            1);
  std::vector<std::string> texts = Queued();
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_NE(texts[0].find("time=\"2017-01-01T01:30:00Z\""), std::string::npos) << texts[0];
  EXPECT_TRUE(Exists(work_.File("archive/2017/01/01/data.txt")));
  // The consumer adds the integer hours of GMT once more: the Update text
  // of the geo-object reads 04:30.
  COORDRECORD record;
  ParseCoordTime("2017-01-01T01:30:00Z", record, 3, 0);
  EXPECT_EQ(record.year, 2017);
  EXPECT_EQ(record.day, 1);
  EXPECT_EQ(record.hour, 4);
  EXPECT_EQ(record.minute, 30);
}

TEST_F(ProcessFileTest, ResultsOfFilesThatGiveLittleOrFail) {
  // No localities: nothing queued, nothing archived.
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
