// KDRadiation's two paths, timed:
//   1. one FTP pass over N radiation files (the main-road fixture) into the
//      request queue; baseline: the same files processed from disk;
//   2. the drain from the request queue into PostgreSQL in messages per
//      second: single-consumer mode (the baseline) and worker mode with
//      THREADCOUNT 1, 3 and 8 on the same messages and database. Each round
//      runs every mode once, in turn, so that a change of the machine's load
//      falls on all of them; the figures are the medians of the rounds, the
//      ratio of a mode the median of its ratios to the baseline of the same
//      round. A drain is timed from the start of the
//      consumers (their connecting included) until the queue and the spool
//      folders are empty; the queue is filled before.
// Needs the ftp and postgres test fixtures:
//   tests/support/pg_fixture.sh start build/fixtures
//   tests/support/ftp_fixture.sh start build/fixtures
//   KORDA_FIXTURE_DIR=$PWD/build/fixtures ODBCSYSINI=$PWD/build/fixtures/odbc PGCLIENTENCODING=WIN1251
//     build/services/KDRadiation/kdradiation_bench [files [messages [rounds [modes]]]]
// (files default to 100, messages to 2000, rounds to 5, modes to "1,3,8":
// the THREADCOUNTs beside the single consumer), then stop both fixtures.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <sstream>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "frame/service_hooks.h"
#include "services/KDRadiation/ftp_receiver.h"
#include "services/putcoord/put_coord.h"
#include "services/KDRadiation/radiation_file.h"
#include "services/KDRadiation/request_queue.h"
#include "services/KDRadiation/settings.h"
#include "services/KDRadiation/spool_workers.h"
#include "services/KDRadiation/tests/product_db.h"
#include "testsupport.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kLayer = 3;

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

template <size_t N>
void Copy(char (&field)[N], const std::string& value) {
  std::snprintf(field, N, "%s", value.c_str());
}

// Takes every message off the request queue; their number.
int Drain() {
  QUEUEHANDLE queue = nullptr;
  if (MQOpenQueue(RequestQueueFormat, MQ_RECEIVE_ACCESS, MQ_DENY_NONE, &queue) != 0) return 0;
  int count = 0;
  std::vector<char> body(65536);
  for (;; ++count) {
    MSGPROPID ids[1] = {PROPID_M_BODY};
    MQPROPVARIANT values[1] = {};
    values[0].vt = VT_VECTOR | VT_UI1;
    values[0].caub.cElems = static_cast<ULONG>(body.size());
    values[0].caub.pElems = reinterpret_cast<UCHAR*>(body.data());
    MQMSGPROPS props = {};
    props.cProp = 1;
    props.aPropID = ids;
    props.aPropVar = values;
    if (MQReceiveMessage(queue, 0, MQ_ACTION_RECEIVE, &props, nullptr, nullptr, nullptr, MQ_NO_TRANSACTION) != 0)
      break;
  }
  MQCloseQueue(queue);
  return count;
}

bool QueueEmpty() {
  QUEUEHANDLE queue = nullptr;
  if (MQOpenQueue(RequestQueueFormat, MQ_RECEIVE_ACCESS, MQ_DENY_NONE, &queue) != 0) return true;
  MSGPROPID ids[1] = {PROPID_M_BODY_SIZE};
  MQPROPVARIANT values[1] = {};
  values[0].vt = VT_UI4;
  MQMSGPROPS props = {};
  props.cProp = 1;
  props.aPropID = ids;
  props.aPropVar = values;
  HRESULT result =
      MQReceiveMessage(queue, 0, MQ_ACTION_PEEK_CURRENT, &props, nullptr, nullptr, nullptr, MQ_NO_TRANSACTION);
  MQCloseQueue(queue);
  return result == MQ_ERROR_IO_TIMEOUT;
}

int SpoolFiles(int workers) {
  int count = 0;
  for (int i = 0; i < workers; ++i) {
    DIR* dir = opendir(("new_messages/" + std::to_string(i)).c_str());
    if (!dir) continue;
    while (dirent* entry = readdir(dir)) count += std::string(entry->d_name).find(".xmlb") != std::string::npos;
    closedir(dir);
  }
  return count;
}

std::string Text(const char* id, double v) {
  PUTCOORDMSG message{};
  Copy(message.ObjectID, id);
  message.year = 2016;
  message.month = 3;
  message.day = 1;
  message.hour = 22;
  message.speed = static_cast<int32_t>(v);
  message.valid = 1;
  message.AnalogI.push_back(ANALOGVALUE{1, v});
  char* text = BuildPutCoord(&message);
  std::string out = text;
  std::free(text);
  return out;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Seconds until the queued messages are all written.
double TimedDrain(int workers, int messages) {
  for (int i = 0; i < messages; ++i) SendRequestToQueue(Text(i % 2 ? "RU0001" : "RU0002", i % 100).c_str());
  Settings.ThreadCount = workers;
  StopFlag = 0;
  auto start = Clock::now();
  std::vector<std::thread> threads;
  threads.emplace_back([] {
    while (!StopFlag) {
      if (GetThreadCount() > 0) {
        VerifyingAcknowledgment(RequestQueueFormat);
      } else {
        VerifyingAcknowledgment2(RequestQueueFormat);
      }
      Sleep(50);
    }
  });
  static uint8_t indexes[8] = {0, 1, 2, 3, 4, 5, 6, 7};
  std::vector<HANDLE> handles;
  for (int i = 0; i < workers; ++i) handles.push_back(CreateThread(nullptr, 0, WorkerThread, &indexes[i], 0, nullptr));
  while (!(QueueEmpty() && SpoolFiles(workers) == 0)) Sleep(5);
  double seconds = Seconds(start);
  StopFlag = 1;
  for (std::thread& t : threads) t.join();
  for (HANDLE h : handles) {
    WaitForSingleObject(h, INFINITE);
    CloseHandle(h);
  }
  StopFlag = 0;
  return seconds;
}

}  // namespace

int main(int argc, char** argv) {
  const int files = argc > 1 ? std::atoi(argv[1]) : 100;
  const int messages = argc > 2 ? std::atoi(argv[2]) : 2000;
  const int rounds = argc > 3 && std::atoi(argv[3]) > 0 ? std::atoi(argv[3]) : 5;
  InitializeCriticalSection(&TraceLock);
  korda::test::TempDir state, work;
  setenv("KORDA_WINPORT_ROOT", state.path().c_str(), 1);
  if (chdir(work.path().c_str()) != 0) return 1;
  korda::test::FtpSettings ftp = korda::test::Ftp();
  if (ftp.port.empty()) {
    std::fprintf(stderr, "the ftp fixture is not running (KORDA_FIXTURE_DIR)\n");
    return 1;
  }
  const std::string fixture = korda::test::ReadFile(std::string(KORDA_SOURCE_DIR) +
                                                    "/services/KDRadiation/tests/data/main_road.txt");
  Settings.Level1 = 25;
  Settings.Level2 = 50;
  FormQueuePath("kdr_bench_requests", RequestQueuePath);
  FormQueuePath("kdr_bench_logs", LogsQueuePath);
  FormQueuePath("kdr_bench_url", UrlQueuePath);
  if (CreateQueues() != 0) return 1;
  Drain();

  // 1. The FTP pass and its baseline.
  mkdir("local", 0755);
  for (int i = 0; i < files; ++i) korda::test::WriteFile("local/f" + std::to_string(i) + ".txt", fixture);
  auto start = Clock::now();
  for (int i = 0; i < files; ++i) ProcessRadiationFile(("local\\f" + std::to_string(i) + ".txt").c_str(), "archive");
  double local = Seconds(start);
  int queued_local = Drain();
  const std::string folder = "kdrbench" + std::to_string(getpid());
  mkdir((ftp.root + "/" + folder).c_str(), 0755);
  for (int i = 0; i < files; ++i) korda::test::WriteFile(ftp.root + "/" + folder + "/f" + std::to_string(i) + ".txt", fixture);
  Copy(Settings.FtpIp, ftp.host);
  Settings.FtpPort = static_cast<uint16_t>(std::stoi(ftp.port));
  Copy(Settings.FtpDir, folder);
  // A first pass only lists the files: they are fetched once a second pass
  // lists them alike (no settle time here: the bench times the fetching
  // pass, not the wait). The timed pass is the one that fetches.
  SetFtpSettleTime(0);
  ScanFtpDirectory(ftp.host.c_str(), (folder + "\\*.txt").c_str(), "archive", ftp.user.c_str(), ftp.password.c_str());
  start = Clock::now();
  int passed = ScanFtpDirectory(ftp.host.c_str(), (folder + "\\*.txt").c_str(), "archive", ftp.user.c_str(),
                                ftp.password.c_str());
  double pass = Seconds(start);
  int queued_ftp = Drain();
  rmdir((ftp.root + "/" + folder).c_str());
  std::printf("FTP pass: %d files, %d messages in %.3f s (%.1f files/s); from disk: %d messages in %.3f s; ratio %.2f\n",
              passed, queued_ftp, pass, passed / pass, queued_local, local, pass / local);

  // 2. The drain into PostgreSQL.
  kdr_test::ProductDb db;
  db.UseInSettings(kLayer);
  db.AddGeoObject(kLayer, "RU0001");
  db.AddGeoObject(kLayer, "RU0002");
  std::vector<int> modes = {0};
  std::istringstream list(argc > 4 ? argv[4] : "1,3,8");
  for (std::string item; std::getline(list, item, ',');) {
    if (std::atoi(item.c_str()) > 0 && std::atoi(item.c_str()) <= 8) modes.push_back(std::atoi(item.c_str()));
  }
  std::map<int, std::vector<double>> rates, ratios;
  for (int round = 1; round <= rounds; ++round) {
    std::string line = "round " + std::to_string(round) + ":";
    for (int workers : modes) {
      double rate = messages / TimedDrain(workers, messages);
      rates[workers].push_back(rate);
      if (workers > 0) ratios[workers].push_back(rate / rates[0].back());
      char figure[64];
      std::snprintf(figure, sizeof figure, " %s %.0f/s",
                    workers == 0 ? "single" : ("THREADCOUNT " + std::to_string(workers)).c_str(), rate);
      line += figure;
    }
    std::printf("%s\n", line.c_str());
  }
  std::printf("drain, %d messages, medians of %d rounds:\n", messages, rounds);
  std::printf("  single consumer: %.0f messages/s (baseline)\n", Median(rates[0]));
  for (int workers : modes) {
    if (workers == 0) continue;
    std::printf("  THREADCOUNT %d: %.0f messages/s, ratio to the baseline %.2f\n", workers, Median(rates[workers]),
                Median(ratios[workers]));
  }
  CloseQueues();
  return 0;
}
