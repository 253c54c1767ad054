/*
 * Enters the program as a service with the service manager and the registry, removes those
 * entries, and starts, stops or reads the wait time of an installed service. The install and
 * removal steps share no handles: each opens and closes its own, and reports failure as false with
 * a message id in code. The description can be written only after the service entry was created,
 * because its step opens the service's key and does not create it. Start and stop both poll
 * through WaitWhilePending and judge the outcome by the state it leaves behind.
 */
#include "frame/service_install.h"

#include <stdio.h>
#include <string.h>

#include "frame/directory.h"
#include "frame/messages.h"
#include "frame/service_hooks.h"

namespace {

// "<base>\<name>" into buffer; false when the name is unsafe or too long.
bool KeyPath(char* buffer, size_t size, const char* base, const char* name) {
  if (!IsPlainServiceName(name)) return false;
  int n = snprintf(buffer, size, "%s\\%s", base, name);
  // snprintf returns the length it needed, so size or more means the path was cut and would name
  // another key.
  return n > 0 && static_cast<size_t>(n) < size;
}

}  // namespace

bool IsPlainServiceName(const char* name) { return name && *name && strpbrk(name, "\\/") == nullptr; }

bool CreateServiceEntry(int& code, BYTE auto_start) {
  code = 0;
  SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CREATE_SERVICE);
  if (!manager) {
    code = GetLastError() == ERROR_ACCESS_DENIED ? IDS_SCM_ACCESS_DENIED : IDS_SCM_OPEN_FAILED;
    return false;
  }
  char exe[MAX_PATH + 1];
  char image[MAX_PATH + 3];
  DWORD length = GetModuleFileNameA(nullptr, exe, MAX_PATH);
  // A cut path comes back with the buffer's size as length, so it is refused here rather than
  // registered. The longest path accepted has 259 characters, which with two quotes and the zero
  // takes 262 of the 263 bytes of image.
  if (length == 0 || length >= MAX_PATH) {
    CloseServiceHandle(manager);
    code = IDS_SERVICE_CREATE_FAILED;
    return false;
  }
  exe[length] = '\0';
  snprintf(image, sizeof image, "\"%s\"", exe);  // quoted: the path may hold blanks
  // The null account name makes the service run as LocalSystem. An auto_start other than 1 gives a
  // start on demand.
  SC_HANDLE service =
      CreateServiceA(manager, GetServiceName(), GetDisplayName(), SERVICE_ALL_ACCESS,
                     SERVICE_WIN32_OWN_PROCESS, auto_start == 1 ? SERVICE_AUTO_START : SERVICE_DEMAND_START,
                     SERVICE_ERROR_NORMAL, image, nullptr, nullptr, nullptr, nullptr, nullptr);
  if (!service) {
    // Fetched before the manager is closed, as a later call may overwrite the thread's last error.
    DWORD error = GetLastError();
    // A taken display name comes back as ERROR_DUPLICATE_SERVICE_NAME.
    if (error == ERROR_DUP_NAME || error == ERROR_DUPLICATE_SERVICE_NAME)
      code = IDS_SERVICE_DUP_NAME;
    else if (error == ERROR_SERVICE_EXISTS)
      code = IDS_SERVICE_EXISTS;
    else
      code = IDS_SERVICE_CREATE_FAILED;
    CloseServiceHandle(manager);
    return false;
  }
  SC_ACTION restarts[3] = {{SC_ACTION_RESTART, 0}, {SC_ACTION_RESTART, 0}, {SC_ACTION_RESTART, 0}};
  static char no_command[] = "";
  // The failure count returns to zero after 10 seconds without a failure. Each restart has a delay
  // of 0 ms, and failures beyond the third repeat the last action.
  SERVICE_FAILURE_ACTIONSA actions = {10, nullptr, no_command, 3, restarts};
  // For a crash only: a service that reports stopped with an error code (its
  // settings are incomplete) stays stopped, or it would be started again at
  // once, again and again, and never be stoppable.
  ChangeServiceConfig2A(service, SERVICE_CONFIG_FAILURE_ACTIONS, &actions);
  CloseServiceHandle(service);
  CloseServiceHandle(manager);
  return true;
}

bool WriteServiceDescription(HINSTANCE instance, int& code) {
  code = 0;
  char text[FRAME_MESSAGE_CHARS];
  if (LoadStringA(instance, IDS_SERVICE_DESCRIPTION, text, FRAME_MESSAGE_CHARS) == 0) {
    code = IDS_DESCRIPTION_LOAD_FAILED;
    return false;
  }
  // sizeof counts the key's own zero, so there is room for the key, the backslash and a name of up
  // to 259 characters.
  char path[sizeof FRAME_SERVICES_KEY + 260];
  HKEY key;
  if (!KeyPath(path, sizeof path, FRAME_SERVICES_KEY, GetServiceName()) ||
      RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS) {
    code = IDS_SERVICE_KEY_OPEN_FAILED;
    return false;
  }
  // The length of a REG_SZ value includes its closing zero, hence the + 1.
  LONG result = RegSetValueExA(key, "Description", 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                               static_cast<DWORD>(strlen(text) + 1));
  RegCloseKey(key);
  if (result != ERROR_SUCCESS) {
    code = IDS_DESCRIPTION_WRITE_FAILED;
    return false;
  }
  return true;
}

bool RegisterEventSourceKey(int& code) {
  code = 0;
  char path[sizeof FRAME_EVENTLOG_APPLICATION_KEY + 260];
  HKEY key;
  DWORD disposition;
  // RegCreateKeyExA also opens a key that exists already, so a repeated installation just writes
  // the value again.
  if (!KeyPath(path, sizeof path, FRAME_EVENTLOG_APPLICATION_KEY, GetEventSourceName()) ||
      RegCreateKeyExA(HKEY_LOCAL_MACHINE, path, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_SET_VALUE, nullptr,
                      &key, &disposition) != ERROR_SUCCESS) {
    code = IDS_SOURCE_KEY_CREATE_FAILED;
    return false;
  }
  char file[MAX_PATH + sizeof FRAME_MESSAGE_FILE];
  // Stands when ExeFolder fails: no value is written, and the test after RegCloseKey reports it
  // like a failed write. The key created above stays.
  LONG result = ERROR_BAD_PATHNAME;
  if (ExeFolder(file, MAX_PATH)) {
    // The name is appended without a separator, so this relies on ExeFolder's text ending in one.
    // The buffer has room for the name beyond the MAX_PATH bytes given to ExeFolder.
    strcat(file, FRAME_MESSAGE_FILE);
    result = RegSetValueExA(key, "EventMessageFile", 0, REG_SZ, reinterpret_cast<const BYTE*>(file),
                            static_cast<DWORD>(strlen(file) + 1));
  }
  RegCloseKey(key);
  if (result != ERROR_SUCCESS) {
    code = IDS_MESSAGE_FILE_WRITE_FAILED;
    return false;
  }
  return true;
}

bool DeleteServiceEntry(int& code) {
  code = 0;
  SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  if (!manager) {
    code = GetLastError() == ERROR_ACCESS_DENIED ? IDS_SCM_ACCESS_DENIED : IDS_SCM_OPEN_FAILED;
    return false;
  }
  SC_HANDLE service = OpenServiceA(manager, GetServiceName(), SERVICE_STOP | DELETE);
  if (service) {
    // A service that does not stop now is marked and goes once it stops.
    SERVICE_STATUS status;
    // The result is not looked at: a service that is already stopped refuses the control and must
    // be deleted all the same.
    ControlService(service, SERVICE_CONTROL_STOP, &status);
    DeleteService(service);
    CloseServiceHandle(service);
    CloseServiceHandle(manager);
    return true;
  }
  DWORD error = GetLastError();
  CloseServiceHandle(manager);
  // Makes a repeated removal succeed.
  if (error == ERROR_SERVICE_DOES_NOT_EXIST) return true;
  code = IDS_SERVICE_OPEN_FAILED;
  return false;
}

bool RemoveEventSourceKey(int& code) {
  code = 0;
  HKEY key;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, FRAME_EVENTLOG_APPLICATION_KEY, 0, DELETE, &key) != ERROR_SUCCESS) {
    code = IDS_APPLICATION_KEY_OPEN_FAILED;
    return false;
  }
  // Deletes the source as a subkey of the Application key. Unlike a missing service, a missing
  // source key counts as a failure here.
  LONG result = RegDeleteKeyA(key, GetEventSourceName());
  RegCloseKey(key);
  if (result != ERROR_SUCCESS) {
    code = IDS_SOURCE_KEY_DELETE_FAILED;
    return false;
  }
  return true;
}

namespace {

// Waits while the service reports pending, by its own wait hint: looks again
// every tenth of the hint (1 to 10 s) and gives up once its check point has
// not moved for longer than the hint. query refreshes *status; false ends
// the wait.
template <typename Status, typename Query>
void WaitWhilePending(DWORD pending, Status* status, Query query) {
  // The caller must have filled *status already, since the state, check point and hint are read
  // before the first query. A state other than pending returns at once.
  DWORD since = GetTickCount();
  DWORD checkpoint = status->dwCheckPoint;
  while (status->dwCurrentState == pending) {
    // A hint of 2000 ms gives 200, raised to a pause of 1000; 50000 gives 5000; 300000 gives
    // 30000, lowered to 10000.
    DWORD pause = status->dwWaitHint / 10;
    if (pause < 1000) pause = 1000;
    if (pause > 10000) pause = 10000;
    Sleep(pause);
    if (!query(status)) break;
    // Only a rising check point restarts the clock. With a hint of 0, the first look without
    // progress ends the wait.
    if (status->dwCheckPoint > checkpoint) {
      since = GetTickCount();
      checkpoint = status->dwCheckPoint;
    } else if (GetTickCount() - since > status->dwWaitHint) {
      break;  // no progress for longer than the service asked for
    }
  }
}

}  // namespace

int StartInstalledService(const char* service_name) {
  if (!service_name) return -2;
  SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
  if (!manager) return -1;
  SC_HANDLE service = OpenServiceA(manager, service_name, SERVICE_ALL_ACCESS);
  if (!service) {
    CloseServiceHandle(manager);
    return 0;
  }
  // Success means only that the start is under way, hence the wait below. A service that is
  // already running fails here too and gives 0.
  if (!StartServiceA(service, 0, nullptr)) {
    CloseServiceHandle(service);
    CloseServiceHandle(manager);
    return 0;
  }
  printf("Service start pending.\n");
  SERVICE_STATUS_PROCESS status;
  DWORD needed;
  if (!QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<LPBYTE>(&status), sizeof status,
                            &needed)) {
    CloseServiceHandle(service);
    CloseServiceHandle(manager);
    return 0;
  }
  WaitWhilePending(SERVICE_START_PENDING, &status, [&](SERVICE_STATUS_PROCESS* s) {
    return QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<LPBYTE>(s), sizeof *s,
                                &needed) != 0;
  });
  CloseServiceHandle(service);
  CloseServiceHandle(manager);
  // The wait may also have ended on a stall or a failed query, so only the state decides.
  if (status.dwCurrentState == SERVICE_RUNNING) {
    printf("StartService SUCCESS.\n");
    return 1;
  }
  printf("\nService not started. \n");
  printf("  Current State: %d\n", static_cast<int>(status.dwCurrentState));
  // 1066 (ERROR_SERVICE_SPECIFIC_ERROR) here means that the service-specific code on the next line
  // holds the reason.
  printf("  Exit Code: %d\n", static_cast<int>(status.dwWin32ExitCode));
  printf("  Service Specific Exit Code: %d\n", static_cast<int>(status.dwServiceSpecificExitCode));
  printf("  Check Point: %d\n", static_cast<int>(status.dwCheckPoint));
  printf("  Wait Hint: %d\n", static_cast<int>(status.dwWaitHint));
  return 0;
}

ServiceStopResult StopInstalledService(const char* service_name) {
  ServiceStopResult result = {kServiceNotStopped, ERROR_INVALID_NAME, 0};
  if (!service_name) return result;
  // From here on, kServiceNotStopped with error 0 means that no call failed but the service did
  // not reach stopped in time.
  result.error = 0;
  SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
  if (!manager) {
    result.error = GetLastError();
    return result;
  }
  SC_HANDLE service = OpenServiceA(manager, service_name, SERVICE_STOP | SERVICE_QUERY_STATUS);
  if (!service) {
    result.error = GetLastError();
    if (result.error == ERROR_SERVICE_DOES_NOT_EXIST) result = {kServiceNotInstalled, 0, 0};
    CloseServiceHandle(manager);
    return result;
  }
  SERVICE_STATUS status;
  // ControlService fills the record only for some of its errors; zeroed, it gives state 0 below
  // for the others.
  memset(&status, 0, sizeof status);
  if (!ControlService(service, SERVICE_CONTROL_STOP, &status)) {
    result.error = GetLastError();
    result.state = status.dwCurrentState;
    // Replaces the whole result, so that an already stopped service carries no error.
    if (result.error == ERROR_SERVICE_NOT_ACTIVE) result = {kServiceNotRunning, 0, SERVICE_STOPPED};
    CloseServiceHandle(service);
    CloseServiceHandle(manager);
    return result;
  }
  WaitWhilePending(SERVICE_STOP_PENDING, &status, [&](SERVICE_STATUS* s) {
    if (QueryServiceStatus(service, s)) return true;
    // One marked for deletion is gone once it stopped.
    result.error = GetLastError();
    if (result.error == ERROR_SERVICE_DOES_NOT_EXIST) {
      result.error = 0;
      // Returning false ends the wait without another query, so the stopped state is written into
      // the record by hand for the test after the loop. Any other query error stays in
      // result.error, beside the last state known.
      s->dwCurrentState = SERVICE_STOPPED;
    }
    return false;
  });
  CloseServiceHandle(service);
  CloseServiceHandle(manager);
  result.state = status.dwCurrentState;
  if (status.dwCurrentState == SERVICE_STOPPED) result.outcome = kServiceStopped;
  return result;
}

LONG ReadWaitTime(DWORD& value) {
  // Set first, so that every early return leaves the default in place.
  value = 10;
  char service_key[sizeof FRAME_SERVICES_KEY + 260];
  // The 16 extra bytes hold the backslash, "Parameters" and the zero, 12 in all, so this path
  // cannot be cut.
  char path[sizeof service_key + 16];
  if (!KeyPath(service_key, sizeof service_key, FRAME_SERVICES_KEY, GetServiceName()))
    return ERROR_INVALID_NAME;
  snprintf(path, sizeof path, "%s\\%s", service_key, "Parameters");
  HKEY key;
  LONG result = RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, KEY_QUERY_VALUE, &key);
  if (result != ERROR_SUCCESS) return result;
  DWORD type = 0, data = 0, size = sizeof data;
  // A missing value, another type or data longer than four bytes keeps the 10, and the function
  // still returns the result of closing the key.
  if (RegQueryValueExA(key, "WaitTime", nullptr, &type, reinterpret_cast<LPBYTE>(&data), &size) ==
          ERROR_SUCCESS &&
      type == REG_DWORD) {
    // 5 becomes 10, 250 stays, and 500000 becomes 100000.
    value = data < 10 ? 10 : data > 100000 ? 100000 : data;
  }
  return RegCloseKey(key);
}
