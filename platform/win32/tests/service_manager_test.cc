// The service manager's database and the event log, without running a
// service (the frame's life-cycle tests run real service processes).
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include <filesystem>
#include <string>

#include "platform/win32/win32.h"
#include "testsupport.h"

namespace {

// Checks creating, opening, configuring, starting and deleting services, and writing to the event
// log, each test over its own temporary store. SetUp points the environment at that store before
// it opens the manager handle, and TearDown closes the handle before the variables go. Create and
// RegText are the shared helpers: one reduces a creation to its error code, the other reads back
// what the creation left in the registry. Tests read GetLastError directly after the failing call,
// before another call can change it.
class ServiceManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("KORDA_WINPORT_ROOT", root_.path().c_str(), 1);
    manager_ = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    ASSERT_NE(nullptr, manager_);
  }
  void TearDown() override {
    CloseServiceHandle(manager_);
    unsetenv("KORDA_WINPORT_ROOT");
    unsetenv("KORDA_WINPORT_FAULTS");
  }
  // Creates a service and returns the creation's error (0 on success).
  DWORD Create(const char* name, const char* display, const char* image = "\"/bin/true\"") {
    SC_HANDLE s = CreateServiceA(manager_, name, display, SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                                 SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, image, nullptr, nullptr, nullptr,
                                 nullptr, nullptr);
    DWORD error = s ? 0 : GetLastError();
    if (s) CloseServiceHandle(s);
    return error;
  }
  // Gives a dash when the key or the value is missing, so that a missing value can be told from an
  // empty one.
  std::string RegText(const std::string& path, const char* value) {
    HKEY key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_QUERY_VALUE, &key) != 0) return "-";
    char buffer[512] = {};
    // One byte is held back in the zeroed buffer, so the text ends with a zero even if the stored
    // value has none.
    DWORD size = sizeof buffer - 1;
    LONG r = RegQueryValueExA(key, value, nullptr, nullptr, reinterpret_cast<LPBYTE>(buffer), &size);
    RegCloseKey(key);
    return r == 0 ? std::string(buffer) : "-";
  }
  korda::test::TempDir root_;
  SC_HANDLE manager_ = nullptr;
};

TEST_F(ServiceManagerTest, CreationChecksNamesAsWindowsDoes) {
  ASSERT_EQ(0u, Create("Alpha", "Alpha Display"));
  // The rows run in order against Alpha from above. Names and display names share one space and
  // ignore case, so each new name is compared with both kinds. A refused row leaves nothing behind
  // that would disturb the next.
  struct Case {
    const char* name;
    const char* display;
    DWORD error;
  } cases[] = {
      {"alpha", "Another Display", ERROR_SERVICE_EXISTS},
      {"Beta", "ALPHA display", ERROR_DUPLICATE_SERVICE_NAME},
      {"Gamma", "ALPHA", ERROR_DUPLICATE_SERVICE_NAME},          // a display name equal to a name
      {"Alpha Display", "Delta", ERROR_DUPLICATE_SERVICE_NAME},  // a name equal to a display name
      {"", "Empty", ERROR_INVALID_NAME},
      {"Bad\\Name", "Bad", ERROR_INVALID_NAME},
      {"Bad/Name", "Bad", ERROR_INVALID_NAME},
      {"Epsilon", "Epsilon Display", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.error, Create(c.name, c.display));
  }
}

TEST_F(ServiceManagerTest, AHandMadeKeyWithABadEscapeIsSkipped) {
  // The store keeps keys as directories with lower-case names, in which a percent sign starts an
  // escape. As zz is not a hexadecimal number, this directory stands for no valid key name.
  ASSERT_TRUE(std::filesystem::create_directories(root_.path() +
                                    "/registry/HKEY_LOCAL_MACHINE/system/currentcontrolset/services/%zz"));
  ASSERT_EQ(0u, Create("Alpha", "Alpha Display"));  // compares against every other service
  EXPECT_EQ(static_cast<DWORD>(ERROR_SERVICE_EXISTS), Create("alpha", "Other"));
  SC_HANDLE s = OpenServiceA(manager_, "ALPHA", SERVICE_QUERY_STATUS);
  EXPECT_NE(nullptr, s);
  if (s) CloseServiceHandle(s);
  // The odd directory cannot be reached as a service under its raw name either.
  EXPECT_EQ(nullptr, OpenServiceA(manager_, "%zz", SERVICE_QUERY_STATUS));
}

TEST_F(ServiceManagerTest, ServiceLivesInTheRegistryAndGoesWithDeleteService) {
  ASSERT_EQ(0u, Create("Alpha", "Alpha Display", "\"/opt/with blanks/alpha\""));
  const std::string key = "System\\CurrentControlSet\\Services\\Alpha";
  // The quotes are stored as given; they keep a path with blanks apart from any arguments.
  EXPECT_EQ("\"/opt/with blanks/alpha\"", RegText(key, "ImagePath"));
  EXPECT_EQ("Alpha Display", RegText(key, "DisplayName"));

  SC_HANDLE s = OpenServiceA(manager_, "ALPHA", SERVICE_ALL_ACCESS);
  ASSERT_NE(nullptr, s);
  SC_ACTION restarts[2] = {{SC_ACTION_RESTART, 0}, {SC_ACTION_RESTART, 500}};
  char command[] = "";
  SERVICE_FAILURE_ACTIONSA actions = {10, nullptr, command, 2, restarts};
  EXPECT_TRUE(ChangeServiceConfig2A(s, SERVICE_CONFIG_FAILURE_ACTIONS, &actions));
  // Each action is written as type/delay, the delay in milliseconds: 1 is a restart, so the two
  // entries read at once and after 500. The reset period of 10 is in seconds.
  EXPECT_EQ("reset=10\nreboot=\ncommand=\nactions=1/0,1/500\n", RegText(key, "FailureActions"));

  SERVICE_STATUS status;
  ASSERT_TRUE(QueryServiceStatus(s, &status));
  EXPECT_EQ(static_cast<DWORD>(SERVICE_STOPPED), status.dwCurrentState);
  // A control needs a running service, and this one has never been started.
  EXPECT_FALSE(ControlService(s, SERVICE_CONTROL_STOP, &status));
  EXPECT_EQ(static_cast<DWORD>(ERROR_SERVICE_NOT_ACTIVE), GetLastError());
  EXPECT_FALSE(ControlService(s, SERVICE_CONTROL_SHUTDOWN, &status));  // the system's only
  EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), GetLastError());

  ASSERT_TRUE(DeleteService(s));  // stopped: goes at once
  // The handle is still open after the deletion, so the second call reaches the service and finds
  // it marked instead of unknown.
  EXPECT_FALSE(DeleteService(s));
  EXPECT_EQ(static_cast<DWORD>(ERROR_SERVICE_MARKED_FOR_DELETE), GetLastError());
  CloseServiceHandle(s);
  // Once the handle is closed the name is no longer found, and the registry key has gone with it.
  EXPECT_EQ(nullptr, OpenServiceA(manager_, "Alpha", SERVICE_ALL_ACCESS));
  EXPECT_EQ(static_cast<DWORD>(ERROR_SERVICE_DOES_NOT_EXIST), GetLastError());
  EXPECT_EQ("-", RegText(key, "ImagePath"));
  EXPECT_EQ(0u, Create("alpha", "Alpha Display"));  // name and display name are free again
}

TEST_F(ServiceManagerTest, HandleRightsAndKindsAreChecked) {
  ASSERT_EQ(0u, Create("Alpha", "Alpha Display"));
  // This handle may connect but not create. Opening a service needs no more than that, so the
  // narrow service handle below can come from it.
  SC_HANDLE connect = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
  EXPECT_EQ(nullptr, CreateServiceA(connect, "Beta", "Beta", SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                                    SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, "/bin/true", nullptr, nullptr,
                                    nullptr, nullptr, nullptr));
  EXPECT_EQ(static_cast<DWORD>(ERROR_ACCESS_DENIED), GetLastError());
  SC_HANDLE query_only = OpenServiceA(connect, "Alpha", SERVICE_QUERY_STATUS);
  ASSERT_NE(nullptr, query_only);
  // Rights are those asked for when the handle was opened: a handle for status queries can neither
  // delete nor start the service.
  EXPECT_FALSE(DeleteService(query_only));
  EXPECT_EQ(static_cast<DWORD>(ERROR_ACCESS_DENIED), GetLastError());
  EXPECT_FALSE(StartServiceA(query_only, 0, nullptr));
  EXPECT_EQ(static_cast<DWORD>(ERROR_ACCESS_DENIED), GetLastError());
  EXPECT_FALSE(DeleteService(connect));  // a manager handle is no service handle
  EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_HANDLE), GetLastError());
  SERVICE_STATUS_PROCESS process;
  DWORD needed = 0;
  // One byte too few must fail and report the full size, so that a caller can allocate and ask
  // again.
  EXPECT_FALSE(QueryServiceStatusEx(query_only, SC_STATUS_PROCESS_INFO, reinterpret_cast<LPBYTE>(&process),
                                    sizeof process - 1, &needed));
  EXPECT_EQ(static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER), GetLastError());
  EXPECT_EQ(sizeof process, needed);
  EXPECT_TRUE(CloseServiceHandle(query_only));
  EXPECT_FALSE(CloseServiceHandle(query_only));
  EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_HANDLE), GetLastError());
  CloseServiceHandle(connect);
  // A machine name other than the local one is answered as an unreachable server.
  EXPECT_EQ(nullptr, OpenSCManagerA("otherhost", nullptr, SC_MANAGER_CONNECT));
  EXPECT_EQ(static_cast<DWORD>(RPC_S_SERVER_UNAVAILABLE), GetLastError());
}

TEST_F(ServiceManagerTest, StartFailsCleanlyForAMissingImage) {
  ASSERT_EQ(0u, Create("Alpha", "Alpha Display", "\"/nonexistent/alpha\""));
  SC_HANDLE s = OpenServiceA(manager_, "Alpha", SERVICE_ALL_ACCESS);
  // The image is looked for only at the start; creating the service with a path that does not
  // exist succeeded.
  EXPECT_FALSE(StartServiceA(s, 0, nullptr));
  EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), GetLastError());
  SERVICE_STATUS status;
  ASSERT_TRUE(QueryServiceStatus(s, &status));
  EXPECT_EQ(static_cast<DWORD>(SERVICE_STOPPED), status.dwCurrentState);
  CloseServiceHandle(s);
}

TEST_F(ServiceManagerTest, StartFailsForAProgramThatIsNoService) {
  prctl(PR_SET_CHILD_SUBREAPER, 1);  // the started program ends as our child: reaped below
  // The text after the closing quote is taken as arguments, so the program that runs is /bin/true.
  ASSERT_EQ(0u, Create("Alpha", "Alpha Display", "\"/bin/true\" ignored arguments"));
  SC_HANDLE s = OpenServiceA(manager_, "Alpha", SERVICE_ALL_ACCESS);
  EXPECT_FALSE(StartServiceA(s, 0, nullptr));  // it ends without connecting
  EXPECT_EQ(static_cast<DWORD>(ERROR_PROCESS_ABORTED), GetLastError());
  SERVICE_STATUS status;
  ASSERT_TRUE(QueryServiceStatus(s, &status));
  EXPECT_EQ(static_cast<DWORD>(SERVICE_STOPPED), status.dwCurrentState);
  // The reason for the failed start stays readable in the status, not only in the last error of
  // the starting call.
  EXPECT_EQ(static_cast<DWORD>(ERROR_PROCESS_ABORTED), status.dwWin32ExitCode);
  CloseServiceHandle(s);
  // Collects each child that has already ended and, because of WNOHANG, does not wait for any that
  // still runs.
  while (waitpid(-1, nullptr, WNOHANG) > 0) {
  }
}

TEST_F(ServiceManagerTest, ServiceSideFailsOutsideAServiceProcess) {
  SERVICE_TABLE_ENTRYA table[] = {{const_cast<char*>("Alpha"), [](DWORD, LPSTR*) {}}, {nullptr, nullptr}};
  // Without this variable the process does not count as one started by the service manager, so the
  // dispatcher has nothing to connect to.
  unsetenv("KORDA_WINPORT_SERVICE");
  EXPECT_FALSE(StartServiceCtrlDispatcherA(table));
  EXPECT_EQ(static_cast<DWORD>(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT), GetLastError());
  // A handler can be registered only for a service this process runs. The failed dispatcher call
  // started none, so there is no status handle either and a null one is passed below.
  EXPECT_EQ(nullptr, RegisterServiceCtrlHandlerA("Alpha", [](DWORD) {}));
  EXPECT_EQ(static_cast<DWORD>(ERROR_SERVICE_NOT_IN_EXE), GetLastError());
  SERVICE_STATUS status = {SERVICE_WIN32_OWN_PROCESS, SERVICE_RUNNING, 0, 0, 0, 0, 0};
  EXPECT_FALSE(SetServiceStatus(nullptr, &status));
  EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_HANDLE), GetLastError());
}

TEST_F(ServiceManagerTest, EventLogAppendsOneLinePerEvent) {
  HANDLE source = RegisterEventSourceA(nullptr, "DemoEvent");
  ASSERT_NE(nullptr, source);
  EXPECT_TRUE(ReportEventA(source, EVENTLOG_SUCCESS, 0, 1, nullptr, 0, 0, nullptr, nullptr));
  // The tab and the line break would split the record if written raw, as tabs part the fields and
  // a line break ends the event. They are expected back as a backslash with t or n.
  LPCSTR strings[2] = {"line\tone\nand two", "0x1F"};
  EXPECT_TRUE(ReportEventA(source, EVENTLOG_ERROR_TYPE, 3, 0xC0000003u, nullptr, 2, 0, strings, nullptr));
  EXPECT_TRUE(DeregisterEventSource(source));
  // The first call ended the handle, so both the second one and the report after it must fail and
  // add no line.
  EXPECT_FALSE(DeregisterEventSource(source));
  EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_HANDLE), GetLastError());
  EXPECT_FALSE(ReportEventA(source, EVENTLOG_SUCCESS, 0, 1, nullptr, 0, 0, nullptr, nullptr));

  std::string log = korda::test::ReadFile(root_.File("eventlog/Application.log"));
  // Each line: time, source, type, category, id, strings.
  size_t first_tab = log.find('\t');
  ASSERT_NE(std::string::npos, first_tab);
  // The time differs on each run, so the comparison starts at the first tab, which stands directly
  // behind it.
  std::string rest = log.substr(first_tab);
  size_t second_line = rest.find('\n');
  ASSERT_NE(std::string::npos, second_line);
  // An event without strings ends after its id, with no trailing tab.
  EXPECT_EQ("\tDemoEvent\t0\t0\t1", rest.substr(0, second_line));
  std::string second = rest.substr(second_line + 1);
  // The id is written as an unsigned decimal: 0xC0000003 is 3221225475. The second line is cut at
  // its own first tab to drop its time as well.
  EXPECT_EQ("\tDemoEvent\t1\t3\t3221225475\tline\\tone\\nand two\t0x1F\n", second.substr(second.find('\t')));
  EXPECT_EQ(24u, first_tab);  // 2026-12-15T19:30:00.123Z

  EXPECT_EQ(nullptr, RegisterEventSourceA("otherhost", "DemoEvent"));
  EXPECT_EQ(static_cast<DWORD>(RPC_S_SERVER_UNAVAILABLE), GetLastError());
  // The rule's demo matches DemoEvent regardless of case and as a part of the name. OtherSource
  // does not contain it, so that source still opens below.
  setenv("KORDA_WINPORT_FAULTS", "RegisterEventSourceA@demo=1722", 1);
  EXPECT_EQ(nullptr, RegisterEventSourceA(nullptr, "DemoEvent"));
  EXPECT_EQ(1722u, GetLastError());
  HANDLE other = RegisterEventSourceA(nullptr, "OtherSource");
  EXPECT_NE(nullptr, other);
  DeregisterEventSource(other);
}

}  // namespace
