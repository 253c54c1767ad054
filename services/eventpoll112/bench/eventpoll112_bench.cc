// eventpoll112 benchmark (not part of the test run): events per second from
// spool files to cards at a local test 112 node, one file and many files
// with several readers; and the real program's time from start to the first
// card with testvardunserver, and events per second from one poll to its
// cards; and one large answer (619,703 events, about 60 MB, as a busy event
// server gave one): the time from the request to its spool file, the
// program's peak memory beside the answer's size, and its memory after the
// same answer was polled again while a reader works on the spooled copy;
// and four answers small beside a tree of them (see OddAnswers), each
// program's peak memory beside its base and the answer's size; and, on its
// own, the delay of known alarms behind blocks that wait for their objects
// (see WaitingBlocks); and the waiting blocks an outage of the object polls
// leaves (see Outage).
// Loopback only; bounded in count and time.
//
//   build/services/eventpoll112/eventpoll112_bench [events-per-file=2000] [large-answer-events=619703]
//   (events-per-file 0: the large answer, if any, and the four answers alone)
//   build/services/eventpoll112/eventpoll112_bench waiting [events-per-block=40000]
//   (known alarms behind 10 blocks of events that wait for their objects,
//   against none; two such blocks of distinct objects cleared at once)
//   EVENTPOLL112_BEFORE=<older build> build/services/eventpoll112/eventpoll112_bench outage [seconds=60]
//   (object polls failing for that long while an unlisted object reports
//   every second: the waiting blocks left after, the older build against this one)
#include "codes.h"
#include "globals.h"
#include "spool_reader.h"
#include "terminals.h"
#include "tests/test_env.h"

#include "linux-common/integration_proxy.h"
#include "node112.h"

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// EVENTPOLL112 in the environment runs another build of the program (an
// older one, to compare).
const char* ProgramExe() {
  const char* e = getenv("EVENTPOLL112");
  return e && *e ? e : EVENTPOLL112_EXE;
}

std::string Block(int first, int count) {
  std::string s = "[";
  for (int i = 0; i < count; ++i) {
    s += (i ? "," : "");
    s += "{\"object_id\":\"1\",\"inc_counter\":\"" + std::to_string(first + i) + "\",\"event_date\":\"" +
         std::to_string(time(nullptr)) + "\",\"alarm\":\"501\",\"status\":\"101\"}";
  }
  return s + "]";
}

void SetUpProgramState(int nodePort) {
  memset(&gp, 0, sizeof gp);
  strcpy(gp.nodes[0].SERVERADDRESS, "127.0.0.1");
  gp.nodes[0].SERVERPORT = static_cast<uint16_t>(nodePort);
  strcpy(gp.nodes[0].REQUEST, "/integrationWSDL");
  sendersout = new List;
  auto* s = new SENDERCLIENT{};
  s->sender_number = 1;
  sendersout->addToList(Data{0, 0, 0, 1, s});
  OBJECT_DATA* o = NewObjectData();
  strcpy(o->object_id, "1");
  strcpy(o->name, "Bench object");
  o->active = true;
  AppendTerminal(o);
  StartData = true;
  alarm_codes = {{"501", "fire alarm"}};
  event_codes = {{"101", "door opened"}};
}

int SpoolFilesLeft() {
  int n = 0;
  if (DIR* d = opendir("data")) {
    while (dirent* e = readdir(d)) {
      size_t len = strlen(e->d_name);
      n += len > 5 && strcmp(e->d_name + len - 5, ".json") == 0;
    }
    closedir(d);
  }
  return n;
}

double DrainRate(korda::test::Node112& node, int files, int perFile, int readers) {
  size_t before = node.Cards().size();
  for (int f = 0; f < files; ++f) {
    char name[96];
    snprintf(name, sizeof name, "data/1_%d_BENCHBENCHBENCHBE.json", 100000 + f);
    korda::test::WriteFile(name, Block(f * perFile, perFile));
  }
  auto start = Clock::now();
  std::vector<std::thread> threads;
  for (int r = 0; r < readers; ++r) {
    threads.emplace_back([] {
      for (int pass = 0; pass < 1000 && !terminated; ++pass) {
        ReadDir();
        if (SpoolFilesLeft() == 0) break;
      }
    });
  }
  for (auto& t : threads) t.join();
  size_t events = static_cast<size_t>(files) * perFile;
  node.WaitForCards(before + events, 60s);
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return static_cast<double>(node.Cards().size() - before) / seconds;
}

// The node's own pace, for reference: the same cards sent directly.
double DirectRate(korda::test::Node112& node, int count) {
  integrationSoapProxy proxy;
  auto start = Clock::now();
  for (int i = 0; i < count; ++i) {
    std::string description = "bench";
    _ns2__cardServiceChangedRequest request;
    request.dtCreate = time(nullptr);
    request.strIncidentDescription = &description;
    _ns2__cardServiceChangedResponse response;
    CallCardService(proxy, gp.nodes[0], request, response);
  }
  (void)node;
  return count / std::chrono::duration<double>(Clock::now() - start).count();
}

double TimeToFirstCard() {
  eventpoll_test::TestVardun vardun;
  korda::test::Node112 node;
  korda::test::TempDir dir;
  korda::test::WriteFile(dir.File("Setup.ini"),
                         "[MAIN]\nREADTIMEOUT=1000\nTHREADCOUNT=1\n[NODE112_1]\nSERVERADDRESS=127.0.0.1\n"
                         "SERVERPORT=" + std::to_string(node.port()) + "\nREQUEST=/integrationWSDL\n");
  korda::test::WriteFile(dir.File("Clients.ini"), "[SENDER1]\nSERVERADDRESS=127.0.0.1\nSERVERPORT=" +
                                                      std::to_string(vardun.port()) + "\n");
  auto start = Clock::now();
  korda::test::BackgroundProcess program(ProgramExe(), {}, dir.path(), dir.File("out.log"));
  if (!node.WaitForCards(1, 30s)) return -1;
  double s = std::chrono::duration<double>(Clock::now() - start).count();
  program.Stop(SIGKILL, 5s);
  return s;
}

// The real program's settings: one reader, node 1 at nodePort, one event
// server polled every second.
void WriteProgramSettings(const korda::test::TempDir& dir, int nodePort, int serverPort, const std::string& sender) {
  korda::test::WriteFile(dir.File("Setup.ini"),
                         "[MAIN]\nREADTIMEOUT=1000\nTHREADCOUNT=1\n[NODE112_1]\nSERVERADDRESS=127.0.0.1\n"
                         "SERVERPORT=" + std::to_string(nodePort) + "\nREQUEST=/integrationWSDL\n");
  korda::test::WriteFile(dir.File("Clients.ini"), "[SENDER1]\nSERVERADDRESS=127.0.0.1\nSERVERPORT=" +
                                                      std::to_string(serverPort) + "\n" + sender);
}

// The real program end to end: the event server hands out one block of
// count events; from the moment it was asked for them to the last card.
double PollToCardRate(int count, double* firstCardSeconds) {
  eventpoll_test::PyServerOptions o;
  o.tls = false;
  eventpoll_test::PyVardun server(o);
  korda::test::Node112 node;
  if (!server.ok() || !node.ok()) return -1;
  long long now = static_cast<long long>(time(nullptr));
  std::string block = "[";
  for (int i = 0; i < count; ++i) {
    block += (i ? "," : "");
    block += "{\"object_id\":\"1\",\"inc_counter\":\"" + std::to_string(i + 1) + "\",\"event_date\":\"" +
             std::to_string(now + i) + "\",\"alarm\":\"501\",\"status\":\"101\"}";
  }
  server.Set("GetEvents", block + "]");
  korda::test::TempDir dir;
  WriteProgramSettings(dir, node.port(), server.port(), "");
  korda::test::BackgroundProcess program(ProgramExe(), {}, dir.path(), dir.File("out.log"));
  if (!korda::test::WaitFor([&] { return server.CountRequests("GetEvents") > 0; }, 30s)) return -1;
  auto polled = Clock::now();
  if (!node.WaitForCards(1, 60s)) return -1;
  *firstCardSeconds = std::chrono::duration<double>(Clock::now() - polled).count();
  bool all = node.WaitForCards(static_cast<size_t>(count), 300s);
  double seconds = std::chrono::duration<double>(Clock::now() - polled).count();
  program.Stop(SIGKILL, 5s);
  return all ? count / seconds : -1;
}

// VmRSS and VmHWM of a process, in KB.
struct Memory {
  long rss = 0, peak = 0;
};
Memory MemoryOf(pid_t pid) {
  Memory m;
  std::string status = korda::test::ReadFile("/proc/" + std::to_string(pid) + "/status");
  auto field = [&](const char* name) {
    size_t at = status.find(name);
    return at == std::string::npos ? 0L : atol(status.c_str() + at + strlen(name));
  };
  m.rss = field("VmRSS:");
  m.peak = field("VmHWM:");
  return m;
}

int FilesEndingIn(const std::string& folder, const char* ending) {
  int n = 0;
  if (DIR* d = opendir(folder.c_str())) {
    while (dirent* e = readdir(d)) {
      size_t len = strlen(e->d_name), elen = strlen(ending);
      n += len > elen && strcmp(e->d_name + len - elen, ending) == 0;
    }
    closedir(d);
  }
  return n;
}

// The real program and one large answer, which the server then gives again
// at every poll; no node takes the cards, so the reader keeps the file.
void LargeAnswer(int count) {
  eventpoll_test::PyServerOptions o;
  o.tls = false;
  eventpoll_test::PyVardun server(o);
  if (!server.ok()) {
    printf("large answer: no event server\n");
    return;
  }
  server.Set("GetEvents", "[]");
  korda::test::RefusingPort down(korda::test::RefusingPort::kForServerUnderTest);
  korda::test::TempDir dir;
  WriteProgramSettings(dir, down.port(), server.port(), "RECEIVETIMEOUT=120000\n");
  korda::test::BackgroundProcess program(ProgramExe(), {}, dir.path(), dir.File("out.log"));
  // Settled: a few empty polls done.
  if (!korda::test::WaitFor([&] { return server.CountRequests("GetEvents") >= 3; }, 60s)) {
    printf("large answer: the program does not poll\n");
    return;
  }
  Memory before = MemoryOf(program.pid());
  long long now = static_cast<long long>(time(nullptr));
  std::string block = "[";
  block.reserve(static_cast<size_t>(count) * 100);
  for (int i = 0; i < count; ++i) {
    block += (i ? "," : "");
    block += "{\"object_id\":\"" + std::to_string(1 + i % 500) + "\",\"inc_counter\":\"" + std::to_string(i + 1) +
             "\",\"event_date\":\"" + std::to_string(now) + "\",\"alarm\":\"501\",\"status\":\"101\"}";
  }
  block += "]";
  size_t polls = server.CountRequests("GetEvents");
  server.Set("GetEvents", block);
  size_t answerBytes = block.size();
  std::string().swap(block);
  // From the first request that gets the large answer to its spool file.
  if (!korda::test::WaitFor([&] { return server.CountRequests("GetEvents") > polls; }, 60s)) return;
  auto asked = Clock::now();
  bool spooled = korda::test::WaitFor([&] { return FilesEndingIn(dir.File("data"), ".json") > 0; }, 300s);
  double seconds = std::chrono::duration<double>(Clock::now() - asked).count();
  // The same answer twice more, while the reader has the spooled copy.
  size_t after = server.CountRequests("GetEvents");
  korda::test::WaitFor([&] { return server.CountRequests("GetEvents") >= after + 3; }, 300s);
  // The answer's last poll handled: back to the small answer, a few polls.
  server.Set("GetEvents", "[]");
  size_t settled = server.CountRequests("GetEvents");
  korda::test::WaitFor([&] { return server.CountRequests("GetEvents") >= settled + 3; }, 120s);
  Memory end = MemoryOf(program.pid());
  std::this_thread::sleep_for(5s);
  Memory later = MemoryOf(program.pid());
  printf("large answer of %d events (%.1f MB): %s in %.1f s from the request; peak RSS %.1f MB (%.2f times the "
         "answer); RSS %.1f MB before, %.1f MB after it was polled 4 times (%+.1f MB), %.1f MB 5 s later (%+.1f MB)\n",
         count, answerBytes / 1e6, spooled ? "spooled" : "NOT spooled", seconds, later.peak / 1e3,
         later.peak * 1e3 / answerBytes, before.rss / 1e3, end.rss / 1e3, (end.rss - before.rss) / 1e3,
         later.rss / 1e3, (later.rss - before.rss) / 1e3);
  fflush(stdout);
  program.Stop(SIGKILL, 5s);
}

// Answers small beside a tree of them, each to a fresh program: one event
// holding 3,000,000 empty objects, an answer of the same size that is not an
// array, one passport of as many empty persons, one event holding a 50 MB
// string. The program's peak beside its
// base (its RSS after a few empty polls) and the answer's size; the goal is
// a peak under the base plus 4 times the answer.
void OddAnswer(const char* name, const std::string& answer, bool spooled) {
  eventpoll_test::PyServerOptions o;
  o.tls = false;
  eventpoll_test::PyVardun server(o);
  if (!server.ok()) {
    printf("%s: no event server\n", name);
    return;
  }
  server.Set("GetObjects", "[{\"passport\": {\"object_id\": \"1\",\"update_date\": 7,\"object_state\": "
                           "\"Active\",\"name\": \"n\",\"addr\": \"a\"}}]");
  server.Set("GetEvents", "[]");
  korda::test::RefusingPort down(korda::test::RefusingPort::kForServerUnderTest);
  korda::test::TempDir dir;
  WriteProgramSettings(dir, down.port(), server.port(), "RECEIVETIMEOUT=120000\n");
  korda::test::BackgroundProcess program(ProgramExe(), {}, dir.path(), dir.File("out.log"));
  if (!korda::test::WaitFor([&] { return server.CountRequests("GetEvents") >= 3; }, 60s)) {
    printf("%s: the program does not poll\n", name);
    return;
  }
  Memory base = MemoryOf(program.pid());
  size_t polls = server.CountRequests("GetEvents");
  server.Set("GetEvents", answer);
  auto start = Clock::now();
  // Polled four times (the reader meanwhile on the spooled copy), then back
  // to the small answer for a few polls.
  bool polled = korda::test::WaitFor([&] { return server.CountRequests("GetEvents") >= polls + 5; }, 300s);
  bool inSpool = FilesEndingIn(dir.File("data"), ".json") > 0;
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  server.Set("GetEvents", "[]");
  size_t settled = server.CountRequests("GetEvents");
  korda::test::WaitFor([&] { return server.CountRequests("GetEvents") >= settled + 3; }, 120s);
  Memory end = MemoryOf(program.pid());
  bool alive = kill(program.pid(), 0) == 0 && end.peak > 0;
  printf("%s (%.1f MB): %s, %s; %s in %.1f s; peak RSS %.1f MB, base %.1f MB: peak %.2f times the "
         "answer above the base (goal under 4); RSS %.1f MB after\n",
         name, answer.size() / 1e6, alive ? "program lives" : "PROGRAM GONE",
         inSpool == spooled ? (spooled ? "spooled" : "not spooled") : (spooled ? "NOT spooled" : "SPOOLED"),
         polled ? "polled 4 times" : "NOT POLLED 4 TIMES", seconds,
         end.peak / 1e3, base.rss / 1e3, (end.peak - base.rss) * 1e3 / answer.size(), end.rss / 1e3);
  fflush(stdout);
  program.Stop(SIGKILL, 5s);
}

void OddAnswers() {
  const std::string event = "{\"object_id\":\"1\",\"inc_counter\":\"7\",\"event_date\":\"" +
                            std::to_string(time(nullptr)) + "\",\"alarm\":\"501\",\"status\":\"101\",\"x\":";
  std::string objects = "[";
  objects.reserve(3000000 * 3 + 2);
  for (int i = 0; i < 3000000; ++i) objects += i ? ",{}" : "{}";
  objects += "]";
  OddAnswer("one event holding 3,000,000 empty objects", "[" + event + objects + "}]", true);
  OddAnswer("an answer of as many empty objects, not an array", "{\"reason\":\"2\",\"x\":" + objects + "}", false);
  // Refused with a line: each person would be a record of its own.
  OddAnswer("one passport of 3,000,000 empty persons",
            "[{\"passport\": {\"object_id\": \"2\",\"update_date\": 7,\"object_state\": \"Active\",\"name\": "
            "\"n\",\"addr\": \"a\",\"resp_persons\": " + objects + "}}]",
            false);
  std::string().swap(objects);
  OddAnswer("one event holding a 50 MB string", "[" + event + "\"" + std::string(50000000, 'a') + "\"}]", true);
}

// The waiting blocks, with the real program: known alarms (one new event of
// object 1 at every poll) while blocks of events of objects the server does
// not list wait in the spool, against the same alarms with no such block;
// and the clearing of such blocks once the object list comes. An alarm's
// alarm code carries the time its answer was written (at most 50 ms before
// the poll that takes it), so its delay is measured from its poll to its card.
class KnownAlarms {
 public:
  KnownAlarms(const korda::test::Node112& node, eventpoll_test::PyVardun& server) : node_(node), server_(server) {
    cards_ = node_.Cards().size();
    polls_ = server_.CountRequests("GetEvents");
    lastPoll_ = Clock::now();
  }
  // Watches for up to limit, until done() holds; every 50 ms.
  bool Watch(std::chrono::milliseconds limit, const std::function<bool()>& done = [] { return false; }) {
    const auto until = Clock::now() + limit;
    while (Clock::now() < until) {
      const long long now = NowMs();
      server_.Set("GetEvents", "[{\"object_id\":\"1\",\"inc_counter\":\"k" + std::to_string(now) +
                                   "\",\"event_date\":\"" + std::to_string(now / 1000) + "\",\"alarm\":\"t" +
                                   std::to_string(now) + "\",\"status\":\"101\"}]");
      const auto cards = node_.Cards();
      for (; cards_ < cards.size(); ++cards_) {
        auto it = cards[cards_].find("strIncidentDescription");
        size_t at = it == cards[cards_].end() ? std::string::npos : it->second.find("unknown: t");
        if (at != std::string::npos) delays_.push_back((now - atoll(it->second.c_str() + at + 10)) / 1e3);
      }
      const size_t polls = server_.CountRequests("GetEvents");
      if (polls != polls_) {
        polls_ = polls;
        lastPoll_ = Clock::now();
      }
      longestGap_ = std::max(longestGap_, std::chrono::duration<double>(Clock::now() - lastPoll_).count());
      if (done()) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }
  size_t count() const { return delays_.size(); }
  double median() const {
    if (delays_.empty()) return -1;
    std::vector<double> d = delays_;
    std::nth_element(d.begin(), d.begin() + d.size() / 2, d.end());
    return d[d.size() / 2];
  }
  double longest() const { return delays_.empty() ? -1 : *std::max_element(delays_.begin(), delays_.end()); }
  double longestPollGap() const { return longestGap_; }

 private:
  static long long NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  }
  const korda::test::Node112& node_;
  eventpoll_test::PyVardun& server_;
  size_t cards_ = 0, polls_ = 0;
  Clock::time_point lastPoll_;
  std::vector<double> delays_;
  double longestGap_ = 0;
};

// CPU time of a process so far, in seconds.
double CpuSeconds(pid_t pid) {
  std::string stat = korda::test::ReadFile("/proc/" + std::to_string(pid) + "/stat");
  size_t at = stat.rfind(')');
  if (at == std::string::npos) return 0;
  std::vector<std::string> fields;
  for (size_t i = at + 2; i < stat.size();) {
    size_t end = stat.find(' ', i);
    if (end == std::string::npos) end = stat.size();
    fields.push_back(stat.substr(i, end - i));
    i = end + 1;
  }
  // utime and stime are fields 14 and 15 of the line, 12 and 13 after the name.
  if (fields.size() < 13) return 0;
  return (atof(fields[11].c_str()) + atof(fields[12].c_str())) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// A block of count events of objects the server does not list, objects of
// them in turn; its counters are tag-1 to tag-count.
std::string UnlistedBlock(const std::string& tag, int count, int objects) {
  std::string s = "[";
  s.reserve(static_cast<size_t>(count) * 110);
  const std::string now = std::to_string(time(nullptr));
  for (int i = 0; i < count; ++i) {
    s += (i ? "," : "");
    s += "{\"object_id\":\"" + tag + "_" + std::to_string(i % objects) + "\",\"inc_counter\":\"" + tag + "-" +
         std::to_string(i + 1) + "\",\"event_date\":\"" + now + "\",\"alarm\":\"501\",\"status\":\"101\"}";
  }
  return s + "]";
}

// Spool files larger than bytes (the unlisted blocks, not the alarms' own).
int LargeSpoolFiles(const std::string& folder, off_t bytes) {
  int n = 0;
  if (DIR* d = opendir(folder.c_str())) {
    while (dirent* e = readdir(d)) {
      size_t len = strlen(e->d_name);
      struct stat st {};
      n += len > 5 && strcmp(e->d_name + len - 5, ".json") == 0 &&
           stat((folder + "/" + e->d_name).c_str(), &st) == 0 && st.st_size > bytes;
    }
    closedir(d);
  }
  return n;
}

struct AlarmsProgram {
  eventpoll_test::PyVardun server{[] {
    eventpoll_test::PyServerOptions o;
    o.tls = false;
    return o;
  }()};
  korda::test::Node112 node;
  korda::test::TempDir dir;
  std::unique_ptr<korda::test::BackgroundProcess> program;
  const char* exe = ProgramExe();

  bool Start() {
    if (!server.ok() || !node.ok()) return false;
    server.Set("GetObjects", "[{\"passport\": {\"object_id\": \"1\",\"update_date\": 7,\"object_state\": "
                             "\"Active\",\"name\": \"n\",\"addr\": \"a\"}}]");
    korda::test::WriteFile(dir.File("Setup.ini"),
                           "[MAIN]\nREADTIMEOUT=1000\nREADFULLOBJECTSTIMEOUT=3600000\nTHREADCOUNT=1\n[NODE112_1]\n"
                           "SERVERADDRESS=127.0.0.1\nSERVERPORT=" + std::to_string(node.port()) +
                               "\nREQUEST=/integrationWSDL\n");
    korda::test::WriteFile(dir.File("Clients.ini"), "[SENDER1]\nSERVERADDRESS=127.0.0.1\nSERVERPORT=" +
                                                        std::to_string(server.port()) + "\n");
    program = std::make_unique<korda::test::BackgroundProcess>(exe, std::vector<std::string>{}, dir.path(),
                                                               dir.File("out.log"));
    return node.WaitForCards(3, 60s);
  }
  // Spools the blocks one by one while the object polls fail (the server
  // closes each), then gives the known alarms again.
  bool Spool(const std::vector<std::string>& blocks) {
    server.Set("GetObjects.close", "");
    for (const std::string& block : blocks) {
      const size_t polls = server.CountRequests("GetEvents");
      server.Set("GetEvents", block);
      if (!korda::test::WaitFor([&] { return server.CountRequests("GetEvents") >= polls + 2; }, 300s)) return false;
    }
    server.Remove("GetEvents");
    return korda::test::WaitFor(
        [&] { return LargeSpoolFiles(dir.File("data"), 100000) == static_cast<int>(blocks.size()); }, 300s);
  }
  ~AlarmsProgram() {
    if (program) program->Stop(SIGKILL, 5s);
  }
};

void WaitingBlocks(int perBlock) {
  const int kBlocks = 10;
  double base_longest = 0, base_gap = 0;
  {
    // One program for both figures: the phase of its reader's scans against
    // its polls stays the same.
    AlarmsProgram waiting;
    if (!waiting.Start()) {
      printf("waiting blocks: the program sends no card\n");
      return;
    }
    KnownAlarms base(waiting.node, waiting.server);
    double cpu = CpuSeconds(waiting.program->pid());
    auto start = Clock::now();
    base.Watch(20s);
    const double baseCpu =
        (CpuSeconds(waiting.program->pid()) - cpu) / std::chrono::duration<double>(Clock::now() - start).count();
    printf("known alarms, no waiting block: %zu alarms, delay from poll to card median %.2f s, longest %.2f s; "
           "longest gap between event polls %.2f s; program %.0f %% of a core\n",
           base.count(), base.median(), base.longest(), base.longestPollGap(), baseCpu * 100);
    fflush(stdout);
    base_longest = base.longest();
    base_gap = base.longestPollGap();
    std::vector<std::string> blocks;
    for (int b = 0; b < kBlocks; ++b) blocks.push_back(UnlistedBlock("w" + std::to_string(b), perBlock, 1000));
    if (!waiting.Spool(blocks)) {
      printf("waiting blocks: not spooled\n");
      return;
    }
    std::vector<std::string>().swap(blocks);
    std::this_thread::sleep_for(10s);  // each block passed once at least
    KnownAlarms behind(waiting.node, waiting.server);
    cpu = CpuSeconds(waiting.program->pid());
    start = Clock::now();
    behind.Watch(30s);
    const double behindCpu =
        (CpuSeconds(waiting.program->pid()) - cpu) / std::chrono::duration<double>(Clock::now() - start).count();
    printf("known alarms behind %d waiting blocks of %d events (object polls failing): %zu alarms, delay median "
           "%.2f s (%.2f times none), longest %.2f s; program %.0f %% of a core\n",
           kBlocks, perBlock, behind.count(), behind.median(), behind.median() / base.median(), behind.longest(),
           behindCpu * 100);
    fflush(stdout);
  }

  AlarmsProgram clearing;
  if (!clearing.Start()) return;
  if (!clearing.Spool({UnlistedBlock("a", perBlock, perBlock), UnlistedBlock("b", perBlock, perBlock)})) {
    printf("clearing blocks: not spooled\n");
    return;
  }
  std::this_thread::sleep_for(10s);
  KnownAlarms during(clearing.node, clearing.server);
  // The object list comes: every event of both blocks is dropped as unknown
  // and each block leaves the spool.
  clearing.server.Remove("GetObjects.close");
  const auto start = Clock::now();
  const bool cleared =
      during.Watch(600s, [&] { return LargeSpoolFiles(clearing.dir.File("data"), 100000) == 0; });
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  during.Watch(5s);  // the alarms held meanwhile
  printf("two blocks of %d unlisted objects each, cleared once the object list came: %s in %.1f s; longest gap "
         "between event polls %.2f s (none: %.2f s); known alarms up to %.2f s late (none: %.2f s)\n",
         perBlock, cleared ? "cleared" : "NOT CLEARED", seconds, during.longestPollGap(), base_gap,
         during.longest(), base_longest);
  fflush(stdout);
}

// An outage of the object polls, with the real program: an object the
// server does not list reports every second (one block at each poll) while
// the object polls fail for outage seconds, then work again and it goes on
// reporting. Each of its events is dropped as unknown once a poll answers;
// until then its blocks wait. The waiting blocks when the polls come back,
// 5 s and 60 s after, and the program's share of a core during the outage
// and over those 60 s.
struct OutageFigures {
  bool ok = false;
  int atEnd = 0, after5 = 0, after60 = 0;
  double outageCpu = 0, afterCpu = 0;
};

OutageFigures Outage(const char* exe, int outageSeconds) {
  OutageFigures f;
  AlarmsProgram p;
  p.exe = exe;
  if (!p.Start()) return f;
  const std::string data = p.dir.File("data");
  int counter = 0;
  auto report = [&](std::chrono::milliseconds span) {
    for (const auto until = Clock::now() + span; Clock::now() < until;) {
      const std::string now = std::to_string(time(nullptr));
      p.server.Set("GetEvents", "[{\"object_id\":\"gone\",\"inc_counter\":\"g" + std::to_string(++counter) +
                                    "\",\"event_date\":\"" + now + "\",\"alarm\":\"501\",\"status\":\"101\"}]");
      std::this_thread::sleep_for(50ms);
    }
  };
  p.server.Set("GetObjects.close", "");
  double cpu = CpuSeconds(p.program->pid());
  auto start = Clock::now();
  report(std::chrono::seconds(outageSeconds));
  f.outageCpu =
      (CpuSeconds(p.program->pid()) - cpu) / std::chrono::duration<double>(Clock::now() - start).count();
  f.atEnd = FilesEndingIn(data, ".json");
  p.server.Remove("GetObjects.close");
  cpu = CpuSeconds(p.program->pid());
  start = Clock::now();
  report(5s);
  f.after5 = FilesEndingIn(data, ".json");
  report(55s);
  f.after60 = FilesEndingIn(data, ".json");
  f.afterCpu = (CpuSeconds(p.program->pid()) - cpu) / std::chrono::duration<double>(Clock::now() - start).count();
  f.ok = true;
  return f;
}

void PrintOutage(const char* which, const char* exe, const OutageFigures& f) {
  if (!f.ok) {
    printf("%s (%s): the program sends no card\n", which, exe);
    return;
  }
  printf("%s (%s): %d waiting blocks when the object polls work again, %d after 5 s, %d after 60 s; "
         "program %.1f %% of a core during the outage, %.1f %% after it\n",
         which, exe, f.atEnd, f.after5, f.after60, f.outageCpu * 100, f.afterCpu * 100);
  fflush(stdout);
}

// EVENTPOLL112_BEFORE names an older build, run the same way first: the
// baseline of the ratios.
void Outages(int outageSeconds) {
  printf("object polls failing for %d s, one unlisted object reporting every second throughout\n", outageSeconds);
  const char* before = getenv("EVENTPOLL112_BEFORE");
  OutageFigures old;
  if (before && *before) {
    old = Outage(before, outageSeconds);
    PrintOutage("before", before, old);
  } else {
    printf("before: no baseline (EVENTPOLL112_BEFORE names an older build)\n");
  }
  const OutageFigures now = Outage(ProgramExe(), outageSeconds);
  PrintOutage("now", ProgramExe(), now);
  if (old.ok && now.ok) {
    auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
    printf("before / now: waiting blocks after 5 s %.1f, after 60 s %.1f; share of a core after the outage %.1f\n",
           ratio(old.after5, now.after5), ratio(old.after60, now.after60), ratio(old.afterCpu, now.afterCpu));
  }
}

}  // namespace

int main(int argc, char** argv) {
  setenv("TESTVARDUNSERVER", TESTVARDUNSERVER_EXE, 0);
  setenv("VARDUN_HTTPS_SERVER", VARDUN_HTTPS_SERVER_PY, 0);
  if (argc > 1 && strcmp(argv[1], "waiting") == 0) {
    korda::test::TempDir dir;
    if (chdir(dir.path().c_str()) != 0) return 1;
    WaitingBlocks(argc > 2 ? atoi(argv[2]) : 40000);
    return 0;
  }
  if (argc > 1 && strcmp(argv[1], "outage") == 0) {
    korda::test::TempDir dir;
    if (chdir(dir.path().c_str()) != 0) return 1;
    Outages(argc > 2 ? atoi(argv[2]) : 60);
    return 0;
  }
  int perFile = argc > 1 ? atoi(argv[1]) : 2000;
  int largeAnswer = argc > 2 ? atoi(argv[2]) : 619703;
  korda::test::TempDir dir;
  if (chdir(dir.path().c_str()) != 0) return 1;
  mkdir("data", 0700);
  korda::test::Node112 node;
  if (!node.ok()) {
    fprintf(stderr, "no test node\n");
    return 1;
  }
  SetUpProgramState(node.port());
  if (perFile <= 0) {
    if (largeAnswer > 0) LargeAnswer(largeAnswer);
    OddAnswers();
    return 0;
  }
  printf("direct calls to the node (its own pace): %.0f cards/s\n", DirectRate(node, perFile));
  printf("one file of %d events, 1 reader: %.0f events/s\n", perFile, DrainRate(node, 1, perFile, 1));
  for (int readers : {1, 4, 8}) {
    printf("200 files of 10 events, %d reader(s): %.0f events/s\n", readers, DrainRate(node, 200, 10, readers));
  }
  printf("time from start to the first card: %.2f s\n", TimeToFirstCard());
  double firstCard = 0;
  double rate = PollToCardRate(perFile, &firstCard);
  printf("real program, one polled block of %d events: %.0f events/s from poll to card, first card %.2f s after the poll\n",
         perFile, rate, firstCard);
  fflush(stdout);
  if (largeAnswer > 0) LargeAnswer(largeAnswer);
  OddAnswers();
  return 0;
}
