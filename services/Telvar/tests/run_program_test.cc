// The run of the real program: its queues, the settings codes seen from
// outside, the pause after a failed run, a queue that cannot be set up
// (console and service mode) and "/uninstall", which keeps the queues.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "platform/win32/posix/queue_store.h"
#include "platform/win32/win32.h"
#include "services/Telvar/tests/telvar_program.h"
#include "tests/support/installed_service.h"

namespace {

using korda::test::ProcessResult;
using korda::test::ReadFile;
using korda::test::RunProgram;
using korda::test::WaitFor;
using korda::test::WriteFile;
using telvar_test::PeekQueue;
using telvar_test::SendToQueue;
using telvar_test::StateRoot;
using telvar_test::TelvarProgram;

bool QueueExists(const std::string& name) {
  std::unique_ptr<korda::win32::mq::QueueFolder> folder;
  std::string folder_name;
  std::wstring path = L".\\private$\\" + std::wstring(name.begin(), name.end());
  return korda::win32::mq::ParsePathName(path.c_str(), &folder_name) &&
         korda::win32::mq::QueueFolder::Open(folder_name, &folder) == MQ_OK;
}

// Seconds of the day of a start.rst line "DD.MM.YYYY hh:mm:ss.mmm".
double SecondsOfDay(const std::string& line) {
  int day, month, year, hours, minutes, seconds, millis;
  if (std::sscanf(line.c_str(), "%d.%d.%d %d:%d:%d.%d", &day, &month, &year, &hours, &minutes, &seconds,
                  &millis) != 7)
    return -1;
  return hours * 3600 + minutes * 60 + seconds + millis / 1000.0;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) lines.push_back(line);
  return lines;
}

TEST(TelvarRun, QueuesAreCreatedThenOpenedAndKeepTheirMessages) {
  TelvarProgram telvar;
  telvar.WriteGlobalIni();
  telvar.Start();  // no Connections.ini: the listener retries every 500 ms
  ASSERT_TRUE(telvar.WaitOutput("get settings ...\n", 3)) << telvar.Output();
  EXPECT_TRUE(QueueExists(telvar.requests()));
  EXPECT_TRUE(QueueExists(telvar.logs()));
  EXPECT_TRUE(QueueExists(telvar.urls()));
  ASSERT_TRUE(SendToQueue(telvar.requests(), "kept", "L"));
  telvar.Kill();

  telvar.Start();
  ASSERT_TRUE(telvar.WaitOutput("get settings ...\n", 2)) << telvar.Output();
  std::vector<telvar_test::QueueMessage> messages = PeekQueue(telvar.requests());
  ASSERT_GE(messages.size(), 1u);
  EXPECT_EQ(messages[0].body, "kept");
  EXPECT_EQ(telvar.Output().find("Queue"), std::string::npos) << telvar.Output();
}

struct QueueFault {
  const char* name;
  const char* function;
  int queue;  // 0 requests, 1 logs, 2 URL
  const char* line;
};

class TelvarQueueFaults : public ::testing::TestWithParam<QueueFault> {};

// The step's line, no worker, and the run ends: the process returns.
TEST_P(TelvarQueueFaults, NoWorkerAndTheRunEnds) {
  TelvarProgram telvar;
  telvar.WriteGlobalIni();
  telvar.WriteConnections({});
  std::string queues[] = {telvar.requests(), telvar.logs(), telvar.urls()};
  telvar.Start({std::string("KORDA_WINPORT_FAULTS=") + GetParam().function + "@" + queues[GetParam().queue] +
                "=0xC00E0025"});
  ASSERT_TRUE(WaitFor([&] { return !telvar.Running(); }, std::chrono::seconds(60))) << telvar.Output();
  EXPECT_NE(telvar.Output().find(GetParam().line), std::string::npos) << telvar.Output();
  EXPECT_EQ(telvar.Output().find("get settings"), std::string::npos) << telvar.Output();
  EXPECT_EQ(telvar.Count("start service"), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Table, TelvarQueueFaults,
    ::testing::Values(QueueFault{"CreateRequests", "MQCreateQueue", 0, "\nCreating a Queue failed\n"},
                      QueueFault{"CreateLogs", "MQCreateQueue", 1, "\nCreating a Queue2 failed\n"},
                      QueueFault{"CreateUrl", "MQCreateQueue", 2, "\nCreating a Queue3 failed\n"},
                      QueueFault{"OpenRequests", "MQOpenQueue", 0, "\nOpening a Queue1 failed c00e0025\n"},
                      QueueFault{"OpenLogs", "MQOpenQueue", 1, "\nOpening a Queue2 failed c00e0025\n"},
                      QueueFault{"OpenUrl", "MQOpenQueue", 2, "\nOpening a Queue3 failed c00e0025\n"}),
    [](const ::testing::TestParamInfo<QueueFault>& info) { return std::string(info.param.name); });

// A missing setting ends the run with its code; the next run starts after
// the loop's pause, not at once.
TEST(TelvarRun, FailingSettingsDoNotSpin) {
  TelvarProgram telvar;
  telvar.WriteGlobalIni({{"SERVICE", {{"QUEUEOFURL", "-"}}}});
  telvar.Start();
  ASSERT_TRUE(telvar.WaitOutput("-3\r\n", 2)) << telvar.Output();
  std::vector<std::string> starts = Lines(ReadFile(telvar.File("start.rst")));
  ASSERT_GE(starts.size(), 2u);
  double gap = SecondsOfDay(starts[1]) - SecondsOfDay(starts[0]);
  if (gap < 0) gap += 24 * 3600;
  EXPECT_GE(gap, 4.9) << starts[0] << " / " << starts[1];
  EXPECT_FALSE(QueueExists(telvar.requests()));
}

// One installation folder with a copy of the program, its service name of
// its own; every service still running at the end is stopped.
class TelvarService : public ::testing::Test {
 protected:
  void SetUp() override {
    static int count = 0;
    name_ = "TelvarTest" + std::to_string(getpid()) + "n" + std::to_string(count++);
    exe_ = dir_.File("Telvar");
    std::filesystem::copy_file(getenv("TELVAR"), exe_);
    std::filesystem::permissions(exe_, std::filesystem::perms::owner_all);
  }
  void TearDown() override {
    // No more restarts, then end whatever still runs.
    HKEY key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, ("System\\CurrentControlSet\\Services\\" + name_).c_str(), 0,
                      KEY_SET_VALUE, &key) == 0) {
      RegDeleteValueA(key, "FailureActions");
      RegCloseKey(key);
    }
    Sc("stop");
    WaitFor([&] { return KillService() == 0; }, std::chrono::seconds(10));
    RunProgram(exe_, {"/uninstall"}, dir_.path(), std::chrono::seconds(60), Env());
    // One the status record no longer names (a start that was under way).
    korda::test::KillStandInProcesses(StateRoot());
    std::filesystem::remove(StateRoot() + "/faults");
  }
  // Kills the live process the status record names; how many it killed.
  int KillService() {
    std::istringstream in(ReadFile(StateRoot() + "/scm/" + Lower(name_) + ".status"));
    std::string field;
    long value;
    int killed = 0;
    while (in >> field >> value)
      if (field == "pid" && value > 0 && kill(static_cast<pid_t>(value), SIGKILL) == 0) ++killed;
    return killed;
  }
  static std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
  }
  std::string History() { return ReadFile(StateRoot() + "/scm/" + Lower(name_) + ".history"); }
  std::vector<std::string> Env() const { return {"KORDA_WINPORT_ROOT=" + StateRoot(), "KORDA_WINPORT_HTTP_LOOPBACK=1"}; }
  void WriteGlobalIni(const std::string& requests, const std::string& logs, const std::string& urls) {
    telvar_test::IniSections ini = {
        {"SERVICE",
         {{"INNER_NAME", name_}, {"DISPLAY_NAME", name_ + " display"}, {"EVENT_SOURCE", name_},
          {"QUEUEOFREQUESTS", requests}, {"QUEUEOFLOGS", logs}, {"QUEUEOFURL", urls}}},
        {"EGTSSERVER", {{"SERVERIP", "127.0.0.1"}, {"PORT", "1"}, {"USER", "u"}, {"PASSWORD", "p"}}},
        {"OTHER", {{"GMTHOUR", "0"}, {"GMTMINUTE", "0"}, {"TIMEOUT", "1000"}, {"DEVICEWITHOUTPREFIXLEN", "8"},
                   {"DEBUG", "0"}}},
    };
    WriteFile(dir_.File("Global.ini"), telvar_test::IniText(ini));
  }
  ProcessResult Sc(const std::string& command) {
    return RunProgram(getenv("KORDA_SC"), {command, name_}, dir_.path(), std::chrono::seconds(60), Env());
  }
  std::string Field(const std::string& field) {
    std::string out = Sc("query").out;
    size_t at = out.find("  " + field);
    if (at == std::string::npos) return "";
    size_t start = out.find_first_not_of(' ', at + 2 + field.size());
    return out.substr(start, out.find('\n', start) - start);
  }
  ProcessResult Install() { return RunProgram(exe_, {"/install"}, dir_.path(), std::chrono::seconds(60), Env()); }

  korda::test::TempDir dir_;
  std::string name_, exe_;
};

// Queues that cannot be set up end the run with no worker: the service
// must not stay "running" with nothing in it.
TEST_F(TelvarService, QueueFailureReportsTheServiceStopped) {
  std::string stem = name_ + "_f";
  WriteGlobalIni(stem + "_requests", stem + "_logs", stem + "_url");
  WriteFile(StateRoot() + "/faults", "MQCreateQueue@" + stem + "_logs=0xC00E0025\n");
  ProcessResult installed = Install();
  ASSERT_NE(installed.out.find("[Service created.] " + name_ + " display"), std::string::npos) << installed.out;
  // Stopped with ERROR_SERVICE_SPECIFIC_ERROR and the run-ended code.
  EXPECT_TRUE(WaitFor([&] { return History().find("status state=1 checkpoint=0 waithint=0 win32=1066 specific=1") !=
                                   std::string::npos; },
                      std::chrono::seconds(60)))
      << History();
  EXPECT_EQ(History().find("status state=1 checkpoint=0 waithint=0 win32=0 "), std::string::npos) << History();
}

TEST_F(TelvarService, UninstallKeepsTheQueuesAndTheirMessages) {
  std::string stem = name_ + "_u";
  WriteGlobalIni(stem + "_requests", stem + "_logs", stem + "_url");
  ASSERT_NE(Install().out.find("[Service created.]"), std::string::npos);
  ASSERT_TRUE(WaitFor([&] { return QueueExists(stem + "_url"); }, std::chrono::seconds(60))) << Sc("query").out;
  EXPECT_EQ(Field("state"), "4 RUNNING");
  ASSERT_TRUE(SendToQueue(stem + "_requests", "stays", ""));
  Sc("stop");
  ProcessResult removed = RunProgram(exe_, {"/uninstall"}, dir_.path(), std::chrono::seconds(60), Env());
  EXPECT_NE(removed.out.find("[Service deleted.] " + name_ + " display"), std::string::npos) << removed.out;
  for (const char* suffix : {"_requests", "_logs", "_url"}) EXPECT_TRUE(QueueExists(stem + suffix)) << suffix;
  std::vector<telvar_test::QueueMessage> messages = PeekQueue(stem + "_requests");
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].body, "stays");
}

}  // namespace

namespace {

// Installed as a service, an order given up also leaves an error event of
// Telvar's event source.
TEST_F(TelvarService, GivenUpLogOrderLeavesAnErrorEvent) {
  std::string stem = name_ + "_e";
  WriteGlobalIni(stem + "_requests", stem + "_logs", stem + "_url");
  ASSERT_NE(Install().out.find("[Service created.]"), std::string::npos);
  ASSERT_TRUE(WaitFor([&] { return QueueExists(stem + "_url"); }, std::chrono::seconds(60))) << Sc("query").out;
  ASSERT_TRUE(SendToQueue(stem + "_logs", "entry", "no_such_dir\\" + name_ + ".log", 3));
  std::string text = "File order for 'no_such_dir\\\\" + name_ + ".log' (5 bytes) taken off the queue";
  EXPECT_TRUE(WaitFor([&] { return ReadFile(StateRoot() + "/eventlog/Application.log").find(text) !=
                                   std::string::npos; },
                      std::chrono::seconds(60)))
      << ReadFile(StateRoot() + "/eventlog/Application.log");
  std::string log = ReadFile(StateRoot() + "/eventlog/Application.log");
  size_t line = log.rfind('\n', log.find(text));
  EXPECT_NE(log.substr(line + 1, log.find(text) - line).find("\tVeskReceiverServiceEvent\t1\t"), std::string::npos)
      << log;
  // The event comes first, the order is taken off after it.
  EXPECT_TRUE(WaitFor([&] { return PeekQueue(stem + "_logs").empty(); }, std::chrono::seconds(60)));
}

}  // namespace
