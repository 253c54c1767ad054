// The request queue and its two consumers against the queue stand-in, with
// the real writer on PostgreSQL: queue creation codes, the sending check,
// worker mode's spool files and workers, single-consumer mode.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "frame/md5.h"
#include "frame/service_hooks.h"
#include "platform/win32/tests/mq_test_util.h"
#include "services/putcoord/put_coord.h"
#include "services/KDRadiation/radiation_file.h"
#include "services/KDRadiation/request_queue.h"
#include "services/KDRadiation/settings.h"
#include "services/KDRadiation/spool_workers.h"
#include "services/KDRadiation/tests/product_db.h"

namespace {

constexpr int kLayer = 9;
using namespace std::chrono_literals;

std::string PutCoordText(const std::string& object_id, double v, int digital_inputs = 0) {
  PUTCOORDMSG message{};
  std::snprintf(message.ObjectID, sizeof message.ObjectID, "%s", object_id.c_str());
  message.year = 2016;
  message.month = 3;
  message.day = 1;
  message.hour = 22;
  message.minute = 30;
  message.speed = static_cast<int32_t>(v);
  message.valid = 1;
  message.AnalogI.push_back(ANALOGVALUE{1, v});
  for (int i = 0; i < digital_inputs; ++i) message.DigI.push_back(i);
  char* text = BuildPutCoord(&message);
  std::string out = text ? text : "";
  std::free(text);
  return out;
}

std::vector<std::string> FilesIn(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = opendir(folder.c_str());
  if (!dir) return names;
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] != '.') names.push_back(entry->d_name);
  }
  closedir(dir);
  return names;
}

class RequestQueueTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { InitializeCriticalSection(&TraceLock); }

  void SetUp() override {
    old_cwd_ = getcwd(nullptr, 0);
    ASSERT_EQ(chdir(work_.path().c_str()), 0);
    setenv("KORDA_WINPORT_ROOT", root_.path().c_str(), 1);
    StopFlag = 0;
    Settings.Debug = 1;
    Settings.Gmt = 0;
    Settings.ThreadCount = 0;
    static int n = 0;
    const std::string suffix = std::to_string(getpid()) + "_" + std::to_string(n++);
    FormQueuePath(("kdr_req_" + suffix).c_str(), RequestQueuePath);
    FormQueuePath(("kdr_logs_" + suffix).c_str(), LogsQueuePath);
    FormQueuePath(("kdr_url_" + suffix).c_str(), UrlQueuePath);
  }
  void TearDown() override {
    StopFlag = 1;
    for (std::thread& t : threads_) t.join();
    CloseQueues();
    unsetenv("KORDA_WINPORT_FAULTS");
    ASSERT_EQ(chdir(old_cwd_), 0);
    std::free(old_cwd_);
    StopFlag = 0;
  }

  void WithDatabase() {
    db_ = std::make_unique<kdr_test::ProductDb>();
    db_->UseInSettings(kLayer);
    Settings.DeviceWithoutPrefixLen = 0;
  }

  // Sends a raw message (body and label as given).
  void SendRaw(const std::string& body, const wchar_t* label) {
    QUEUEHANDLE queue = nullptr;
    ASSERT_EQ(MQOpenQueue(RequestQueueFormat, MQ_SEND_ACCESS, MQ_DENY_NONE, &queue), 0);
    MSGPROPID ids[2] = {PROPID_M_BODY, PROPID_M_LABEL};
    MQPROPVARIANT values[2] = {};
    values[0].vt = VT_VECTOR | VT_UI1;
    values[0].caub.cElems = static_cast<ULONG>(body.size());
    values[0].caub.pElems = reinterpret_cast<UCHAR*>(const_cast<char*>(body.data()));
    values[1].vt = VT_LPWSTR;
    values[1].pwszVal = const_cast<wchar_t*>(label);
    MQMSGPROPS props = {};
    props.cProp = 2;
    props.aPropID = ids;
    props.aPropVar = values;
    ASSERT_EQ(MQSendMessage(queue, &props, MQ_NO_TRANSACTION), 0);
    MQCloseQueue(queue);
  }

  // Takes every message off the request queue: (label, body) in order.
  std::vector<std::pair<std::wstring, std::string>> Drain() {
    std::vector<std::pair<std::wstring, std::string>> out;
    QUEUEHANDLE queue = nullptr;
    if (MQOpenQueue(RequestQueueFormat, MQ_RECEIVE_ACCESS, MQ_DENY_NONE, &queue) != 0) return out;
    for (;;) {
      auto taken = korda::test::mq::Take(queue, MQ_ACTION_RECEIVE, nullptr, 64 * 1024, 255);
      if (taken.hr != MQ_OK) break;
      out.emplace_back(taken.label, taken.body);
    }
    MQCloseQueue(queue);
    return out;
  }

  // Whether the request queue holds no message (a peek: nothing is taken).
  bool QueueEmpty() {
    QUEUEHANDLE queue = nullptr;
    if (MQOpenQueue(RequestQueueFormat, MQ_RECEIVE_ACCESS, MQ_DENY_NONE, &queue) != 0) return false;
    auto peeked = korda::test::mq::Take(queue, MQ_ACTION_PEEK_CURRENT, nullptr, 64 * 1024, 255);
    MQCloseQueue(queue);
    return peeked.hr != MQ_OK;
  }

  // Runs the request-queue thread's loop in a thread of the test.
  void StartConsumer() {
    threads_.emplace_back([] {
      while (!StopFlag) {
        if (GetThreadCount() > 0) {
          VerifyingAcknowledgment(RequestQueueFormat);
        } else {
          VerifyingAcknowledgment2(RequestQueueFormat);
        }
        Sleep(50);
      }
    });
  }

  // Runs the consumer, and with threads > 0 one worker (every message goes
  // to folder 0), until `done` holds or a minute has passed; *reached says
  // which. Returns what they printed.
  std::string ConsumeUntil(int threads, const std::function<bool()>& done, bool* reached) {
    testing::internal::CaptureStdout();
    StartConsumer();
    static uint8_t index = 0;
    HANDLE worker = threads > 0 ? CreateThread(nullptr, 0, WorkerThread, &index, 0, nullptr) : nullptr;
    *reached = korda::test::WaitFor(done, 60s);
    StopFlag = 1;
    for (std::thread& t : threads_) t.join();
    threads_.clear();
    if (worker) {
      EXPECT_EQ(WaitForSingleObject(worker, 30000), WAIT_OBJECT_0);
      CloseHandle(worker);
    }
    return testing::internal::GetCapturedStdout();
  }

  std::string Spool(int worker) { return work_.File("new_messages/" + std::to_string(worker)); }

  korda::test::TempDir root_, work_;
  char* old_cwd_ = nullptr;
  std::unique_ptr<kdr_test::ProductDb> db_;
  std::vector<std::thread> threads_;
};

TEST_F(RequestQueueTest, CreateQueuesCodesAndExistingQueues) {
  struct Case {
    const char* rule;  // %s: the queue's name
    int which;         // 0 requests, 1 logs, 2 URL
    int code;
  };
  const Case cases[] = {
      {"MQCreateQueue@%s=0xC00E0025", 0, -1}, {"MQOpenQueue@%s=0xC00E0025", 0, -2},
      {"MQCreateQueue@%s=0xC00E0025", 1, -3}, {"MQOpenQueue@%s=0xC00E0025", 1, -4},
      {"MQCreateQueue@%s=0xC00E0025", 2, -5}, {"MQOpenQueue@%s=0xC00E0025", 2, -6},
  };
  for (const Case& c : cases) {
    const wchar_t* paths[] = {RequestQueuePath, LogsQueuePath, UrlQueuePath};
    std::wstring path = paths[c.which];
    std::string narrow(path.begin() + static_cast<long>(path.rfind(L'\\') + 1), path.end());
    char rule[256];
    std::snprintf(rule, sizeof rule, c.rule, narrow.c_str());
    setenv("KORDA_WINPORT_FAULTS", rule, 1);
    EXPECT_EQ(CreateQueues(), c.code) << rule;
    CloseQueues();
  }
  unsetenv("KORDA_WINPORT_FAULTS");
  EXPECT_EQ(CreateQueues(), 0);  // the queues made by the cases above exist already
  CloseQueues();
  EXPECT_EQ(CreateQueues(), 0);
}

TEST_F(RequestQueueTest, SendChecksTheTextAndReportsFailures) {
  const std::string text = PutCoordText("RU0001", 12.5);
  // Not open yet: dropped, as the queue of a service that is not running.
  EXPECT_EQ(SendRequestToQueue(text.c_str()), 0);
  ASSERT_EQ(CreateQueues(), 0);
  EXPECT_EQ(SendRequestToQueue(nullptr), -1);
  EXPECT_EQ(SendRequestToQueue("<a>no envelope</a>"), -1);
  EXPECT_EQ(SendRequestToQueue("not xml at all"), -1);
  EXPECT_EQ(SendRequestToQueue(text.c_str()), 0);
  std::wstring path = RequestQueuePath;
  std::string name(path.begin() + static_cast<long>(path.rfind(L'\\') + 1), path.end());
  setenv("KORDA_WINPORT_FAULTS", ("MQSendMessage@" + name + "=0xC00E0027,count=1").c_str(), 1);
  EXPECT_EQ(SendRequestToQueue(text.c_str()), -2);
  EXPECT_EQ(SendRequestToQueue(text.c_str()), 0);
  unsetenv("KORDA_WINPORT_FAULTS");
  auto messages = Drain();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0].first, L"RAD");
  EXPECT_EQ(messages[0].second, text);  // without the terminating zero
}

TEST_F(RequestQueueTest, WorkerModeSpoolsInTurnWithSafeNames) {
  Settings.ThreadCount = 3;
  ASSERT_EQ(CreateQueues(), 0);
  std::vector<std::string> texts;
  for (int i = 1; i <= 6; ++i) {
    texts.push_back(PutCoordText("OBJ" + std::to_string(i), i));
    ASSERT_EQ(SendRequestToQueue(texts.back().c_str()), 0);
  }
  SendRaw("", L"RAD");  // an empty body: taken off, never spooled
  const std::string big = PutCoordText("BIG", 1, 1200);
  ASSERT_GT(big.size(), 20000u);
  SendRaw(big, L"..\\..\\evil/x:\x0416");
  StartConsumer();
  ASSERT_TRUE(korda::test::WaitFor(
      [&] { return FilesIn(Spool(0)).size() + FilesIn(Spool(1)).size() + FilesIn(Spool(2)).size() == 7; }, 60s));
  StopFlag = 1;
  for (std::thread& t : threads_) t.join();
  threads_.clear();
  EXPECT_TRUE(Drain().empty());

  // Message i goes to worker i % 3 (the first of a pass to worker 1).
  std::map<std::string, int> worker_of;
  for (int worker = 0; worker < 3; ++worker) {
    for (const std::string& name : FilesIn(Spool(worker))) {
      std::string body = korda::test::ReadFile(Spool(worker) + "/" + name);
      worker_of[body] = worker;
      const size_t at = name.find("##@");
      ASSERT_NE(at, std::string::npos) << name;
      EXPECT_EQ(name.substr(at + 3, 32), Md5Hex(body)) << name;
      EXPECT_EQ(name.size() - at - 3, 32u + 8u + 5u) << name;
      EXPECT_EQ(name.substr(name.size() - 5), ".xmlb");
      int64_t modified = 0;
      std::string label;
      char* content = ReadSpoolFile(("new_messages\\" + std::to_string(worker) + "\\" + name).c_str(), &modified,
                                    &label);
      ASSERT_NE(content, nullptr);
      EXPECT_EQ(std::string(content), body);
      delete[] content;
      EXPECT_GT(modified, 0);
      if (body == big) {
        EXPECT_EQ(label, "______evil_x__");
      } else {
        EXPECT_EQ(label, "RAD");
      }
    }
  }
  for (int i = 1; i <= 6; ++i) EXPECT_EQ(worker_of[texts[static_cast<size_t>(i - 1)]], i % 3) << i;
  EXPECT_EQ(worker_of[big], 7 % 3);
}

TEST_F(RequestQueueTest, SpoolFileThatCannotBeWrittenWholeLeavesTheMessage) {
  Settings.ThreadCount = 1;
  ASSERT_EQ(CreateQueues(), 0);
  const std::string big = PutCoordText("BIG", 1, 1200);
  ASSERT_EQ(SendRequestToQueue(big.c_str()), 0);
  // Files of this process may grow to 4 KB only; the spool write runs over.
  struct rlimit old_limit;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old_limit;
  small.rlim_cur = 4096;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  HRESULT result = VerifyingAcknowledgment(RequestQueueFormat);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &old_limit), 0);
  EXPECT_EQ(result, 0);  // the pass ended at the spool file
  EXPECT_TRUE(FilesIn(Spool(0)).empty());
  auto messages = Drain();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].second, big);
}

TEST_F(RequestQueueTest, WorkersWriteTheirSpoolFilesAndKeepFailedOnes) {
  WithDatabase();
  const int first = db_->AddGeoObject(kLayer, "RU0001");
  const int second = db_->AddGeoObject(kLayer, "RU0002");
  Settings.ThreadCount = 2;
  ASSERT_EQ(CreateQueues(), 0);
  ASSERT_EQ(SendRequestToQueue(PutCoordText("RU0001", 12.5).c_str()), 0);  // worker 1
  ASSERT_EQ(SendRequestToQueue(PutCoordText("RU0002", 75).c_str()), 0);    // worker 0
  // With the stop flag set the pass ends once the queue is empty.
  StopFlag = 1;
  EXPECT_EQ(VerifyingAcknowledgment(RequestQueueFormat), MQ_ERROR_IO_TIMEOUT);
  StopFlag = 0;
  ASSERT_EQ(FilesIn(Spool(0)).size(), 1u);
  ASSERT_EQ(FilesIn(Spool(1)).size(), 1u);

  OdbcConnection connection;
  ASSERT_EQ(connection.Connect(Settings.ServerIp, Settings.Database, Settings.User, Settings.Password,
                               static_cast<uint16_t>(Settings.PortNumber), 1),
            0);
  // The writer fails: the file stays and the pass counts as failed.
  db_->sql().Exec("ALTER TABLE \"GeoObjects\" RENAME TO \"GeoObjectsAway\"");
  EXPECT_EQ(ProcessMessageFiles(1, &connection), -1);
  EXPECT_EQ(FilesIn(Spool(1)).size(), 1u);
  db_->sql().Exec("ALTER TABLE \"GeoObjectsAway\" RENAME TO \"GeoObjects\"");
  EXPECT_EQ(ProcessMessageFiles(1, &connection), 0);
  EXPECT_TRUE(FilesIn(Spool(1)).empty());
  EXPECT_NE(db_->Data(first).value_or("").find(">12</key>"), std::string::npos);

  // A worker thread finds its folder's file by itself.
  static uint8_t index = 0;
  HANDLE worker = CreateThread(nullptr, 0, WorkerThread, &index, 0, nullptr);
  ASSERT_NE(worker, nullptr);
  EXPECT_TRUE(korda::test::WaitFor([&] { return FilesIn(Spool(0)).empty(); }, 60s));
  StopFlag = 1;
  EXPECT_EQ(WaitForSingleObject(worker, 30000), WAIT_OBJECT_0);
  CloseHandle(worker);
  EXPECT_NE(db_->Data(second).value_or("").find(">75</key>"), std::string::npos);

  // Spool files that are no message: a bad packet is handled (deleted), a
  // file without a label still is read.
  StopFlag = 0;
  korda::test::WriteFile(Spool(0) + "/RAD##@junk.xmlb", "no envelope here");
  EXPECT_EQ(ProcessMessageFiles(0, &connection), 0);
  EXPECT_TRUE(FilesIn(Spool(0)).empty());
}

TEST_F(RequestQueueTest, SingleConsumerWritesInOrderAndKeepsWhatFails) {
  WithDatabase();
  const int id = db_->AddGeoObject(kLayer, "RU0001");
  ASSERT_EQ(CreateQueues(), 0);
  // The writer fails: the first message stays at the head.
  db_->sql().Exec("ALTER TABLE \"GeoObjects\" RENAME TO \"GeoObjectsAway\"");
  ASSERT_EQ(SendRequestToQueue(PutCoordText("RU0001", 12.5).c_str()), 0);
  EXPECT_EQ(VerifyingAcknowledgment2(RequestQueueFormat), -2);
  db_->sql().Exec("ALTER TABLE \"GeoObjectsAway\" RENAME TO \"GeoObjects\"");

  // Behind it: a 20 KB text, a well-formed envelope without the PutCoord
  // path, a text without an envelope, then the last value.
  const std::string big = PutCoordText("RU0001", 50, 1200);
  ASSERT_GT(big.size(), 20000u);
  SendRaw(big, L"RAD");
  SendRaw("<soapenv:Envelope><soapenv:Body><other/></soapenv:Body></soapenv:Envelope>", L"RAD");
  SendRaw("junk", L"RAD");
  SendRaw("", L"RAD");  // an empty body is taken off, never peeked for ever
  ASSERT_EQ(SendRequestToQueue(PutCoordText("RU0001", 37.5).c_str()), 0);
  StartConsumer();
  ASSERT_TRUE(korda::test::WaitFor(
      [&] { return db_->Data(id).value_or("").find(">37</key>") != std::string::npos; }, 60s));
  StopFlag = 1;
  for (std::thread& t : threads_) t.join();
  threads_.clear();
  EXPECT_TRUE(Drain().empty());
}

// A worker takes its files as they come: messages sent one at a time, each
// once the one before is written, so that the worker is idle whenever the
// next file arrives. A worker that waited out its second after every pass
// would need about half a second per message on average (20 s here).
TEST_F(RequestQueueTest, AnIdleWorkerTakesANewSpoolFileAtOnce) {
  WithDatabase();
  const int id = db_->AddGeoObject(kLayer, "RU0001");
  Settings.ThreadCount = 1;
  ASSERT_EQ(CreateQueues(), 0);
  StartConsumer();
  static uint8_t index = 0;
  HANDLE worker = CreateThread(nullptr, 0, WorkerThread, &index, 0, nullptr);
  ASSERT_NE(worker, nullptr);
  // The first message also waits for the worker's connection.
  ASSERT_EQ(SendRequestToQueue(PutCoordText("RU0001", 1000).c_str()), 0);
  ASSERT_TRUE(korda::test::WaitFor(
      [&] { return db_->Data(id).value_or("").find(">1000</key>") != std::string::npos; }, 60s));
  constexpr int kMessages = 40;
  const auto start = std::chrono::steady_clock::now();
  for (int v = 1; v <= kMessages; ++v) {
    ASSERT_EQ(SendRequestToQueue(PutCoordText("RU0001", v).c_str()), 0);
    const std::string key = ">" + std::to_string(v) + "</key>";
    ASSERT_TRUE(
        korda::test::WaitFor([&] { return db_->Data(id).value_or("").find(key) != std::string::npos; }, 60s))
        << v;
  }
  const auto spent =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  StopFlag = 1;
  EXPECT_EQ(WaitForSingleObject(worker, 30000), WAIT_OBJECT_0);
  CloseHandle(worker);
  EXPECT_LT(spent, 10000) << kMessages << " messages one after another took " << spent << " ms";
  EXPECT_TRUE(FilesIn(Spool(0)).empty());
}

// A spool file that fails stays and is tried again once a second: never in
// a loop without a pause, neither when it is the only file nor while the
// worker handles others around it. The database refuses RU0009 for a while
// (a state it may leave, not a data fault).
TEST_F(RequestQueueTest, AFailingSpoolFileIsTriedAgainOnceASecond) {
  WithDatabase();
  const int failing = db_->AddGeoObject(kLayer, "RU0009");
  const int other = db_->AddGeoObject(kLayer, "RU0001");
  Settings.Debug = 1;
  db_->sql().Exec(
      "CREATE FUNCTION refuse_ru0009() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
      "IF NEW.\"OriginId\" = 'RU0009' THEN RAISE EXCEPTION 'not now' USING ERRCODE = '55000'; END IF; "
      "RETURN NEW; END $$");
  db_->sql().Exec("CREATE TRIGGER refuse BEFORE UPDATE ON \"GeoObjects\" FOR EACH ROW EXECUTE FUNCTION refuse_ru0009()");
  Settings.ThreadCount = 1;
  ASSERT_EQ(CreateQueues(), 0);
  testing::internal::CaptureStdout();
  StartConsumer();
  static uint8_t index = 0;
  HANDLE worker = CreateThread(nullptr, 0, WorkerThread, &index, 0, nullptr);
  ASSERT_NE(worker, nullptr);
  ASSERT_EQ(SendRequestToQueue(PutCoordText("RU0009", 12).c_str()), 0);
  const auto start = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(3s);
  // More files beside the failing one: written, and still no loop.
  for (int v = 1; v <= 20; ++v) {
    ASSERT_EQ(SendRequestToQueue(PutCoordText("RU0001", v).c_str()), 0);
    std::this_thread::sleep_for(100ms);
  }
  // A pass takes its files in name order, not in the order they came.
  EXPECT_TRUE(korda::test::WaitFor([&] { return QueueEmpty() && FilesIn(Spool(0)).size() == 1; }, 60s));
  EXPECT_NE(db_->Data(other).value_or("").find("</key>"), std::string::npos);
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count();
  const std::string out = testing::internal::GetCapturedStdout();
  // A failed try traces no object id.
  int tries = 0;
  for (size_t at = out.find("[RAD_] = "); at != std::string::npos; at = out.find("[RAD_] = ", at + 1)) ++tries;
  EXPECT_GE(tries, 2) << out;
  EXPECT_LE(tries, 2 * (seconds + 2)) << tries << " tries in " << seconds << " s";
  EXPECT_EQ(FilesIn(Spool(0)).size(), 1u);
  db_->sql().Exec("DROP TRIGGER refuse ON \"GeoObjects\"");
  EXPECT_TRUE(korda::test::WaitFor([&] { return FilesIn(Spool(0)).empty(); }, 60s));
  EXPECT_NE(db_->Data(failing).value_or("").find(">12</key>"), std::string::npos);
  StopFlag = 1;
  EXPECT_EQ(WaitForSingleObject(worker, 30000), WAIT_OBJECT_0);
  CloseHandle(worker);
}

// Messages that the database can never take: a record whose time is out of
// range (it would go out with an all-zero time) and a value that a CHECK
// constraint refuses. Both modes set them aside, unchanged, with one line
// at debug level 0, and write what follows.
TEST_F(RequestQueueTest, MessagesThatCanNeverBeWrittenAreSetAsideInBothModes) {
  WithDatabase();
  const int id = db_->AddGeoObject(kLayer, "RU0001");
  db_->sql().Exec("ALTER TABLE \"GeoObjects\" ADD CONSTRAINT below_999 CHECK (\"OriginData\" NOT LIKE '%>999</key>%')");
  std::string bad_time = PutCoordText("RU0001", 5);
  const size_t at = bad_time.find("2016-03-01T");
  ASSERT_NE(at, std::string::npos) << bad_time;
  bad_time.replace(at, 11, "3001-01-01T");
  const std::string refused = PutCoordText("RU0001", 999);
  ASSERT_EQ(CreateQueues(), 0);
  Settings.Debug = 0;
  for (int threads : {0, 1}) {
    SCOPED_TRACE("THREADCOUNT " + std::to_string(threads));
    Settings.ThreadCount = threads;
    StopFlag = 0;
    db_->sql().Exec("UPDATE \"GeoObjects\" SET \"OriginData\" = NULL");
    ASSERT_EQ(SendRequestToQueue(bad_time.c_str()), 0);
    ASSERT_EQ(SendRequestToQueue(refused.c_str()), 0);
    ASSERT_EQ(SendRequestToQueue(PutCoordText("RU0001", 37.5).c_str()), 0);
    bool written = false;
    const std::string out = ConsumeUntil(
        threads, [&] { return db_->Data(id).value_or("").find(">37</key>") != std::string::npos; }, &written);
    ASSERT_TRUE(written) << out;
    EXPECT_TRUE(Drain().empty());
    if (threads > 0) {
      EXPECT_TRUE(FilesIn(Spool(0)).empty());
    }

    std::vector<std::string> names = FilesIn(work_.File("rejected"));
    std::vector<std::string> bodies;
    for (const std::string& name : names) {
      EXPECT_EQ(name.rfind("RAD_", 0), 0u) << name;
      EXPECT_EQ(name.substr(name.size() - 5), ".xmlb") << name;
      bodies.push_back(korda::test::ReadFile(work_.File("rejected/" + name)));
      EXPECT_NE(out.find("Message RAD set aside as rejected\\" + name + ": "), std::string::npos) << out;
    }
    std::sort(bodies.begin(), bodies.end());
    std::vector<std::string> expected = {bad_time, refused};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(bodies, expected);
    EXPECT_NE(out.find("the record's time could not be read or is out of range"), std::string::npos) << out;
    EXPECT_NE(out.find(": SQLSTATE 23514, "), std::string::npos) << out;
    EXPECT_NE(out.find("below_999"), std::string::npos) << out;
    std::filesystem::remove_all(work_.File("rejected"));
  }
}

// Radiation lines whose BEGIN cannot be right, from the file through the
// queue: each is set aside whatever the GMT setting, in both modes, and a
// later good measurement is written; fields that overflow carry over.
TEST_F(RequestQueueTest, RadiationTimesThatCannotBeRightAreSetAsideInBothModes) {
  WithDatabase();
  Settings.Level1 = 25;
  Settings.Level2 = 50;
  const char* const bad[] = {"",
                             "garbled",
                             "0000-00-00T00:00Z",
                             "2016-03-01T10:61Z",
                             "1969-12-31T23:00Z",
                             "1900-06-01T10:00Z",
                             "3001-01-01T00:00Z"};
  const struct {
    const char* begin;
    int year, month, day, hour;  // the time at GMT 0
  } carried[] = {{"2016-13-01T10:00Z", 2017, 1, 1, 10},
                 {"2016-02-30T10:00Z", 2016, 3, 1, 10},
                 {"2016-03-01T25:00Z", 2016, 3, 2, 1}};
  std::string localities, lines;
  std::vector<int> bad_ids, carried_ids;
  for (size_t i = 0; i < std::size(bad); ++i) {
    const std::string code = "TB0" + std::to_string(i);
    bad_ids.push_back(db_->AddGeoObject(kLayer, code));
    localities += code + ", Bad, E37.500, N55.750, 150\r\n";
    lines += code + ", 0.01, " + bad[i] + ", 2016-03-01T23:30Z,\r\n";
  }
  for (size_t i = 0; i < std::size(carried); ++i) {
    const std::string code = "TC0" + std::to_string(i);
    carried_ids.push_back(db_->AddGeoObject(kLayer, code));
    localities += code + ", Carried, E37.500, N55.750, 150\r\n";
    lines += code + ", 0.01, " + carried[i].begin + ", 2016-03-01T23:30Z,\r\n";
  }
  const int good = db_->AddGeoObject(kLayer, "TG00");
  localities += "TG00, Good, E37.500, N55.750, 150\r\n";
  lines += "TG00, 0.5, 2016-03-01T22:30Z, 2016-03-01T23:30Z,\r\n";
  korda::test::WriteFile(work_.File("times.txt"),
                         "\\BEGIN_LOCALITY\r\n\\FIELD_LIST LOCALITY_CODE, LOCALITY_NAME, LONGITUDE, LATITUDE, "
                         "HEIGHT_ABOVE_SEA\r\n" +
                             localities +
                             "\\END_LOCALITY\r\n\\BEGIN_RADIOLOGICAL\r\n\\FIELD_LIST LOCALITY_CODE, VALUE, "
                             "BEGIN, END, REMARKS\r\n\\BEGIN_DEFAULT\r\n\\SAMPLE_TYPE A5;\r\n\\NUCLIDE "
                             "T-GAMMA;\r\n\\UNIT USV/H;\r\n\\END_DEFAULT\r\n" +
                             lines + "\\END_RADIOLOGICAL\r\n");
  ASSERT_EQ(CreateQueues(), 0);
  Settings.Debug = 0;
  for (int threads : {0, 1}) {
    for (double gmt : {0.0, 3.0, -0.5}) {
      SCOPED_TRACE("THREADCOUNT " + std::to_string(threads) + ", GMT " + std::to_string(gmt));
      Settings.ThreadCount = threads;
      Settings.Gmt = gmt;
      StopFlag = 0;
      db_->sql().Exec("UPDATE \"GeoObjects\" SET \"OriginData\" = NULL");
      ASSERT_EQ(ProcessRadiationFile("times.txt", nullptr), 1);
      bool done = false;
      const std::string out = ConsumeUntil(
          threads,
          [&] {
            return db_->Data(good).value_or("").find(">50</key>") != std::string::npos &&
                   FilesIn(work_.File("rejected")).size() >= std::size(bad);
          },
          &done);
      ASSERT_TRUE(done) << out;
      EXPECT_TRUE(Drain().empty());
      EXPECT_EQ(FilesIn(work_.File("rejected")).size(), std::size(bad)) << out;
      for (size_t i = 0; i < bad_ids.size(); ++i) {
        EXPECT_FALSE(db_->Data(bad_ids[i]).has_value()) << "BEGIN '" << bad[i] << "': " << *db_->Data(bad_ids[i]);
      }
      size_t lines_seen = 0;
      for (size_t at = out.find("the record's time could not be read or is out of range"); at != std::string::npos;
           at = out.find("the record's time could not be read or is out of range", at + 1)) {
        ++lines_seen;
      }
      EXPECT_EQ(lines_seen, std::size(bad)) << out;
      for (size_t i = 0; i < carried_ids.size(); ++i) {
        SCOPED_TRACE(carried[i].begin);
        const std::string data = db_->Data(carried_ids[i]).value_or("");
        EXPECT_NE(data.find(">1</key>"), std::string::npos) << data;
        // Moved by GMT once, minutes too.
        std::tm fields{};
        fields.tm_year = carried[i].year - 1900;
        fields.tm_mon = carried[i].month - 1;
        fields.tm_mday = carried[i].day;
        fields.tm_hour = carried[i].hour;
        const std::time_t t = timegm(&fields) + static_cast<std::time_t>(gmt * 3600);
        std::tm parts{};
        gmtime_r(&t, &parts);
        char update[40];
        std::strftime(update, sizeof update, ">%Y-%m-%d %H:%M:00.000</key>", &parts);
        EXPECT_NE(data.find(update), std::string::npos) << update << " in " << data;
      }
      std::filesystem::remove_all(work_.File("rejected"));
    }
  }
}

// A radiation file's time, moved by GMT, in the stored document and
// UTCLastUpdate, through the queue in both modes: moved once, by GMT
// exactly, minutes too.
TEST_F(RequestQueueTest, AMeasurementIsStoredAtItsTimeMovedOnceByGmtInBothModes) {
  WithDatabase();
  Settings.Level1 = 25;
  Settings.Level2 = 50;
  Settings.Debug = 0;
  const int station = db_->AddGeoObject(kLayer, "GM01");
  const struct {
    double gmt;
    const char* begin;
    const char* stored;
  } cases[] = {{3, "2016-12-31T22:30Z", "2017-01-01 01:30:00.000"},
               {3, "2016-07-01T12:00Z", "2016-07-01 15:00:00.000"},
               {-2.5, "2016-03-01T01:15Z", "2016-02-29 22:45:00.000"},
               {0, "2016-03-01T22:30Z", "2016-03-01 22:30:00.000"}};
  ASSERT_EQ(CreateQueues(), 0);
  for (int threads : {0, 1}) {
    for (const auto& c : cases) {
      SCOPED_TRACE("THREADCOUNT " + std::to_string(threads) + ", " + c.begin + " at GMT " + std::to_string(c.gmt));
      Settings.ThreadCount = threads;
      Settings.Gmt = c.gmt;
      StopFlag = 0;
      db_->sql().Exec("UPDATE \"GeoObjects\" SET \"OriginData\" = NULL, \"UTCLastUpdate\" = NULL");
      korda::test::WriteFile(
          work_.File("gmt.txt"),
          "\\BEGIN_LOCALITY\r\n\\FIELD_LIST LOCALITY_CODE, LOCALITY_NAME, LONGITUDE, LATITUDE, HEIGHT_ABOVE_SEA\r\n"
          "GM01, Station, E37.500, N55.750, 150\r\n\\END_LOCALITY\r\n\\BEGIN_RADIOLOGICAL\r\n\\FIELD_LIST "
          "LOCALITY_CODE, VALUE, BEGIN, END, REMARKS\r\n\\BEGIN_DEFAULT\r\n\\SAMPLE_TYPE A5;\r\n\\NUCLIDE "
          "T-GAMMA;\r\n\\UNIT USV/H;\r\n\\END_DEFAULT\r\nGM01, 0.29, " +
              std::string(c.begin) + ", 2017-01-01T00:00Z,\r\n\\END_RADIOLOGICAL\r\n");
      ASSERT_EQ(ProcessRadiationFile("gmt.txt", "archive"), 1);
      bool done = false;
      const std::string out = ConsumeUntil(threads, [&] { return db_->Data(station).has_value(); }, &done);
      ASSERT_TRUE(done) << out;
      const std::string data = db_->Data(station).value_or("");
      EXPECT_NE(data.find(std::string("code=\"Update\">") + c.stored + "</key>"), std::string::npos) << data;
      EXPECT_NE(data.find("code=\"Value\">29</key>"), std::string::npos) << data;
      EXPECT_EQ(db_->Updated(station), c.stored);
      const std::string day = std::string(c.stored).substr(0, 10);
      EXPECT_TRUE(std::filesystem::exists(work_.File("archive/" + day.substr(0, 4) + "/" + day.substr(5, 2) + "/" +
                                                     day.substr(8, 2) + "/gmt.txt")));
      std::filesystem::remove_all(work_.File("archive"));
    }
  }
}

// Nothing listens on the database's port: a worker's probe fails once a
// second and no connect is tried; that is said once, as the connect's
// failure, and once that it connects again when the port is the right one.
TEST_F(RequestQueueTest, AWorkersDatabaseWhosePortIsClosedIsSaidOnce) {
  WithDatabase();
  Settings.ThreadCount = 1;
  const int id = db_->AddGeoObject(kLayer, "RU0001");
  const int right = Settings.PortNumber;
  korda::test::RefusingPort closed;
  Settings.PortNumber = closed.port();
  const std::string at = Settings.ServerIp + std::string(":") + std::to_string(closed.port());
  ASSERT_EQ(CreateQueues(), 0);
  ASSERT_EQ(SendRequestToQueue(PutCoordText("RU0001", 1).c_str()), 0);
  bool reached = false;
  // Some five passes of the worker, each a probe.
  const auto end = std::chrono::steady_clock::now() + 5s;
  std::string out = ConsumeUntil(1, [&] { return std::chrono::steady_clock::now() >= end; }, &reached);
  ASSERT_TRUE(reached);
  EXPECT_EQ(korda::test::Count(out, "database '" + std::string(Settings.Database) + "' at " + at +
                                        ": connect failed: " + at + " does not answer\n"),
            1u)
      << out;
  EXPECT_EQ(korda::test::Count(out, "connect failed"), 1u) << out;
  EXPECT_FALSE(db_->Data(id).has_value());
  EXPECT_EQ(FilesIn(Spool(0)).size(), 1u);

  Settings.PortNumber = right;
  StopFlag = 0;
  out = ConsumeUntil(1, [&] { return db_->Data(id).has_value() && FilesIn(Spool(0)).empty(); }, &reached);
  ASSERT_TRUE(reached) << out;
  EXPECT_EQ(korda::test::Count(out, " connects again\n"), 1u) << out;
  EXPECT_EQ(korda::test::Count(out, "connect failed"), 0u) << out;
}

// A database whose answers stop while the connections stay open: the
// statement ends at the time-out, the consumers connect again once the
// answers flow and every message is written, none is set aside.
TEST_F(RequestQueueTest, ADatabaseThatStopsAnsweringIsWaitedOutInBothModes) {
  WithDatabase();
  constexpr int kTimeout = 3;
  const int id = db_->AddGeoObject(kLayer, "RU0001");
  korda::test::TcpRelay relay(Settings.ServerIp, Settings.PortNumber);
  std::snprintf(Settings.Port, sizeof Settings.Port, "%d", relay.port());
  Settings.PortNumber = relay.port();
  SetOdbcQueryTimeout(kTimeout);
  ASSERT_EQ(CreateQueues(), 0);
  for (int threads : {0, 2}) {
    SCOPED_TRACE("THREADCOUNT " + std::to_string(threads));
    Settings.ThreadCount = threads;
    StopFlag = 0;
    db_->sql().Exec("UPDATE \"GeoObjects\" SET \"OriginData\" = NULL");
    StartConsumer();
    static uint8_t indexes[] = {0, 1};
    std::vector<HANDLE> workers;
    for (int i = 0; i < threads; ++i) workers.push_back(CreateThread(nullptr, 0, WorkerThread, &indexes[i], 0, nullptr));
    ASSERT_EQ(SendRequestToQueue(PutCoordText("RU0001", 1).c_str()), 0);
    ASSERT_TRUE(korda::test::WaitFor([&] { return db_->Data(id).value_or("").find(">1</key>") != std::string::npos; },
                                     60s));
    relay.Hold();
    const int connections = relay.accepted();
    const auto held = std::chrono::steady_clock::now();
    for (int v = 2; v <= 5; ++v) ASSERT_EQ(SendRequestToQueue(PutCoordText("RU0001", v).c_str()), 0);
    // A statement stuck on the held relay ends; the consumer connects again.
    EXPECT_TRUE(korda::test::WaitFor([&] { return relay.accepted() > connections; }, 90s));
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - held);
    EXPECT_LT(waited.count(), (kTimeout + 30) * 1000) << "the stuck statement ended after " << waited.count() << " ms";
    relay.Release();
    // The workers may write 2 to 5 in any order; each one once.
    EXPECT_TRUE(korda::test::WaitFor(
        [&] {
          return QueueEmpty() && (threads == 0 ? db_->Data(id).value_or("").find(">5</key>") != std::string::npos
                                                  : FilesIn(Spool(0)).empty() && FilesIn(Spool(1)).empty());
        },
        120s));
    if (threads == 0) {
      EXPECT_NE(db_->Data(id).value_or("").find(">5</key>"), std::string::npos);
    }
    StopFlag = 1;
    for (std::thread& t : threads_) t.join();
    threads_.clear();
    for (HANDLE worker : workers) {
      EXPECT_EQ(WaitForSingleObject(worker, 60000), WAIT_OBJECT_0);
      CloseHandle(worker);
    }
    EXPECT_TRUE(FilesIn(work_.File("rejected")).empty());
  }
  SetOdbcQueryTimeout(60);
}

}  // namespace
