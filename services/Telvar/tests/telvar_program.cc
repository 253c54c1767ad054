/*
 * Runs the real program in a folder of its own and gives tests a view of its queues and output.
 * The test process and the program work on the same state root, exported here and passed on in the
 * program's environment, so a message sent on one side is visible on the other. A test writes the
 * ini files first, then starts the program, then polls its output file or peeks at the queues.
 * Queue names differ between instances because that root is shared by all of them.
 */
#include "services/Telvar/tests/telvar_program.h"

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>

#include "platform/win32/posix/queue_store.h"
#include "platform/win32/win32.h"
#include "services/Telvar/queue_send.h"

namespace telvar_test {

namespace mq = korda::win32::mq;
using korda::test::ReadFile;
using korda::test::WriteFile;

// Both statics are set up once, on the first call, and in this order, since the export needs the
// folder's path. The folder lasts until the process exits, so queues outlive the TelvarProgram
// that used them.
const std::string& StateRoot() {
  static korda::test::TempDir root;
  static bool exported = setenv("KORDA_WINPORT_ROOT", root.path().c_str(), 1) == 0;
  (void)exported;
  return root.path();
}

namespace {

// Widens byte by byte, which is right only for ASCII names.
std::wstring PathName(const std::string& name) { return L".\\private$\\" + std::wstring(name.begin(), name.end()); }

std::string Narrow(const std::wstring& wide) {
  std::string text;
  for (wchar_t c : wide) text += static_cast<char>(c);  // the tests' labels are ASCII
  return text;
}

}  // namespace

// A name that does not parse or a queue that cannot be opened gives an empty list, the same as a
// queue without messages. A test that must tell these apart has to check separately that the queue
// exists.
std::vector<QueueMessage> PeekQueue(const std::string& name) {
  // Called only for its effect: the root must be exported before the first queue call.
  StateRoot();
  std::vector<QueueMessage> messages;
  std::string folder_name;
  if (!mq::ParsePathName(PathName(name).c_str(), &folder_name)) return messages;
  std::unique_ptr<mq::QueueFolder> folder;
  if (mq::QueueFolder::Open(folder_name, &folder) != MQ_OK) return messages;
  for (uint64_t sequence : folder->List()) {
    mq::Message message;
    // The program may take a message between the listing and this read, so one that can no longer
    // be read is skipped and not treated as an error.
    if (folder->Read(sequence, &message) != mq::QueueFolder::kRead) continue;
    messages.push_back({message.body, Narrow(message.label), message.app_specific});
  }
  return messages;
}

bool SendToQueue(const std::string& name, const std::string& body, const std::string& label, unsigned app_specific) {
  StateRoot();
  WCHAR format_name[2048];
  // The capacity in characters, not bytes; the call takes it in and writes the used length back.
  DWORD length = 2048;
  if (MQPathNameToFormatName(PathName(name).c_str(), format_name, &length) != MQ_OK) return false;
  QUEUEHANDLE queue = nullptr;
  if (MQOpenQueue(format_name, MQ_SEND_ACCESS, MQ_DENY_NONE, &queue) != MQ_OK) return false;
  ULONG number = app_specific;
  // The result is held until the handle is closed, so a failed send does not leak the queue
  // handle.
  HRESULT result = SendQueueMessage(queue, body.data(), body.size(), label.c_str(), &number);
  MQCloseQueue(queue);
  return result == MQ_OK;
}

std::string IniText(const IniSections& sections) {
  std::string text;
  for (const auto& [section, keys] : sections) {
    text += "[" + section + "]\r\n";
    for (const auto& [key, value] : keys) text += key + "=" + value + "\r\n";
  }
  return text;
}

TelvarProgram::TelvarProgram() {
  StateRoot();
  static std::atomic<int> count{0};
  // The process id keeps test processes apart and the counter keeps instances within one apart,
  // giving for example tv4711_0_requests and then tv4711_1_requests.
  std::string stem = "tv" + std::to_string(getpid()) + "_" + std::to_string(count++);
  requests_ = stem + "_requests";
  logs_ = stem + "_logs";
  urls_ = stem + "_url";
}

TelvarProgram::~TelvarProgram() { Kill(); }

void TelvarProgram::WriteGlobalIni(const std::map<std::string, std::map<std::string, std::string>>& overrides) {
  std::map<std::string, std::map<std::string, std::string>> ini = {
      {"SERVICE",
       {{"INNER_NAME", "TelvarTest"}, {"DISPLAY_NAME", "Telvar Test"}, {"EVENT_SOURCE", "TelvarTest"},
        {"QUEUEOFREQUESTS", requests_}, {"QUEUEOFLOGS", logs_}, {"QUEUEOFURL", urls_}}},
      {"EGTSSERVER",
       {{"SERVERIP", "127.0.0.1"}, {"PORT", std::to_string(egts_.port())}, {"USER", "user"}, {"PASSWORD", "pw"},
        {"HDID", "5"}, {"FILECOMPARER", "0"}}},
      {"OTHER",
       {{"GMTHOUR", "0"}, {"GMTMINUTE", "0"}, {"TIMEOUT", "2000"}, {"DEVICEWITHOUTPREFIXLEN", "8"}, {"DEBUG", "0"}}},
  };
  // Overrides go in last and so win over the defaults. A section that is not among the defaults is
  // created.
  for (const auto& [section, keys] : overrides)
    for (const auto& [key, value] : keys) {
      if (value == "-")
        ini[section].erase(key);
      else
        ini[section][key] = value;
    }
  IniSections sections;
  for (const auto& [section, keys] : ini) sections.push_back({section, {keys.begin(), keys.end()}});
  WriteFile(File("Global.ini"), IniText(sections));
}

void TelvarProgram::WriteConnections(const IniSections& sections) { WriteFile(File("Connections.ini"), IniText(sections)); }

// Needs TELVAR to hold the program's path. Call Kill before starting again: the new process object
// is built before the old one is released. UTC keeps the program's local times independent of the
// machine.
void TelvarProgram::Start(const std::vector<std::string>& extra_env) {
  std::vector<std::string> env = {"KORDA_WINPORT_ROOT=" + StateRoot(), "KORDA_WINPORT_HTTP_LOOPBACK=1", "TZ=UTC"};
  env.insert(env.end(), extra_env.begin(), extra_env.end());
  process_ = std::make_unique<korda::test::BackgroundProcess>(getenv("TELVAR"), std::vector<std::string>{"/app"},
                                                              dir(), File("telvar.out"), env);
}

// May be called repeatedly or before any start; the destructor relies on this after a test has
// already killed the program.
void TelvarProgram::Kill() {
  if (process_) process_->Stop(SIGKILL, std::chrono::seconds(30));
  process_.reset();
}

bool TelvarProgram::Running() { return process_ && process_->Running(); }

std::string TelvarProgram::Output() const { return ReadFile(File("telvar.out")); }

// Counts matches that do not overlap, going on behind each one. text must not be empty, or the
// search would never move forward.
size_t TelvarProgram::Count(const std::string& text) const {
  std::string output = Output();
  size_t count = 0;
  for (size_t at = output.find(text); at != std::string::npos; at = output.find(text, at + text.size())) ++count;
  return count;
}

bool TelvarProgram::WaitOutput(const std::string& text, size_t times) const {
  return korda::test::WaitFor([&] { return Count(text) >= times; }, std::chrono::seconds(60));
}

}  // namespace telvar_test
