// Telvar's intake under load: PutCoord requests accepted per second over
// HTTP by the real program ("/app"), with 1 and 8 keep-alive clients, at
// Debug 0 and at Debug 2 (URL log and request log on), against a bare
// handler on the same HTTP layer that reads the body and answers 200
// without queueing, in the same run. Prints each figure and its ratio to
// the bare handler's, and the median and 99th percentile of a request.
//
//   telvar_bench [REQUESTS_PER_CLIENT]   (default 300)
#include <curl/curl.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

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

void Print(const char* what, int clients, const Result& r, double baseline) {
  std::printf("%-22s clients %d: %8.1f requests/s  ratio %.2f  median %.2f ms  p99 %.2f ms  failures %ld\n", what,
              clients, r.per_second, baseline > 0 ? r.per_second / baseline : 0.0, r.median_ms, r.p99_ms, r.failures);
}

}  // namespace

int main(int argc, char** argv) {
  int requests = argc > 1 ? std::atoi(argv[1]) : 300;
  if (requests <= 0) requests = 300;
  curl_global_init(CURL_GLOBAL_ALL);
  const char* bare_server = BARE_HTTP_SERVER;
  setenv("TELVAR", TELVAR_PROGRAM, 0);
  setenv("KORDA_WINPORT_HTTP_LOOPBACK", "1", 1);
  for (int clients : {1, 8}) {
    double baseline;
    {
      RefusingPort port(RefusingPort::kForServerUnderTest);
      korda::test::TempDir dir;
      korda::test::BackgroundProcess bare(bare_server, {"http://+:" + std::to_string(port.port()) + "/bench/"},
                                          dir.path(), dir.File("bare.log"),
                                          {"KORDA_WINPORT_ROOT=" + telvar_test::StateRoot()});
      if (!korda::test::WaitFor([&] { return korda::test::ReadFile(dir.File("bare.log")).find("READY") !=
                                             std::string::npos; },
                                std::chrono::seconds(60)))
        return 1;
      Result r = Load("http://127.0.0.1:" + std::to_string(port.port()) + "/bench/", clients, requests);
      baseline = r.per_second;
      Print("bare handler", clients, r, baseline);
    }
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
      Result r = Load("http://127.0.0.1:" + std::to_string(port.port()) + "/bench/", clients, requests);
      Print(debug == 0 ? "Telvar Debug 0" : "Telvar Debug 2", clients, r, baseline);
    }
  }
  return 0;
}
