// Telvar's intake under load: PutCoord requests accepted per second over
// HTTP by the real program ("/app"), with 1 and 8 keep-alive clients, at
// Debug 0 and at Debug 2 (URL log and request log on), in the same run as
// two handlers on the same HTTP layer: a bare one that reads the body and
// answers 200 without queueing, and a minimal durable intake that appends
// the body to a file and answers 200 after fdatasync (this program run as
// `telvar_bench --durable-intake PREFIX FILE`). The four take turns for
// ROUNDS rounds (the disk is shared with whatever else runs); prints each
// figure with its ratios and the median and 99th percentile of a request,
// then the ratios of the medians.
// Then positions delivered with confirmation per second to the test EGTS
// server (terminal known), and the time from each request's 200 to the
// server's record of it (median, 99th percentile).
//
//   telvar_bench [REQUESTS_PER_CLIENT] [ROUNDS]   (default 300, 3)
#include <curl/curl.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/win32/win32.h"
#include "services/Telvar/tests/telvar_program.h"
#include "tests/support/testsupport.h"

namespace {

using Clock = std::chrono::steady_clock;
using korda::test::RefusingPort;

const std::string kEnvelope =
    "<?xml version=\"1.0\"?><soapenv:Envelope><soapenv:Body><ws:PutCoord><ObjectID>BENCH-1</ObjectID>"
    "<Coord time=\"2026-01-02T03:04:05\" lat=\"55.5\" lon=\"37.5\" speed=\"10\" dir=\"90\" valid=\"1\"/>"
    "</ws:PutCoord></soapenv:Body></soapenv:Envelope>";

size_t Discard(char*, size_t size, size_t count, void*) { return size * count; }

struct Result {
  double per_second = 0;
  double median_ms = 0, p99_ms = 0;
  long failures = 0;
};

// One untimed request, so that what a server does once (a queue's first
// journal segment, a log file's creation) stays out of the figures.
void WarmUp(const std::string& url);

// clients threads, each with one keep-alive connection, requests each.
Result Load(const std::string& url, int clients, int requests) {
  std::vector<std::vector<double>> latencies(clients);
  std::atomic<long> failures{0};
  Clock::time_point start = Clock::now();
  std::vector<std::thread> threads;
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back([&, c] {
      CURL* curl = curl_easy_init();
      curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
      curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
      curl_easy_setopt(curl, CURLOPT_TIMEOUT, 60L);
      curl_easy_setopt(curl, CURLOPT_POSTFIELDS, kEnvelope.c_str());
      curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(kEnvelope.size()));
      curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Discard);
      for (int i = 0; i < requests; ++i) {
        Clock::time_point sent = Clock::now();
        long status = 0;
        if (curl_easy_perform(curl) == CURLE_OK) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        if (status != 200) ++failures;
        latencies[c].push_back(std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
      }
      curl_easy_cleanup(curl);
    });
  }
  for (std::thread& t : threads) t.join();
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::vector<double> all;
  for (auto& l : latencies) all.insert(all.end(), l.begin(), l.end());
  std::sort(all.begin(), all.end());
  Result result;
  result.per_second = all.size() / seconds;
  result.median_ms = all[all.size() / 2];
  result.p99_ms = all[std::min(all.size() - 1, all.size() * 99 / 100)];
  result.failures = failures;
  return result;
}

void WarmUp(const std::string& url) { Load(url, 1, 1); }

void Print(const char* what, int clients, const Result& r, double bare, double durable) {
  char to_durable[32] = "";
  if (durable > 0) std::snprintf(to_durable, sizeof(to_durable), "  to durable %.2f", r.per_second / durable);
  std::printf("%-22s clients %d: %8.1f requests/s  ratio to bare %.2f%s  median %.2f ms  p99 %.2f ms  failures %ld\n",
              what, clients, r.per_second, bare > 0 ? r.per_second / bare : 0.0, to_durable, r.median_ms, r.p99_ms,
              r.failures);
}

// The least a durable intake does per request on the HTTP layer: the body
// appended to one file and on disk before the 200.
int DurableIntake(const char* prefix, const char* file) {
  int fd = open(file, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  HANDLE queue = nullptr;
  std::wstring wide(prefix, prefix + std::strlen(prefix));
  if (fd < 0 || HttpInitialize(HTTPAPI_VERSION_1, HTTP_INITIALIZE_SERVER, nullptr) != NO_ERROR ||
      HttpCreateHttpHandle(&queue, 0) != NO_ERROR || HttpAddUrl(queue, wide.c_str(), nullptr) != NO_ERROR)
    return 1;
  std::printf("READY\n");
  std::fflush(stdout);
  std::vector<char> buffer(16384);
  for (;;) {
    auto* request = reinterpret_cast<PHTTP_REQUEST>(buffer.data());
    ULONG bytes = 0;
    ULONG result = HttpReceiveHttpRequest(queue, HTTP_NULL_ID, 0, request, (ULONG)buffer.size(), &bytes, nullptr);
    if (result == ERROR_CONNECTION_INVALID) continue;
    if (result != NO_ERROR) return 1;
    std::string body;
    if (request->Flags & HTTP_REQUEST_FLAG_MORE_ENTITY_BODY_EXISTS) {
      char piece[8192];
      for (;;) {
        ULONG got = 0;
        result = HttpReceiveRequestEntityBody(queue, request->RequestId, 0, piece, sizeof(piece), &got, nullptr);
        body.append(piece, got);
        if (result != NO_ERROR) break;
      }
      if (result != ERROR_HANDLE_EOF) continue;
    }
    body += '\n';
    bool stored = write(fd, body.data(), body.size()) == (ssize_t)body.size() && fdatasync(fd) == 0;
    HTTP_RESPONSE response;
    std::memset(&response, 0, sizeof(response));
    response.StatusCode = stored ? 200 : 500;
    response.pReason = stored ? "OK" : "Internal Server Error";
    response.ReasonLength = (USHORT)std::strlen(response.pReason);
    ULONG sent = 0;
    HttpSendHttpResponse(queue, request->RequestId, 0, &response, nullptr, &sent, nullptr, 0, nullptr, nullptr);
  }
}

// A handler started as its own process; its figure with `clients`.
double Handler(const std::string& program, std::vector<std::string> args, const char* what, int clients,
               int requests, double bare) {
  RefusingPort port(RefusingPort::kForServerUnderTest);
  korda::test::TempDir dir;
  std::string prefix = "http://+:" + std::to_string(port.port()) + "/bench/";
  for (std::string& arg : args) {
    if (arg == "PREFIX") arg = prefix;
    if (arg == "FILE") arg = dir.File("intake.dat");
  }
  korda::test::BackgroundProcess server(program, args, dir.path(), dir.File("server.log"),
                                        {"KORDA_WINPORT_ROOT=" + telvar_test::StateRoot()});
  if (!korda::test::WaitFor([&] { return korda::test::ReadFile(dir.File("server.log")).find("READY") !=
                                         std::string::npos; },
                            std::chrono::seconds(60)))
    std::exit(1);
  WarmUp("http://127.0.0.1:" + std::to_string(port.port()) + "/bench/");
  Result r = Load("http://127.0.0.1:" + std::to_string(port.port()) + "/bench/", clients, requests);
  Print(what, clients, r, bare > 0 ? bare : r.per_second, 0);
  return r.per_second;
}

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The "ms" of every teledata record (service 2) of the server's log.
std::vector<int64_t> TeledataTimes(const std::string& log) {
  std::vector<int64_t> times;
  std::istringstream in(log);
  for (std::string line; std::getline(in, line);) {
    if (line.find("\"event\":\"record\"") == std::string::npos || line.find("\"sst\":2,") == std::string::npos)
      continue;
    size_t at = line.find("\"ms\":");
    if (at != std::string::npos) times.push_back(std::atoll(line.c_str() + at + 5));
  }
  return times;
}

// Telvar forwarding to the test EGTS server, which confirms every record.
int Delivery(const char* server, int messages) {
  RefusingPort egts(RefusingPort::kForServerUnderTest);
  korda::test::TempDir dir;
  std::string log = dir.File("egts.log");
  korda::test::BackgroundProcess peer(server, {"--port", std::to_string(egts.port()), "--log", log, "auth=0", "tele=0"},
                                      dir.path(), dir.File("egts.out"));
  if (!korda::test::WaitFor([&] { return korda::test::ReadFile(dir.File("egts.out")).find("READY") !=
                                         std::string::npos; },
                            std::chrono::seconds(60)))
    return 1;
  RefusingPort port(RefusingPort::kForServerUnderTest);
  telvar_test::TelvarProgram telvar;
  telvar.WriteGlobalIni({{"EGTSSERVER", {{"PORT", std::to_string(egts.port())}}}, {"OTHER", {{"TIMEOUT", "10000"}}}});
  std::string url = "http://+:" + std::to_string(port.port()) + "/bench/";
  telvar.WriteConnections({{"HTTP_CONNECTION", {{"URL", url}}}});
  telvar.Start();
  if (!telvar.WaitOutput("listening for requests on the following url1: ")) return 1;
  std::string target = "http://127.0.0.1:" + std::to_string(port.port()) + "/bench/";
  // The first position makes the terminal known.
  if (Load(target, 1, 1).failures != 0) return 1;
  if (!korda::test::WaitFor([&] { return TeledataTimes(korda::test::ReadFile(log)).size() >= 1; },
                            std::chrono::seconds(60)))
    return 1;
  std::vector<int64_t> accepted;
  CURL* curl = curl_easy_init();
  curl_easy_setopt(curl, CURLOPT_URL, target.c_str());
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, kEnvelope.c_str());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(kEnvelope.size()));
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Discard);
  for (int i = 0; i < messages; ++i) {
    long status = 0;
    if (curl_easy_perform(curl) == CURLE_OK) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    if (status != 200) return 1;
    accepted.push_back(NowMs());
  }
  curl_easy_cleanup(curl);
  size_t wanted = static_cast<size_t>(messages) + 1;
  if (!korda::test::WaitFor([&] { return TeledataTimes(korda::test::ReadFile(log)).size() >= wanted; },
                            std::chrono::seconds(600))) {
    std::printf("delivery: only %zu of %zu records arrived\n", TeledataTimes(korda::test::ReadFile(log)).size(),
                wanted);
    return 1;
  }
  std::vector<int64_t> records = TeledataTimes(korda::test::ReadFile(log));
  std::vector<double> delays;
  for (int i = 0; i < messages; ++i) delays.push_back(static_cast<double>(records[i + 1] - accepted[i]));
  double seconds = std::max<int64_t>(1, records[messages] - accepted[0]) / 1000.0;
  std::sort(delays.begin(), delays.end());
  std::printf("delivery (terminal known): %d positions in %.2f s, %8.1f positions/s; 200 to server record: "
              "median %.0f ms, p99 %.0f ms\n",
              messages, seconds, messages / seconds, delays[delays.size() / 2],
              delays[std::min(delays.size() - 1, delays.size() * 99 / 100)]);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--durable-intake") return DurableIntake(argv[2], argv[3]);
  int requests = argc > 1 ? std::atoi(argv[1]) : 300;
  if (requests <= 0) requests = 300;
  int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
  if (rounds <= 0) rounds = 3;
  curl_global_init(CURL_GLOBAL_ALL);
  const char* bare_server = BARE_HTTP_SERVER;
  setenv("TELVAR", TELVAR_PROGRAM, 0);
  setenv("KORDA_WINPORT_HTTP_LOOPBACK", "1", 1);
  char self[4096];
  ssize_t self_length = readlink("/proc/self/exe", self, sizeof(self) - 1);
  if (self_length <= 0) return 1;
  self[self_length] = '\0';
  // The disk is shared: rounds that take turns, and the medians' ratios.
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  for (int clients : {1, 8}) {
    std::vector<double> bare, durable, debug0, debug2;
    for (int round = 0; round < rounds; ++round) {
      bare.push_back(Handler(bare_server, {"PREFIX"}, "bare handler", clients, requests, 0));
      durable.push_back(
          Handler(self, {"--durable-intake", "PREFIX", "FILE"}, "durable intake", clients, requests, bare.back()));
      for (int debug : {0, 2}) {
        RefusingPort port(RefusingPort::kForServerUnderTest);
        telvar_test::TelvarProgram telvar;
        telvar.WriteGlobalIni({{"OTHER", {{"DEBUG", std::to_string(debug)}}}});
        telvar.WriteConnections({{"HTTP_CONNECTION",
                                  {{"URL", "http://+:" + std::to_string(port.port()) + "/bench/"},
                                   {"Debug", std::to_string(debug)},
                                   {"LogFile", "bench.log"}}}});
        telvar.Start();
        if (!telvar.WaitOutput("listening for requests on the following url1: ")) return 1;
        WarmUp("http://127.0.0.1:" + std::to_string(port.port()) + "/bench/");
        Result r = Load("http://127.0.0.1:" + std::to_string(port.port()) + "/bench/", clients, requests);
        Print(debug == 0 ? "Telvar Debug 0" : "Telvar Debug 2", clients, r, bare.back(), durable.back());
        (debug == 0 ? debug0 : debug2).push_back(r.per_second);
      }
    }
    double b = median(bare), d = median(durable);
    std::printf("median of %d rounds, clients %d: bare %.1f, durable intake %.1f (%.2f of bare), Telvar Debug 0 "
                "%.1f (%.2f of durable), Debug 2 %.1f (%.2f of durable)\n",
                rounds, clients, b, d, d / b, median(debug0), median(debug0) / d, median(debug2), median(debug2) / d);
  }
  if (std::string(EGTS_TEST_SERVER).empty()) {
    std::printf("delivery: no test EGTS server in this build\n");
    return 0;
  }
  return Delivery(EGTS_TEST_SERVER, requests);
}
