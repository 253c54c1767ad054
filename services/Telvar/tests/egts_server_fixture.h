// The test EGTS server as a background process of a test: started with a
// scenario, its port read from its "READY port=N" line, its JSON lines
// read back for the assertions.
#pragma once

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "testsupport.h"

class TestEgtsServer {
 public:
  // port 0 lets the server choose; a held RefusingPort's number makes it
  // take that port over.
  TestEgtsServer(const korda::test::TempDir& dir, const std::vector<std::string>& switches, int port = 0,
                 const std::string& name = "egts")
      : log_(dir.File(name + ".log")) {
    const char* exe = std::getenv("KORDA_TEST_EGTS_SERVER");
    std::vector<std::string> args = {"--port", std::to_string(port)};
    args.insert(args.end(), switches.begin(), switches.end());
    process_ = std::make_unique<korda::test::BackgroundProcess>(exe ? exe : "test_egts_server", args, dir.path(),
                                                                log_);
    korda::test::WaitFor(
        [&] {
          std::string text = korda::test::ReadFile(log_);
          std::size_t at = text.find("READY port=");
          if (at == std::string::npos) return false;
          port_ = std::atoi(text.c_str() + at + 11);
          return port_ > 0;
        },
        std::chrono::seconds(20));
  }
  int port() const { return port_; }
  void Stop() { process_->Stop(9, std::chrono::seconds(10)); }

  // The JSON lines logged so far that contain every one of the fragments.
  std::vector<std::string> Lines(const std::vector<std::string>& fragments = {}) const {
    std::vector<std::string> out;
    std::string text = korda::test::ReadFile(log_);
    std::size_t start = 0;
    while (start < text.size()) {
      std::size_t end = text.find('\n', start);
      if (end == std::string::npos) break;  // a line still being written
      std::string line = text.substr(start, end - start);
      start = end + 1;
      if (line.empty() || line[0] != '{') continue;
      bool all = true;
      for (const std::string& f : fragments) all = all && line.find(f) != std::string::npos;
      if (all) out.push_back(line);
    }
    return out;
  }
  std::size_t Count(const std::vector<std::string>& fragments) const { return Lines(fragments).size(); }
  bool WaitCount(const std::vector<std::string>& fragments, std::size_t n,
                 std::chrono::milliseconds limit = std::chrono::seconds(20)) const {
    return korda::test::WaitFor([&] { return Count(fragments) >= n; }, limit);
  }

 private:
  std::string log_;
  int port_ = 0;
  std::unique_ptr<korda::test::BackgroundProcess> process_;
};

// A number field of a JSON line ("rn" of {"rn":5,...}); -1 when absent.
inline long JsonNumber(const std::string& line, const std::string& key) {
  std::size_t at = line.find("\"" + key + "\":");
  if (at == std::string::npos) return -1;
  return std::strtol(line.c_str() + at + key.size() + 3, nullptr, 10);
}
