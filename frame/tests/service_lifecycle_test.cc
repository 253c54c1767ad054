// The frame's commands, ServiceMain, control handler and status pump, run
// for real: a small service program (service_test_program.cc) installs,
// starts and removes itself through the stand-in service manager, and the
// control tool pauses, continues, interrogates and stops it.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "frame/service_control.h"
#include "installed_service.h"
#include "platform/win32/win32.h"
#include "testsupport.h"

namespace {

using korda::test::ProcessResult;
using korda::test::ReadFile;
using korda::test::RunProgram;
using korda::test::TempDir;
using korda::test::WaitFor;
using korda::test::WriteFile;
using std::chrono::milliseconds;

const char kName[] = "KordaFrameTest";
const char kDisplay[] = "Korda Frame Test";
const char kCreated[] = "[Service created.] Korda Frame Test\r\n";
const char kStarted[] = "Service start pending.\nStartService SUCCESS.\n";
const char kDeleted[] = "[Service deleted.] Korda Frame Test\r\n";

std::string Line(const std::string& text) { return "[" + text + "] " + kDisplay + "\r\n"; }

// Windows form of a path, as GetModuleFileNameA gives it here.
std::string Backslashed(std::string path) {
  for (char& c : path)
    if (c == '/') c = '\\';
  return path;
}

// One store and one installation folder (with blanks in its path) holding a
// copy of the service program and its Setup.ini. Services still running at
// the end are killed.
class Installation {
 public:
  explicit Installation(const std::string& test = "", bool with_description = true,
                        const std::string& subfolder = "dir with blanks") {
    folder_ = dir_.path() + "/" + subfolder;
    std::filesystem::create_directories(folder_);
    exe_ = folder_ + "/frame test service";
    std::filesystem::copy_file(
        getenv(with_description ? "KORDA_FRAME_TEST_SERVICE" : "KORDA_FRAME_TEST_SERVICE_NODESC"), exe_);
    WriteFile(folder_ + "/Setup.ini", std::string("[SERVICE]\r\nINNER_NAME=") + kName +
                                          "\r\nDISPLAY_NAME=" + kDisplay + "\r\n[TEST]\r\n" + test);
    setenv("KORDA_WINPORT_ROOT", root_.path().c_str(), 1);
  }
  ~Installation() {
    // No more restarts, then end whatever still runs.
    HKEY key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE,
                      (std::string("System\\CurrentControlSet\\Services\\") + kName).c_str(), 0,
                      KEY_SET_VALUE, &key) == 0) {
      RegDeleteValueA(key, "FailureActions");
      RegCloseKey(key);
    }
    WaitFor([&] { return KillServices() == 0; }, milliseconds(5000));
    // One no status record names any more (a start under way as the
    // service went).
    korda::test::KillStandInProcesses(root_.path());
    WaitFor([] { return waitpid(-1, nullptr, WNOHANG) <= 0; }, milliseconds(2000));
    unsetenv("KORDA_WINPORT_ROOT");
  }
  // Kills the live processes the status records name; returns how many.
  int KillServices() {
    int killed = 0;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(root_.path() + "/scm", ec)) {
      if (entry.path().extension() != ".status") continue;
      std::istringstream in(ReadFile(entry.path()));
      std::string key;
      long value;
      while (in >> key >> value) {
        if (key != "pid" || value <= 0) continue;
        waitpid(static_cast<pid_t>(value), nullptr, WNOHANG);
        if (kill(static_cast<pid_t>(value), SIGKILL) == 0) ++killed;
      }
    }
    return killed;
  }

  ProcessResult Run(const std::vector<std::string>& args, const std::string& faults = "",
                    const std::string& cwd = "", const std::vector<std::string>& more_env = {}) {
    std::vector<std::string> env = {"KORDA_WINPORT_ROOT=" + root_.path()};
    if (!faults.empty()) env.push_back("KORDA_WINPORT_FAULTS=" + faults);
    env.insert(env.end(), more_env.begin(), more_env.end());
    return RunProgram(exe_, args, cwd.empty() ? folder_ : cwd, milliseconds(60000), env);
  }
  ProcessResult Sc(const std::string& command, const std::vector<std::string>& more_env = {}) {
    std::vector<std::string> env = {"KORDA_WINPORT_ROOT=" + root_.path()};
    env.insert(env.end(), more_env.begin(), more_env.end());
    return RunProgram(getenv("KORDA_SC"), {command, kName}, folder_, milliseconds(60000), env);
  }
  // The state line of korda_sc's report ("4 RUNNING"), or the error text.
  std::string State(const std::string& command = "query") { return korda::test::ScState(Sc(command)); }
  std::string Field(const std::string& report, const std::string& name) {
    size_t at = report.find("  " + name);
    if (at == std::string::npos) return "";
    size_t start = report.find_first_not_of(' ', at + 2 + name.size());
    return report.substr(start, report.find('\n', start) - start);
  }
  int Heartbeat() {
    std::string text = ReadFile(folder_ + "/heartbeat.txt");
    return text.empty() ? -1 : std::stoi(text);
  }
  // The status reports of the history without their times. Start-pending
  // reports appear only when a start takes a second or more (a busy
  // machine); tests of other things leave them out.
  std::vector<std::string> Statuses(bool with_pending = true) {
    std::vector<std::string> out;
    std::istringstream in(ReadFile(root_.path() + "/scm/kordaframetest.history"));
    std::string line;
    while (std::getline(in, line)) {
      size_t at = line.find(" status ");
      if (at == std::string::npos) continue;
      std::string status = line.substr(at + 8);
      if (with_pending || status.rfind("state=2 ", 0) != 0) out.push_back(status);
    }
    return out;
  }
  long long HistoryTime(const std::string& event, int nth = 0) {
    std::istringstream in(ReadFile(root_.path() + "/scm/kordaframetest.history"));
    std::string line;
    while (std::getline(in, line)) {
      if (line.find(" " + event) != std::string::npos && nth-- == 0)
        return std::stoll(line.substr(0, line.find(' ')));
    }
    return -1;
  }
  std::string RegText(const std::string& key, const char* value) {
    HKEY k;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_QUERY_VALUE, &k) != 0) return "-";
    char buffer[1024] = {};
    DWORD size = sizeof buffer - 1, type = 0;
    LONG r = RegQueryValueExA(k, value, nullptr, &type, reinterpret_cast<LPBYTE>(buffer), &size);
    RegCloseKey(k);
    if (r != 0) return "-";
    if (type == REG_DWORD) return std::to_string(*reinterpret_cast<DWORD*>(buffer));
    return buffer;
  }
  bool ServiceExists() {
    SC_HANDLE m = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
    SC_HANDLE s = OpenServiceA(m, kName, SERVICE_QUERY_STATUS);
    if (s) CloseServiceHandle(s);
    CloseServiceHandle(m);
    return s != nullptr;
  }
  const std::string& root() const { return root_.path(); }
  const std::string& folder() const { return folder_; }
  const std::string& exe() const { return exe_; }

 private:
  TempDir root_, dir_;
  std::string folder_, exe_;
};

class ServiceFrameTest : public ::testing::Test {
 protected:
  // Service processes outlive their installer; as the subreaper of this
  // test they come back here when they end, and are reaped.
  static void SetUpTestSuite() { prctl(PR_SET_CHILD_SUBREAPER, 1); }
};

// Every text of the command line and of the installation steps, each from
// the situation that produces it.
TEST_F(ServiceFrameTest, CommandLinePrintsEachTextAsSpecified) {
  const std::string k13 = Line(
      "Can not delete key "
      "HKLM\\System\\CurrentControlSet\\Services\\Eventlog\\Application\\MyServiceEventSource.");
  struct Case {
    const char* what;
    std::vector<std::string> before;  // a command run first
    std::function<void()> prepare;
    std::string faults;
    std::vector<std::string> args;
    std::string out;
    int exit_status;
    std::string settings = "";
    bool with_description = true;
  } cases[] = {
      {"install, any case, extra arguments ignored",
       {},
       nullptr,
       "",
       {"/InStAlL", "x"},
       std::string(kCreated) + kStarted,
       0},
      {"install-auto", {}, nullptr, "", {"/install-auto"}, std::string(kCreated) + kStarted, 0},
      {"the key without its slash",
       {},
       nullptr,
       "",
       {"install"},
       Line("Command line keys: /INSTALL, INSTALL-AUTO, /APP, /UNINSTALL ."),
       0},
      {"access denied",
       {},
       nullptr,
       "OpenSCManagerA=5",
       {"/install"},
       Line("Can not open SCM. Access denide.") + Line("Can not open SCM. Access denide."),
       0},
      {"no service manager",
       {},
       nullptr,
       "OpenSCManagerA=1722",
       {"/install"},
       Line("Can not open SCM. ") + Line("Can not open SCM. "),
       0},
      {"display name taken",
       {},
       [] {
         SC_HANDLE m = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
         CloseServiceHandle(CreateServiceA(m, "Other", "korda frame TEST", SERVICE_ALL_ACCESS,
                                           SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START,
                                           SERVICE_ERROR_NORMAL, "/bin/true", nullptr, nullptr, nullptr,
                                           nullptr, nullptr));
         CloseServiceHandle(m);
       },
       "",
       {"/install"},
       k13 + Line("Can not create servise. Dup name."),
       0},
      {"service exists: the roll-back removes it",
       {"/install"},
       nullptr,
       "",
       {"/install"},
       kDeleted + Line("Can not create service. Service exists."),
       0},
      {"creation fails otherwise",
       {},
       nullptr,
       "CreateServiceA=1057",
       {"/install"},
       k13 + Line("Can not create service."),
       0},
      {"no description text",
       {},
       nullptr,
       "",
       {"/install"},
       k13 + Line("Can not load description."),
       0,
       "",
       false},
      {"service key cannot be opened",
       {},
       nullptr,
       "RegOpenKeyExA@Services\\KordaFrameTest=5",
       {"/install"},
       k13 + Line("Can not open key HKLM\\System\\CurrentControlSet\\Services\\MyService."),
       0},
      {"description cannot be written",
       {},
       nullptr,
       "RegSetValueExA@Description=5",
       {"/install"},
       k13 + Line("Can not write description."),
       0},
      {"event-source key cannot be created",
       {},
       nullptr,
       "RegCreateKeyExA=5",
       {"/install"},
       k13 + Line("Can not create key "
                  "HKLM\\System\\CurrentControlSet\\Services\\Eventlog\\Application\\"
                  "MyServiceEventSource."),
       0},
      {"message file cannot be written",
       {},
       nullptr,
       "RegSetValueExA@EventMessageFile=5",
       {"/install"},
       kDeleted + Line("Can not write path to message file in to log key."),
       0},
      {"uninstall", {"/install"}, nullptr, "", {"/uninstall"}, kDeleted, 0},
      {"uninstall: service cannot be opened",
       {"/install"},
       nullptr,
       "OpenServiceA=5",
       {"/uninstall"},
       Line("Can not open service."),
       0},
      {"uninstall: application key cannot be opened",
       {},
       nullptr,
       "RegOpenKeyExA@Eventlog\\Application=5",
       {"/uninstall"},
       Line("Can not open key HKLM\\System\\CurrentControlSet\\Services\\Eventlog\\Application."),
       0},
      {"uninstall: nothing installed", {}, nullptr, "", {"/UNINSTALL"}, k13, 0},
      {"uninstall: only the event-source key is left",
       {},
       [] {
         HKEY key;
         RegCreateKeyExA(HKEY_LOCAL_MACHINE,
                         "System\\CurrentControlSet\\Services\\Eventlog\\Application\\KordaFrameTestEvent", 0,
                         nullptr, REG_OPTION_NON_VOLATILE, KEY_SET_VALUE, nullptr, &key, nullptr);
         RegCloseKey(key);
       },
       "",
       {"/uninstall"},
       kDeleted,
       0},
      {"no argument: the dispatcher fails in a console", {}, nullptr, "", {}, "dispatcher returned\r\n", 1},
      {"app runs the body in the console; a run that returns is a failure",
       {},
       nullptr,
       "",
       {"/app"},
       "beat 1\nbeat 2\nbeat 3\nrun ended\n",
       1,
       "BEATS=3\r\n"},
      {"an exception in the set-up",
       {},
       nullptr,
       "",
       {"/install"},
       "bug in program\r\n",
       156 /* -100 */,
       "THROW=1\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Installation inst(c.settings, c.with_description);
    if (!c.before.empty()) {
      ASSERT_EQ(0, inst.Run(c.before).exit_status);
    }
    if (c.prepare) c.prepare();
    ProcessResult r = inst.Run(c.args, c.faults);
    EXPECT_EQ(c.out, r.out);
    EXPECT_EQ(c.exit_status, r.exit_status);
  }
}

TEST_F(ServiceFrameTest, AppModeRunsWithoutTheServiceManager) {
  Installation inst("BEATS=2\r\n");
  EXPECT_EQ("beat 1\nbeat 2\nrun ended\n", inst.Run({"/APP"}).out);
  EXPECT_FALSE(inst.ServiceExists());
  EXPECT_EQ("", ReadFile(inst.root() + "/scm/kordaframetest.history")) << "a status was reported";
}

TEST_F(ServiceFrameTest, WithoutSettingsTheNamesAreEmpty) {
  Installation inst;
  TempDir elsewhere;
  ProcessResult r = inst.Run({"/what"}, "", elsewhere.path());
  EXPECT_EQ(
      "Error code [-1]\r\n"
      "[Command line keys: /INSTALL, INSTALL-AUTO, /APP, /UNINSTALL .] \r\n",
      r.out);
  EXPECT_EQ(0, r.exit_status);
}

TEST_F(ServiceFrameTest, InstallWritesTheRegistryAndTheSuccessEventAndStarts) {
  Installation inst;
  ASSERT_EQ(std::string(kCreated) + kStarted, inst.Run({"/install"}).out);
  const std::string key = std::string("System\\CurrentControlSet\\Services\\") + kName;
  EXPECT_EQ("\"" + Backslashed(inst.exe()) + "\"", inst.RegText(key, "ImagePath"));
  EXPECT_EQ(kDisplay, inst.RegText(key, "DisplayName"));
  EXPECT_EQ("3", inst.RegText(key, "Start"));
  EXPECT_EQ("16", inst.RegText(key, "Type"));
  EXPECT_EQ("Korda frame test service", inst.RegText(key, "Description"));
  EXPECT_EQ("reset=10\nreboot=\ncommand=\nactions=1/0,1/0,1/0\n", inst.RegText(key, "FailureActions"));
  // Restarts are for a crash only: a stop with an error code stays stopped.
  EXPECT_EQ("-", inst.RegText(key, "FailureActionsOnNonCrashFailures"));
  const std::string source =
      "System\\CurrentControlSet\\Services\\Eventlog\\Application\\KordaFrameTestEvent";
  EXPECT_EQ(Backslashed(inst.folder()) + "\\mymsg.dll", inst.RegText(source, "EventMessageFile"));

  std::string log = ReadFile(inst.root() + "/eventlog/Application.log");
  ASSERT_NE(std::string::npos, log.find('\t'));
  EXPECT_EQ("\tKordaFrameTestEvent\t0\t0\t1\n", log.substr(log.find('\t')));

  // Started from a folder with blanks, working in its own folder.
  EXPECT_EQ("4 RUNNING", inst.State());
  EXPECT_TRUE(WaitFor([&] { return inst.Heartbeat() > 0; }, milliseconds(30000)));

  // "/install-auto" asks for an automatic start.
  Installation automatic;
  ASSERT_EQ(std::string(kCreated) + kStarted, automatic.Run({"/install-auto"}).out);
  EXPECT_EQ("2", automatic.RegText(key, "Start"));
}

TEST_F(ServiceFrameTest, PauseContinueInterrogateStopAndUninstall) {
  Installation inst;
  ASSERT_EQ(0, inst.Run({"/install"}).exit_status);
  ASSERT_TRUE(WaitFor([&] { return inst.Heartbeat() > 0; }, milliseconds(30000)));

  EXPECT_EQ("7 PAUSED", inst.State("pause"));
  // Suspended when the control returned: the worker may still finish the
  // beat it is on, parks at its next pause between beats and beats no more
  // (a running worker beats every 50 ms).
  int paused = inst.Heartbeat();
  EXPECT_FALSE(WaitFor([&] { return inst.Heartbeat() > paused + 1; }, milliseconds(1000)));

  EXPECT_EQ("4 RUNNING", inst.State("continue"));
  EXPECT_TRUE(WaitFor([&] { return inst.Heartbeat() > paused + 2; }, milliseconds(30000)));

  size_t reports = inst.Statuses().size();
  EXPECT_EQ("4 RUNNING", inst.State("interrogate"));
  std::vector<std::string> statuses = inst.Statuses();
  ASSERT_EQ(reports + 1, statuses.size());
  EXPECT_EQ(statuses[statuses.size() - 2], statuses.back());  // the same status once more

  ProcessResult stop = inst.Sc("stop");
  EXPECT_EQ("1 STOPPED", inst.Field(stop.out, "state"));
  EXPECT_EQ("0", inst.Field(stop.out, "win32 exit"));
  EXPECT_EQ(std::vector<std::string>({"state=4 checkpoint=0 waithint=0 win32=0 specific=0 controls=7",
                                      "state=7 checkpoint=0 waithint=0 win32=0 specific=0 controls=7",
                                      "state=4 checkpoint=0 waithint=0 win32=0 specific=0 controls=7",
                                      "state=4 checkpoint=0 waithint=0 win32=0 specific=0 controls=7",
                                      "state=1 checkpoint=0 waithint=0 win32=0 specific=0 controls=7"}),
            inst.Statuses(false));
  EXPECT_NE(std::string::npos, inst.Sc("stop").err.find("failed: error 1062"));  // not active

  EXPECT_EQ(kDeleted, inst.Run({"/uninstall"}).out);
  EXPECT_FALSE(inst.ServiceExists());
  EXPECT_EQ("-", inst.RegText("System\\CurrentControlSet\\Services\\Eventlog\\Application\\"
                              "KordaFrameTestEvent",
                              "EventMessageFile"));
}

// A pause while paused suspends nothing more: one continue lets the worker
// beat again.
TEST_F(ServiceFrameTest, APauseWhilePausedIsEndedByOneContinue) {
  Installation inst;
  ASSERT_EQ(0, inst.Run({"/install"}).exit_status);
  ASSERT_TRUE(WaitFor([&] { return inst.Heartbeat() > 0; }, milliseconds(30000)));
  EXPECT_EQ("7 PAUSED", inst.State("pause"));
  EXPECT_EQ("7 PAUSED", inst.State("pause"));
  const int paused = inst.Heartbeat();
  EXPECT_EQ("4 RUNNING", inst.State("continue"));
  EXPECT_TRUE(WaitFor([&] { return inst.Heartbeat() > paused + 2; }, milliseconds(30000)));
}

TEST_F(ServiceFrameTest, StopAndShutdownEndTheServiceEvenWhilePaused) {
  struct Case {
    bool pause_first;
    const char* control;
  } cases[] = {{true, "stop"}, {false, "shutdown"}, {true, "shutdown"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.control) + (c.pause_first ? " while paused" : ""));
    Installation inst;
    ASSERT_EQ(0, inst.Run({"/install"}).exit_status);
    SERVICE_STATUS_PROCESS process{};
    {
      SC_HANDLE m = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
      SC_HANDLE s = OpenServiceA(m, kName, SERVICE_QUERY_STATUS);
      DWORD needed;
      QueryServiceStatusEx(s, SC_STATUS_PROCESS_INFO, reinterpret_cast<LPBYTE>(&process), sizeof process,
                           &needed);
      CloseServiceHandle(s);
      CloseServiceHandle(m);
    }
    ASSERT_NE(0u, process.dwProcessId);
    if (c.pause_first) {
      ASSERT_EQ("7 PAUSED", inst.State("pause"));
    }
    EXPECT_EQ("1 STOPPED", inst.State(c.control));
    // The dispatcher returns and the process ends, suspended worker or not.
    EXPECT_TRUE(WaitFor(
        [&] {
          waitpid(static_cast<pid_t>(process.dwProcessId), nullptr, WNOHANG);
          return kill(static_cast<pid_t>(process.dwProcessId), 0) != 0;
        },
        milliseconds(10000)));
  }
}

// A program that sets a check for its work in hand: a stop or shutdown
// reports stop-pending, its check point raised once a second with the stop
// wait hint, until that work has finished, and only then stopped; a second
// stop meanwhile is refused as one the service cannot take now. The frame's
// stop step waits for it by its check point, though the work takes longer
// than the wait hint.
TEST_F(ServiceFrameTest, AStopWaitsForTheWorkInHandWhileItsCheckPointMoves) {
  const std::string pending_hint = "waithint=" + std::to_string(FRAME_STOP_WAIT_HINT) + " ";
  for (const char* control : {"/stop", "shutdown"}) {
    SCOPED_TRACE(control);
    Installation inst("STOPWORK=7000\r\n");
    ASSERT_EQ(0, inst.Run({"/install"}).exit_status);
    ASSERT_TRUE(WaitFor([&] { return inst.Heartbeat() > 0; }, milliseconds(30000)));
    const size_t before = inst.Statuses().size();
    if (std::string(control) == "/stop") {
      ProcessResult stop = inst.Run({"/stop"});
      EXPECT_EQ("outcome 0 error 0 state 1\n", stop.out) << stop.err;
    } else {
      EXPECT_EQ("3 STOP_PENDING", inst.State("shutdown"));
      EXPECT_EQ("3 STOP_PENDING", inst.State("interrogate"));
      ProcessResult again = inst.Sc("stop");
      EXPECT_NE(std::string::npos, again.err.find("error 1061")) << again.err;
      ASSERT_TRUE(WaitFor([&] { return inst.State() == "1 STOPPED"; }, milliseconds(60000)));
    }
    EXPECT_TRUE(std::filesystem::exists(inst.folder() + "/work-finished.txt"));
    std::vector<std::string> statuses = inst.Statuses();
    statuses.erase(statuses.begin(), statuses.begin() + static_cast<long>(before));
    // The interrogation's repeat of a pending report left out.
    statuses.erase(std::unique(statuses.begin(), statuses.end()), statuses.end());
    ASSERT_GE(statuses.size(), 4u);
    for (size_t i = 0; i + 1 < statuses.size(); ++i)
      EXPECT_EQ("state=3 checkpoint=" + std::to_string(i + 1) + " " + pending_hint + "win32=0 specific=0 controls=7",
                statuses[i]);
    EXPECT_EQ("state=1 checkpoint=0 waithint=0 win32=0 specific=0 controls=7", statuses.back());
  }
}

// The service reports stopped with the error of its failed initialisation.
TEST_F(ServiceFrameTest, InitialisationFailureIsReportedWithItsError) {
  Installation inst;
  ProcessResult r = inst.Run({"/install"}, "RegisterEventSourceA=1722");
  EXPECT_EQ(std::string(kCreated) + "Service start pending.\n\nService not started. \n",
            r.out.substr(0, r.out.find("  Current State")));
  std::vector<std::string> statuses = inst.Statuses();
  ASSERT_FALSE(statuses.empty());
  EXPECT_EQ("state=1 checkpoint=0 waithint=0 win32=1722 specific=0 controls=7", statuses[0]);
  // The installer could not open the event source either: no success event.
  EXPECT_EQ("", ReadFile(inst.root() + "/eventlog/Application.log"));
}

// A run that returns without a stop request (settings it cannot run with,
// or its worker ended by itself) is reported stopped with
// ERROR_SERVICE_SPECIFIC_ERROR and the run's code, once: it is no crash, so
// it stays stopped, answers a stop request, and runs again when an operator
// starts it.
TEST_F(ServiceFrameTest, RunThatReturnsStopsWithItsCodeAndStaysStopped) {
  struct Case {
    const char* what;
    const char* settings;
    const char* stopped;  // its status report
    const char* restarted;  // the state after an operator's start
  } cases[] = {
      {"settings it cannot run with", "REFUSE=-19\r\n",
       "state=1 checkpoint=0 waithint=0 win32=1066 specific=4294967277 controls=7", "1 STOPPED"},
      {"its worker ended by itself", "BEATS=5\r\nONCE=1\r\n",
       "state=1 checkpoint=0 waithint=0 win32=1066 specific=1 controls=7", "4 RUNNING"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Installation inst(c.settings);
    ASSERT_EQ(0, inst.Run({"/install"}).exit_status);
    ASSERT_TRUE(WaitFor([&] { return inst.State() == "1 STOPPED"; }, milliseconds(60000)));
    // Every look at it would start it again if it were taken for a
    // failure; a few seconds of looks find it stopped.
    for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
         std::chrono::steady_clock::now() < end;) {
      ASSERT_EQ("1 STOPPED", inst.State());
    }
    EXPECT_EQ(std::vector<std::string>({"state=4 checkpoint=0 waithint=0 win32=0 specific=0 controls=7", c.stopped}),
              inst.Statuses(false));
    std::string history = ReadFile(inst.root() + "/scm/kordaframetest.history");
    EXPECT_EQ(std::string::npos, history.find("restart")) << history;
    EXPECT_EQ(std::string::npos, history.find("failure")) << history;
    std::string report = inst.Sc("query").out;
    EXPECT_EQ("1066", inst.Field(report, "win32 exit"));
    // A stop request is answered: the service is not active.
    ProcessResult stop = inst.Sc("stop");
    EXPECT_EQ("1 STOPPED", inst.Field(stop.out, "state"));
    EXPECT_NE(std::string::npos, stop.err.find("error 1062")) << stop.err;
    // An operator's start runs it again.
    inst.Sc("start");
    EXPECT_TRUE(WaitFor([&] { return inst.State() == c.restarted; }, milliseconds(60000))) << inst.State();
  }
}

// A stop taken while the start is still pending (the start-pending reports
// accept it) ends the service: it never reports running afterwards, runs
// nothing and is not started again.
TEST_F(ServiceFrameTest, StopWhileTheStartIsPendingEndsTheService) {
  Installation inst;
  ASSERT_EQ(0, inst.Run({"/install"}).exit_status);
  ASSERT_EQ("1 STOPPED", inst.State("stop"));
  ASSERT_TRUE(WaitFor([&] { return inst.Field(inst.Sc("query").out, "pid") == "0"; }, milliseconds(60000)));
  std::filesystem::remove(inst.folder() + "/heartbeat.txt");
  // Opening the event source takes 5 s in the next start.
  WriteFile(inst.root() + "/faults", "RegisterEventSourceA=0,delay=5000\n");
  ASSERT_EQ(0, inst.Sc("start").exit_status);
  ASSERT_TRUE(WaitFor(
      [&] {
        std::vector<std::string> s = inst.Statuses();
        return !s.empty() && s.back().rfind("state=2 checkpoint=1 ", 0) == 0;
      },
      milliseconds(60000)));
  ProcessResult stop = inst.Sc("stop");
  EXPECT_EQ(0, stop.exit_status) << stop.err;
  EXPECT_EQ("1 STOPPED", inst.Field(stop.out, "state"));
  ASSERT_TRUE(WaitFor([&] { return inst.Field(inst.Sc("query").out, "pid") == "0"; }, milliseconds(60000)));
  // Past the slow step: had the start gone on, it would have reported
  // running and beaten by now.
  WaitFor([&] { return inst.Heartbeat() > 0; }, milliseconds(7000));
  EXPECT_EQ(-1, inst.Heartbeat());
  std::vector<std::string> statuses = inst.Statuses();
  ASSERT_FALSE(statuses.empty());
  EXPECT_EQ(0u, statuses.back().rfind("state=1 ", 0)) << statuses.back();
  EXPECT_EQ("1 STOPPED", inst.State());
  std::string history = ReadFile(inst.root() + "/scm/kordaframetest.history");
  EXPECT_EQ(std::string::npos, history.find("state=4")) << history;
  EXPECT_EQ(std::string::npos, history.find("restart")) << history;
}

// A service that cannot move to its executable's folder (a path too long
// for the wide form of MAX_PATH, a name that is not UTF-8) says so in one
// line naming the folder, and then reads its settings where it is.
TEST_F(ServiceFrameTest, FolderThatCannotBeSetIsNamedInOneLine) {
  std::string long_name = "folder " + std::string(120, 'l');
  struct Case {
    const char* what;
    std::string subfolder;
    const char* error;
  } cases[] = {
      {"a path of MAX_PATH characters or more", long_name + "/" + long_name, "206"},
      {"a name that is not UTF-8", "dir \xff\xfe name", "3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Installation inst("", true, c.subfolder);
    ASSERT_GE(inst.exe().size(), c.error == std::string("206") ? 260u : 0u);
    // "/install" cannot take a path that long: the entry is made here.
    SC_HANDLE m = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    ASSERT_NE(nullptr, m);
    std::string image = "\"" + Backslashed(inst.exe()) + "\"";
    SC_HANDLE s = CreateServiceA(m, kName, kDisplay, SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                                 SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, image.c_str(), nullptr, nullptr,
                                 nullptr, nullptr, nullptr);
    ASSERT_NE(nullptr, s);
    CloseServiceHandle(s);
    CloseServiceHandle(m);
    inst.Sc("start");
    // Its settings beside it are not read: no name, code -1, and the run
    // starts nothing.
    ASSERT_TRUE(WaitFor([&] { return inst.State() == "1 STOPPED"; }, milliseconds(60000)));
    // Its output reaches the log when the process ends.
    std::string log;
    WaitFor(
        [&] {
          log = ReadFile(inst.root() + "/scm/kordaframetest.log");
          return log.find("dispatcher returned") != std::string::npos;
        },
        milliseconds(60000));
    std::string folder = Backslashed(inst.folder());
    std::string line = "Can not set the working folder to the executable's folder \"" + folder + "\" (error " +
                       c.error + "): it stays \"\\\"\r\n";
    EXPECT_EQ(line + "Error code [-1]\r\ndispatcher returned\r\n", log);
    EXPECT_EQ(std::string::npos, log.find("Can not set", log.find(line) + 1)) << "more than one line";
  }
}

TEST_F(ServiceFrameTest, StatusPumpReportsCheckpointsOnlyWhileStartIsSlow) {
  // A quick start sends running and nothing before it.
  Installation quick;
  ASSERT_EQ(0, quick.Run({"/install"}).exit_status);
  EXPECT_EQ(std::vector<std::string>({"state=4 checkpoint=0 waithint=0 win32=0 specific=0 controls=7"}),
            quick.Statuses());

  // Opening the event source takes 2.5 s: checkpoints 1 and 2, a second
  // apart, then running. On a busy machine one thread may lag the other by
  // half a second, which gives one checkpoint more or less; the spacing and
  // the numbering still hold.
  Installation slow;
  ProcessResult r = slow.Run({"/install"}, "RegisterEventSourceA=0,delay=2500");
  EXPECT_EQ(std::string(kCreated) + kStarted, r.out);
  std::vector<std::string> statuses = slow.Statuses();
  ASSERT_GE(statuses.size(), 2u);
  ASSERT_LE(statuses.size(), 4u);
  for (size_t i = 0; i + 1 < statuses.size(); ++i) {
    EXPECT_EQ("state=2 checkpoint=" + std::to_string(i + 1) + " waithint=2000 win32=0 specific=0 controls=7",
              statuses[i]);
  }
  EXPECT_EQ("state=4 checkpoint=0 waithint=0 win32=0 specific=0 controls=7", statuses.back());
  long long previous = slow.HistoryTime("handler");
  for (size_t i = 0; i + 1 < statuses.size(); ++i) {
    long long sent = slow.HistoryTime("status", static_cast<int>(i));
    EXPECT_GE(sent - previous, 990) << "checkpoint " << i + 1;
    previous = sent;
  }
}

TEST_F(ServiceFrameTest, SecondInstallAfterAFailedOneSucceeds) {
  Installation inst;
  ASSERT_EQ(0, inst.Run({"/install"}).exit_status);
  EXPECT_EQ(kDeleted + Line("Can not create service. Service exists."), inst.Run({"/install"}).out);
  EXPECT_FALSE(inst.ServiceExists());
  EXPECT_EQ(std::string(kCreated) + kStarted, inst.Run({"/install"}).out);
  EXPECT_EQ("4 RUNNING", inst.State());
}

TEST_F(ServiceFrameTest, RunningServiceIsOnlyMarkedForDeletionUntilItStops) {
  Installation inst;
  ASSERT_EQ(0, inst.Run({"/install"}).exit_status);
  SC_HANDLE m = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  SC_HANDLE s = OpenServiceA(m, kName, SERVICE_ALL_ACCESS);
  ASSERT_TRUE(DeleteService(s));
  EXPECT_TRUE(inst.ServiceExists());
  EXPECT_EQ(nullptr, CreateServiceA(m, kName, kDisplay, SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                                    SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, "/bin/true", nullptr, nullptr,
                                    nullptr, nullptr, nullptr));
  EXPECT_EQ(static_cast<DWORD>(ERROR_SERVICE_MARKED_FOR_DELETE), GetLastError());
  EXPECT_EQ("4 RUNNING", inst.State());
  EXPECT_EQ("1 STOPPED", inst.State("stop"));
  EXPECT_FALSE(inst.ServiceExists());
  CloseServiceHandle(s);
  CloseServiceHandle(m);
}

// A crash is noticed at the next look at the service: stopped with
// ERROR_PROCESS_ABORTED, then restarted by the failure action.
TEST_F(ServiceFrameTest, ServiceProcessThatDiesIsRestarted) {
  Installation inst;
  ASSERT_EQ(0, inst.Run({"/install"}).exit_status);
  std::string first_pid = inst.Field(inst.Sc("query").out, "pid");
  ASSERT_GT(std::stol(first_pid), 0);
  kill(static_cast<pid_t>(std::stol(first_pid)), SIGKILL);
  ASSERT_TRUE(WaitFor(
      [&] {
        std::string q = inst.Sc("query").out;
        return inst.Field(q, "state") == "4 RUNNING" && inst.Field(q, "pid") != first_pid;
      },
      milliseconds(10000)));
  std::string history = ReadFile(inst.root() + "/scm/kordaframetest.history");
  EXPECT_NE(std::string::npos, history.find(" exited state=1 checkpoint=0 waithint=0 win32=1067"));
  EXPECT_LT(inst.HistoryTime("exited"), inst.HistoryTime("restart"));
}

// A restart runs the service with the environment of its start, whichever
// process notices the crash: another program with an environment of its
// own, or this one without the start's variables.
TEST_F(ServiceFrameTest, RestartRunsWithTheEnvironmentOfTheStart) {
  Installation inst;
  const std::vector<std::string> started = {"TZ=Europe/Moscow", "PGCLIENTENCODING=WIN1251",
                                            "KORDA_TEST_STARTER=install"};
  ASSERT_EQ(0, inst.Run({"/install"}, "", "", started).exit_status);
  struct Trigger {
    const char* who;
    std::function<void()> look;
  } triggers[] = {
      {"korda_sc with another environment",
       [&] { inst.Sc("query", {"TZ=UTC", "PGCLIENTENCODING=UTF8", "KORDA_TEST_STARTER=asker"}); }},
      {"this process, without the variables",
       [&] {
         std::string tz = getenv("TZ") ? getenv("TZ") : "";
         std::string encoding = getenv("PGCLIENTENCODING") ? getenv("PGCLIENTENCODING") : "";
         unsetenv("TZ");
         unsetenv("PGCLIENTENCODING");
         inst.ServiceExists();
         if (!tz.empty()) setenv("TZ", tz.c_str(), 1);
         if (!encoding.empty()) setenv("PGCLIENTENCODING", encoding.c_str(), 1);
       }},
  };
  for (const Trigger& trigger : triggers) {
    SCOPED_TRACE(trigger.who);
    std::string old_pid = inst.Field(inst.Sc("query").out, "pid");
    ASSERT_GT(std::stol(old_pid), 0);
    kill(static_cast<pid_t>(std::stol(old_pid)), SIGKILL);
    waitpid(static_cast<pid_t>(std::stol(old_pid)), nullptr, 0);  // ours as the subreaper
    trigger.look();
    std::string new_pid;
    ASSERT_TRUE(WaitFor(
        [&] {
          std::string q = inst.Sc("query").out;
          new_pid = inst.Field(q, "pid");
          return inst.Field(q, "state") == "4 RUNNING" && new_pid != old_pid;
        },
        milliseconds(30000)));
    std::vector<std::string> env;
    std::istringstream in(ReadFile("/proc/" + new_pid + "/environ"));
    for (std::string variable; std::getline(in, variable, '\0');) env.push_back(variable);
    for (const std::string& variable : started)
      EXPECT_NE(env.end(), std::find(env.begin(), env.end(), variable)) << variable;
    auto count = [&](const char* prefix) {
      return std::count_if(env.begin(), env.end(),
                           [&](const std::string& v) { return v.rfind(prefix, 0) == 0; });
    };
    EXPECT_EQ(1, count("TZ="));
    EXPECT_EQ(1, count("KORDA_WINPORT_SERVICE="));
  }
  EXPECT_GT(inst.HistoryTime("restart", 1), 0);
}

// A restart with a delay waits in the new process, not in the service
// manager: the look that notices the crash answers at once, start-pending.
TEST_F(ServiceFrameTest, DelayedRestartDoesNotHoldTheServiceManager) {
  Installation inst;
  ASSERT_EQ(0, inst.Run({"/install"}).exit_status);
  {
    SC_HANDLE m = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    SC_HANDLE s = OpenServiceA(m, kName, SERVICE_ALL_ACCESS);
    SC_ACTION later[1] = {{SC_ACTION_RESTART, 20000}};
    static char no_command[] = "";
    SERVICE_FAILURE_ACTIONSA actions = {10, nullptr, no_command, 1, later};
    ASSERT_TRUE(ChangeServiceConfig2A(s, SERVICE_CONFIG_FAILURE_ACTIONS, &actions));
    CloseServiceHandle(s);
    CloseServiceHandle(m);
  }
  pid_t pid = static_cast<pid_t>(std::stol(inst.Field(inst.Sc("query").out, "pid")));
  ASSERT_GT(pid, 0);
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);  // ours as the subreaper: gone once reaped

  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ("2 START_PENDING", inst.State());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_EQ("2 START_PENDING", inst.State());
}

}  // namespace
