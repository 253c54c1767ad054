// The installation steps and event-source helpers called in-process, with
// this test binary as the program (it defines the frame's hooks).
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include <string>

#include "frame/service.h"
#include "installed_service.h"
#include "platform/win32/win32.h"
#include "testsupport.h"

HANDLE StopEvent = nullptr;
volatile BYTE StopFlag = 0;
volatile LONG PausedFlag = 0;
HANDLE WorkerThreads[1] = {nullptr};

namespace {
const KordaStringEntry kStrings[] = {KORDA_FRAME_MESSAGES, {IDS_SERVICE_DESCRIPTION, "Unit"}};
KORDA_STRING_TABLE(kStrings);
char Name[256] = "UnitService";
char Display[256] = "Unit Service";
}  // namespace

char* GetServiceName() { return Name; }
char* GetDisplayName() { return Display; }
const char* GetEventSourceName() { return "UnitServiceEvent"; }
void RunService() {}
void StopService() {}
void SuspendWorkers() {}
void ResumeWorkers() {}
bool BeforeServiceDispatch() { return true; }
void AfterServiceDispatch() {}

namespace {

// Installs the test program that stalls ("Stalled"), started on demand.
SC_HANDLE CreateStalledService(SC_HANDLE manager) {
  std::string image = std::string("\"") + getenv("KORDA_FRAME_STALLED_SERVICE") + "\"";
  return CreateServiceA(manager, "Stalled", "Stalled Service", SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                        SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, image.c_str(), nullptr, nullptr, nullptr,
                        nullptr, nullptr);
}

// The service's status with its process id; all zero when it cannot be read.
SERVICE_STATUS_PROCESS ProcessStatus(SC_HANDLE service) {
  SERVICE_STATUS_PROCESS process{};
  DWORD needed;
  if (!QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<LPBYTE>(&process), sizeof process,
                            &needed))
    process = SERVICE_STATUS_PROCESS{};
  return process;
}

// Ends a started service's process and reaps it (the test is its subreaper).
void KillAndReap(DWORD pid) {
  if (pid == 0) return;  // kill(0) would hit the test's own group
  kill(static_cast<pid_t>(pid), SIGKILL);
  waitpid(static_cast<pid_t>(pid), nullptr, 0);
}

class ServiceInstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("KORDA_WINPORT_ROOT", root_.path().c_str(), 1);
    strcpy(Name, "UnitService");
  }
  void TearDown() override {
    korda::test::KillStandInProcesses(root_.path());  // a started service a failed test left
    unsetenv("KORDA_WINPORT_ROOT");
    unsetenv("KORDA_WINPORT_FAULTS");
  }
  void SetParameter(const BYTE* data, DWORD size, DWORD type) {
    HKEY key;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_LOCAL_MACHINE,
                                             "System\\CurrentControlSet\\Services\\UnitService\\Parameters",
                                             0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr));
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(key, "WaitTime", 0, type, data, size));
    RegCloseKey(key);
  }
  korda::test::TempDir root_;
};

TEST_F(ServiceInstallTest, WaitTimeIsClampedAndNeedsANumber) {
  DWORD value = 0;
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, ReadWaitTime(value));  // no Parameters key
  EXPECT_EQ(10u, value);
  struct Case {
    DWORD stored;
    DWORD read;
  } cases[] = {{5, 10}, {10, 10}, {4711, 4711}, {100000, 100000}, {200000, 100000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    SetParameter(reinterpret_cast<const BYTE*>(&c.stored), 4, REG_DWORD);
    EXPECT_EQ(ERROR_SUCCESS, ReadWaitTime(value));
    EXPECT_EQ(c.read, value);
  }
  const char text[] = "500";
  SetParameter(reinterpret_cast<const BYTE*>(text), sizeof text, REG_SZ);
  EXPECT_EQ(ERROR_SUCCESS, ReadWaitTime(value));
  EXPECT_EQ(10u, value);
  const char longer[] = "a text longer than four bytes";
  SetParameter(reinterpret_cast<const BYTE*>(longer), sizeof longer, REG_SZ);
  EXPECT_EQ(ERROR_SUCCESS, ReadWaitTime(value));
  EXPECT_EQ(10u, value);
}

// A name with a separator would put the values under another key.
TEST_F(ServiceInstallTest, NamesWithSeparatorsNeverReachARegistryPath) {
  strcpy(Name, "Other\\Victim");
  int code = -1;
  EXPECT_FALSE(CreateServiceEntry(code, 0));
  EXPECT_EQ(IDS_SERVICE_CREATE_FAILED, code);  // the manager refuses the name
  EXPECT_FALSE(WriteServiceDescription(GetModuleHandleA(nullptr), code));
  EXPECT_EQ(IDS_SERVICE_KEY_OPEN_FAILED, code);
  DWORD value;
  EXPECT_EQ(ERROR_INVALID_NAME, ReadWaitTime(value));
}

TEST_F(ServiceInstallTest, StartStepReturnsItsEarlyCodesSilently) {
  testing::internal::CaptureStdout();
  EXPECT_EQ(-2, StartInstalledService(nullptr));
  EXPECT_EQ(0, StartInstalledService("NotInstalled"));
  setenv("KORDA_WINPORT_FAULTS", "OpenSCManagerA=5", 1);
  EXPECT_EQ(-1, StartInstalledService("NotInstalled"));
  EXPECT_EQ("", testing::internal::GetCapturedStdout());
}

// A service that stays start-pending without advancing its checkpoint for
// longer than its wait hint: the start step gives up and reports the last
// status it read.
TEST_F(ServiceInstallTest, StartStepGivesUpOnAStalledStartAndPrintsTheReport) {
  prctl(PR_SET_CHILD_SUBREAPER, 1);  // the started service ends as our child: reaped below
  SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  SC_HANDLE created = CreateStalledService(manager);
  ASSERT_NE(nullptr, created);
  CloseServiceHandle(created);

  testing::internal::CaptureStdout();
  EXPECT_EQ(0, StartInstalledService("Stalled"));
  EXPECT_EQ(
      "Service start pending.\n"
      "\nService not started. \n"
      "  Current State: 2\n"
      "  Exit Code: 0\n"
      "  Service Specific Exit Code: 0\n"
      "  Check Point: 3\n"
      "  Wait Hint: 1500\n",
      testing::internal::GetCapturedStdout());

  SC_HANDLE service = OpenServiceA(manager, "Stalled", SERVICE_ALL_ACCESS);
  EXPECT_FALSE(StartServiceA(service, 0, nullptr));
  EXPECT_EQ(static_cast<DWORD>(ERROR_SERVICE_ALREADY_RUNNING), GetLastError());
  SERVICE_STATUS_PROCESS process = ProcessStatus(service);
  ASSERT_NE(0u, process.dwProcessId);
  KillAndReap(process.dwProcessId);
  CloseServiceHandle(service);
  CloseServiceHandle(manager);
}

// The stop step's outcomes where no stop can be made: no service of the
// name, no service manager, no name, a service that takes no stop yet.
TEST_F(ServiceInstallTest, StopStepSaysWhyItCouldNotStop) {
  testing::internal::CaptureStdout();
  ServiceStopResult r = StopInstalledService("NotInstalled");
  EXPECT_EQ(kServiceNotInstalled, r.outcome);
  r = StopInstalledService(nullptr);
  EXPECT_EQ(kServiceNotStopped, r.outcome);
  EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_NAME), r.error);
  setenv("KORDA_WINPORT_FAULTS", "OpenSCManagerA=5", 1);
  r = StopInstalledService("NotInstalled");
  EXPECT_EQ(kServiceNotStopped, r.outcome);
  EXPECT_EQ(static_cast<DWORD>(ERROR_ACCESS_DENIED), r.error);
  unsetenv("KORDA_WINPORT_FAULTS");
  EXPECT_EQ("", testing::internal::GetCapturedStdout());

  prctl(PR_SET_CHILD_SUBREAPER, 1);  // the started service ends as our child: reaped below
  SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  SC_HANDLE service = CreateStalledService(manager);
  ASSERT_NE(nullptr, service);
  r = StopInstalledService("Stalled");
  EXPECT_EQ(kServiceNotRunning, r.outcome);
  ASSERT_TRUE(StartServiceA(service, 0, nullptr));  // stays start-pending, taking no control
  r = StopInstalledService("Stalled");
  EXPECT_EQ(kServiceNotStopped, r.outcome);
  EXPECT_EQ(static_cast<DWORD>(ERROR_SERVICE_CANNOT_ACCEPT_CTRL), r.error);
  SERVICE_STATUS_PROCESS process = ProcessStatus(service);
  ASSERT_NE(0u, process.dwProcessId);
  EXPECT_EQ(static_cast<DWORD>(SERVICE_START_PENDING), process.dwCurrentState);
  KillAndReap(process.dwProcessId);
  CloseServiceHandle(service);
  CloseServiceHandle(manager);
}

// A service that takes the stop but stays stop-pending without advancing:
// the step waits as long as the service asked for and says where it stayed,
// never that it stopped.
TEST_F(ServiceInstallTest, StopStepGivesUpOnAStalledStop) {
  prctl(PR_SET_CHILD_SUBREAPER, 1);
  SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  SC_HANDLE service = CreateStalledService(manager);
  ASSERT_NE(nullptr, service);
  setenv("KORDA_STALLED_AT", "stop", 1);  // the service runs with the environment of its start
  ASSERT_TRUE(StartServiceA(service, 0, nullptr));
  unsetenv("KORDA_STALLED_AT");
  SERVICE_STATUS status{};
  ASSERT_TRUE(korda::test::WaitFor(
      [&] { return QueryServiceStatus(service, &status) && status.dwCurrentState == SERVICE_RUNNING; },
      std::chrono::seconds(60)));
  ServiceStopResult r = StopInstalledService("Stalled");
  EXPECT_EQ(kServiceNotStopped, r.outcome);
  EXPECT_EQ(0u, r.error);
  EXPECT_EQ(static_cast<DWORD>(SERVICE_STOP_PENDING), r.state);
  SERVICE_STATUS_PROCESS process = ProcessStatus(service);
  ASSERT_NE(0u, process.dwProcessId);
  EXPECT_EQ(static_cast<DWORD>(SERVICE_STOP_PENDING), process.dwCurrentState);
  KillAndReap(process.dwProcessId);
  CloseServiceHandle(service);
  CloseServiceHandle(manager);
}

TEST_F(ServiceInstallTest, EventSourceWritesItsThreeEvents) {
  ReportEventSuccess();  // closed: nothing
  ASSERT_TRUE(OpenServiceEventLog());
  HANDLE first = EventLogHandle;
  ASSERT_TRUE(OpenServiceEventLog());
  EXPECT_EQ(first, EventLogHandle);  // opened once
  ReportEventSuccess();
  ReportEventInfo();
  ReportEventError("disk full", 0x8007000E);
  CloseServiceEventLog();
  EXPECT_EQ(nullptr, EventLogHandle);
  ReportEventInfo();  // closed again: nothing

  std::string log = korda::test::ReadFile(root_.File("eventlog/Application.log"));
  std::string fields;
  size_t pos = 0;
  while ((pos = log.find('\t', pos)) != std::string::npos) {  // drop the times
    size_t end = log.find('\n', pos);
    fields += log.substr(pos, end - pos + 1);
    pos = end;
  }
  EXPECT_EQ(
      "\tUnitServiceEvent\t0\t0\t1\n"
      "\tUnitServiceEvent\t4\t0\t2\n"
      "\tUnitServiceEvent\t1\t0\t3221225475\tdisk full\t0x8007000E\n",
      fields);
}

}  // namespace
