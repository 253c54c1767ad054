#include "frame/service_control.h"

#include <stdint.h>

#include "frame/service_eventlog.h"
#include "frame/service_hooks.h"

SERVICE_STATUS ServiceStatus;
SERVICE_STATUS_HANDLE ServiceStatusHandle = nullptr;
HANDLE StatusPumpEvent = nullptr;
HANDLE StatusPumpThreadHandle = nullptr;

namespace {

// Guards ServiceStatus and each send of it.
CRITICAL_SECTION StatusLock;

class StatusGuard {
 public:
  StatusGuard() { EnterCriticalSection(&StatusLock); }
  ~StatusGuard() { LeaveCriticalSection(&StatusLock); }
  StatusGuard(const StatusGuard&) = delete;
  StatusGuard& operator=(const StatusGuard&) = delete;
};

// Expects StatusLock held.
void SendStatus() { SetServiceStatus(ServiceStatusHandle, &ServiceStatus); }

// A new state; the exit codes stay as they are.
void ReportState(DWORD state) {
  StatusGuard guard;
  ServiceStatus.dwCurrentState = state;
  SendStatus();
}

void ReportStopped(DWORD win32_exit_code, DWORD specific_exit_code) {
  StatusGuard guard;
  ServiceStatus.dwCurrentState = SERVICE_STOPPED;
  ServiceStatus.dwWin32ExitCode = win32_exit_code;
  ServiceStatus.dwServiceSpecificExitCode = specific_exit_code;
  SendStatus();
}

}  // namespace

void WINAPI ServiceMain(DWORD, LPSTR*) {
  InitializeCriticalSection(&StatusLock);
  ServiceStatusHandle = RegisterServiceCtrlHandlerA(GetServiceName(), ServiceCtrlHandler);
  {
    StatusGuard guard;
    ServiceStatus.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    ServiceStatus.dwControlsAccepted =
        SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_PAUSE_CONTINUE | SERVICE_ACCEPT_SHUTDOWN;
    ServiceStatus.dwWin32ExitCode = 0;
    ServiceStatus.dwServiceSpecificExitCode = 0;
    ServiceStatus.dwCheckPoint = 0;
    ServiceStatus.dwWaitHint = 0;
  }
  StartStatusPump(SERVICE_START_PENDING);

  DWORD win32_exit_code = 0, specific_exit_code = 0;
  bool initialised = InitService(win32_exit_code, specific_exit_code);
  StopStatusPump();
  if (!initialised) {
    ReportStopped(win32_exit_code, specific_exit_code);
    return;
  }
  ReportState(SERVICE_RUNNING);
  RunService();
  // After a stop request the handler has reported stopped already. Without
  // one the service would stay "running" with nothing running in it.
  if (!StopFlag) ReportStopped(ERROR_SERVICE_SPECIFIC_ERROR, FRAME_EXIT_RUN_ENDED);
}

void WINAPI ServiceCtrlHandler(DWORD control) {
  switch (control) {
    case SERVICE_CONTROL_STOP:
    case SERVICE_CONTROL_SHUTDOWN:
      StopService();
      ReportState(SERVICE_STOPPED);
      return;
    case SERVICE_CONTROL_PAUSE:
      SuspendWorkers();
      ReportState(SERVICE_PAUSED);
      return;
    case SERVICE_CONTROL_CONTINUE:
      ResumeWorkers();
      ReportState(SERVICE_RUNNING);
      return;
    default: {
      // Interrogate and unknown codes: the last status once more.
      StatusGuard guard;
      SendStatus();
    }
  }
}

bool StartStatusPump(DWORD state) {
  StatusPumpEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (!StatusPumpEvent) return false;
  StatusPumpThreadHandle = CreateThread(nullptr, 0, StatusPumpThread,
                                        reinterpret_cast<LPVOID>(static_cast<uintptr_t>(state)), 0, nullptr);
  if (!StatusPumpThreadHandle) {
    CloseHandle(StatusPumpEvent);
    StatusPumpEvent = nullptr;
    return false;
  }
  return true;
}

void StopStatusPump() {
  if (!StatusPumpThreadHandle) return;
  SetEvent(StatusPumpEvent);
  if (WaitForSingleObject(StatusPumpThreadHandle, 1000) != WAIT_OBJECT_0)
    TerminateThread(StatusPumpThreadHandle, 0);
  CloseHandle(StatusPumpEvent);
  CloseHandle(StatusPumpThreadHandle);
  StatusPumpEvent = nullptr;
  StatusPumpThreadHandle = nullptr;
}

DWORD WINAPI StatusPumpThread(LPVOID state) {
  {
    StatusGuard guard;
    ServiceStatus.dwCheckPoint = 0;
    ServiceStatus.dwWaitHint = 2000;
    ServiceStatus.dwCurrentState = static_cast<DWORD>(reinterpret_cast<uintptr_t>(state));
  }
  HANDLE event = StatusPumpEvent;
  while (WaitForSingleObject(event, 1000) == WAIT_TIMEOUT) {
    StatusGuard guard;
    ++ServiceStatus.dwCheckPoint;
    SendStatus();
  }
  StatusGuard guard;
  ServiceStatus.dwCheckPoint = 0;
  ServiceStatus.dwWaitHint = 0;
  return 0;
}

bool InitService(DWORD& win32_exit_code, DWORD& specific_exit_code) {
  win32_exit_code = 0;
  specific_exit_code = 0;
  SetCwdToExeFolder();
  if (!OpenServiceEventLog()) {
    win32_exit_code = GetLastError();
    return false;
  }
  StopEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (!StopEvent) {
    win32_exit_code = GetLastError();
    CloseServiceEventLog();
    return false;
  }
  return true;
}

BOOL SetCwdToExeFolder() {
  WCHAR path[MAX_PATH];
  DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return FALSE;
  path[length] = L'\0';
  // Windows paths use '\'; the stand-in's module path uses '/'.
  for (DWORD i = length; i > 0; --i) {
    if (path[i - 1] == L'\\' || path[i - 1] == L'/') {
      path[i - 1] = L'\0';
      break;
    }
  }
  return SetCurrentDirectoryW(path);
}

void SetServiceStopped(DWORD win32_exit_code, DWORD specific_exit_code) {
  ReportStopped(win32_exit_code, specific_exit_code);
}
