// korda_sc: controls the services of the layer's service manager, the way
// sc does on Windows.
//
//   korda_sc query|start|stop|pause|continue|interrogate|shutdown <service>
//   korda_sc config|history <service>
//
// Every command but config and history prints the service's status
// afterwards. "shutdown" sends the control that only the system sends on
// Windows (system shut-down). Exit status 0, 1 when the call failed (the
// Windows error is printed), 2 for a wrong command line.
#include <stdio.h>
#include <string.h>

#include <string>

#include "platform/win32/posix/registry_store.h"
#include "platform/win32/posix/service_store.h"
#include "platform/win32/posix/store.h"
#include "platform/win32/win32.h"

namespace {

namespace scm = korda::win32::scm;
namespace regstore = korda::win32::regstore;
namespace store = korda::win32::store;

// A value outside the known states gives UNKNOWN; PrintStatus prints the number beside it, so
// nothing is lost.
const char* StateName(DWORD state) {
  switch (state) {
    case SERVICE_STOPPED:
      return "STOPPED";
    case SERVICE_START_PENDING:
      return "START_PENDING";
    case SERVICE_STOP_PENDING:
      return "STOP_PENDING";
    case SERVICE_RUNNING:
      return "RUNNING";
    case SERVICE_CONTINUE_PENDING:
      return "CONTINUE_PENDING";
    case SERVICE_PAUSE_PENDING:
      return "PAUSE_PENDING";
    case SERVICE_PAUSED:
      return "PAUSED";
  }
  return "UNKNOWN";
}

// The process id comes separately because SERVICE_STATUS has no field for it. The caller passes 0
// when it has no process to name.
void PrintStatus(const char* name, const SERVICE_STATUS& s, DWORD pid) {
  printf("service %s\n", name);
  printf("  state       %u %s\n", s.dwCurrentState, StateName(s.dwCurrentState));
  printf("  type        0x%X\n", s.dwServiceType);
  printf("  controls    0x%X\n", s.dwControlsAccepted);
  printf("  win32 exit  %u\n", s.dwWin32ExitCode);
  // A program's negative code is its 32-bit two's complement: both readings.
  if (s.dwServiceSpecificExitCode > 0x7FFFFFFFu)
    printf("  specific    %u (%d)\n", s.dwServiceSpecificExitCode, static_cast<int>(s.dwServiceSpecificExitCode));
  else
    printf("  specific    %u\n", s.dwServiceSpecificExitCode);
  printf("  checkpoint  %u\n", s.dwCheckPoint);
  printf("  wait hint   %u\n", s.dwWaitHint);
  printf("  pid         %u\n", pid);
}

// Takes the error from GetLastError, so it must run directly after the failed call, before another
// call can replace the value.
int Failed(const char* what, const char* name) {
  DWORD error = GetLastError();
  fprintf(stderr, "korda_sc: %s %s failed: error %u\n", what, name, error);
  return 1;
}

int PrintFile(const std::string& path) {
  std::string text;
  if (!store::ReadAll(path, &text)) return 1;
  // Writing by size passes zero bytes through; a %s would stop at the first one.
  fwrite(text.data(), 1, text.size(), stdout);
  return 0;
}

int Config(const char* name) {
  std::string folder;
  {
    // The existence check and the folder lookup share one hold of the lock, so no other holder can
    // change the store between them. The inner block releases it before the values are read and
    // printed.
    store::Lock lock;
    if (!scm::ServiceExists(name)) {
      // No Windows call has failed here that would have set the last error, so the code is printed
      // directly and Failed is not used.
      fprintf(stderr, "korda_sc: config %s failed: error %u\n", name, ERROR_SERVICE_DOES_NOT_EXIST);
      return 1;
    }
    folder = scm::ServiceKeyFolder(name);
  }
  printf("service %s\n", name);
  for (const regstore::Value& v : regstore::ReadValues(folder)) {
    // Only a REG_DWORD of exactly 4 bytes is printed as a number. It is copied with memcpy because
    // the bytes of a string need not be aligned for a DWORD. Everything else is printed as text.
    if (v.type == REG_DWORD && v.data.size() == 4) {
      DWORD d;
      memcpy(&d, v.data.data(), 4);
      printf("  %s = %u\n", v.name.c_str(), d);
    } else {
      // Works on a copy. Trailing zero bytes and line ends are dropped and inner line ends become
      // semicolons, so each value keeps to one line: "a\nb\n" prints as a;b.
      std::string text = v.data;
      while (!text.empty() && (text.back() == '\0' || text.back() == '\n')) text.pop_back();
      for (char& c : text)
        if (c == '\n') c = ';';
      printf("  %s = %s\n", v.name.c_str(), text.c_str());
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr,
            "usage: korda_sc query|start|stop|pause|continue|interrogate|shutdown|config|history "
            "<service>\n");
    return 2;
  }
  const char* command = argv[1];
  const char* name = argv[2];
  // These two commands read the stored data directly and return before any service handle is
  // opened.
  if (strcmp(command, "history") == 0) return PrintFile(scm::HistoryPath(name));
  if (strcmp(command, "config") == 0) return Config(name);

  SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
  if (!manager) return Failed("OpenSCManager", name);
  SC_HANDLE service = OpenServiceA(manager, name, SERVICE_ALL_ACCESS);
  if (!service) return Failed("OpenService", name);

  SERVICE_STATUS status{};
  int result = 0;
  if (strcmp(command, "start") == 0) {
    if (!StartServiceA(service, 0, nullptr)) result = Failed(command, name);
  } else if (strcmp(command, "shutdown") == 0) {
    // SendControl returns its error instead of setting the last error. It is put there by hand
    // because Failed reads it from GetLastError.
    if (uint32_t error = scm::SendControl(name, SERVICE_CONTROL_SHUTDOWN, &status)) {
      SetLastError(error);
      result = Failed(command, name);
    }
  } else if (strcmp(command, "query") != 0) {
    // "query" passes by this branch, since it sends nothing and only needs the status below.
    static const struct {
      const char* name;
      DWORD control;
    } kControls[] = {{"stop", SERVICE_CONTROL_STOP},
                     {"pause", SERVICE_CONTROL_PAUSE},
                     {"continue", SERVICE_CONTROL_CONTINUE},
                     {"interrogate", SERVICE_CONTROL_INTERROGATE}};
    // Zero stands for "no match", which works because none of the controls in the table is 0.
    DWORD control = 0;
    for (const auto& c : kControls)
      if (strcmp(command, c.name) == 0) control = c.control;
    if (control == 0) {
      fprintf(stderr, "korda_sc: unknown command %s\n", command);
      return 2;
    }
    // The status filled in here is kept as a fallback for the case that the query below fails.
    if (!ControlService(service, control, &status)) result = Failed(command, name);
  }
  SERVICE_STATUS_PROCESS process{};
  DWORD needed;
  if (QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<LPBYTE>(&process),
                           sizeof process, &needed)) {
    // SERVICE_STATUS_PROCESS begins with the same fields in the same order as SERVICE_STATUS, so
    // copying the shorter size gives a valid status. The process id lies behind that part and is
    // passed on its own. The status is printed after a failed command too, while result stays 1.
    memcpy(&status, &process, sizeof status);
    PrintStatus(name, status, process.dwProcessId);
  } else if (result == 0 && strcmp(command, "query") != 0 && strcmp(command, "start") != 0) {
    // A service marked for deletion is gone once the control stopped it:
    // its last status is the one the control returned.
    PrintStatus(name, status, 0);
  } else if (result == 0) {
    // Reached by query and start, which have no status from a control to fall back on. An earlier
    // failure never gets here, so its message is not followed by a second one.
    result = Failed("QueryServiceStatusEx", name);
  }
  CloseServiceHandle(service);
  CloseServiceHandle(manager);
  return result;
}
