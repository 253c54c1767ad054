// Telvar run for real in "/app" mode: its own folder with Global.ini and
// Connections.ini, its own queue state ($KORDA_WINPORT_ROOT, shared with
// this test process so that tests look into the queues), every listener on
// 127.0.0.1.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/testsupport.h"

namespace telvar_test {

using IniSections = std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>>;

struct QueueMessage {
  std::string body;
  std::string label;  // windows-1251 bytes as sent; empty without a label
  unsigned app_specific = 0;
};

// The state folder of this test binary, exported before any queue call.
const std::string& StateRoot();
// Every message on the private queue, oldest first, without taking any.
std::vector<QueueMessage> PeekQueue(const std::string& name);
// Sends one recoverable message, as another process of the user would.
bool SendToQueue(const std::string& name, const std::string& body, const std::string& label,
                 unsigned app_specific = 0);

std::string IniText(const IniSections& sections);

class TelvarProgram {
 public:
  // Queue names unique to this instance; the EGTS server's port refuses.
  TelvarProgram();
  ~TelvarProgram();
  TelvarProgram(const TelvarProgram&) = delete;
  TelvarProgram& operator=(const TelvarProgram&) = delete;

  // Global.ini with every required key; overrides replace or add keys
  // (value "-" removes one).
  void WriteGlobalIni(const std::map<std::string, std::map<std::string, std::string>>& overrides = {});
  void WriteConnections(const IniSections& sections);
  void Start(const std::vector<std::string>& extra_env = {});
  // Ends the program (SIGKILL) and waits for it.
  void Kill();
  bool Running();

  std::string Output() const;
  size_t Count(const std::string& text) const;
  // Waits (bounded) until the output holds text at least times times.
  bool WaitOutput(const std::string& text, size_t times = 1) const;

  const std::string& dir() const { return dir_.path(); }
  std::string File(const std::string& name) const { return dir_.File(name); }
  const std::string& requests() const { return requests_; }
  const std::string& logs() const { return logs_; }
  const std::string& urls() const { return urls_; }

 private:
  korda::test::TempDir dir_;
  korda::test::RefusingPort egts_;
  std::string requests_, logs_, urls_;
  std::unique_ptr<korda::test::BackgroundProcess> process_;
};

}  // namespace telvar_test
