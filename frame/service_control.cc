#include "frame/service_control.h"

#include <stdint.h>
#include <stdio.h>

#include "frame/service_eventlog.h"
#include "frame/service_hooks.h"

SERVICE_STATUS ServiceStatus;
SERVICE_STATUS_HANDLE ServiceStatusHandle = nullptr;
HANDLE StatusPumpEvent = nullptr;
HANDLE StatusPumpThreadHandle = nullptr;

namespace {

// Guards ServiceStatus, StopTaken and each send of it.
CRITICAL_SECTION StatusLock;
// Set by the handler as it takes a stop or shutdown: a start still pending
// then neither reports running nor runs.
bool StopTaken = false;
// The service-specific exit code of a run that returns without a stop.
volatile LONG RunExitCode = FRAME_EXIT_RUN_ENDED;
// The program's check that the work in hand at a stop has finished; null
// when a stop ends at once. Set before the dispatcher runs.
bool (*StopFinished)() = nullptr;
// True, under StatusLock, while a stop waits for that work.
bool StopPending = false;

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

// Reports stop-pending until the program's work has finished, then
// stopped. Its own count of check points: a start pump that ends meanwhile
// resets the status's.
DWORD WINAPI StopPendingThread(LPVOID) {
  DWORD checkpoint = 1;
  DWORD reported = GetTickCount();
  while (!StopFinished()) {
    Sleep(250);
    if (GetTickCount() - reported < 1000) continue;
    StatusGuard guard;
    ServiceStatus.dwCurrentState = SERVICE_STOP_PENDING;
    ServiceStatus.dwCheckPoint = ++checkpoint;
    ServiceStatus.dwWaitHint = FRAME_STOP_WAIT_HINT;
    SendStatus();
    reported = GetTickCount();
  }
  StatusGuard guard;
  ServiceStatus.dwCurrentState = SERVICE_STOPPED;
  ServiceStatus.dwCheckPoint = 0;
  ServiceStatus.dwWaitHint = 0;
  SendStatus();
  return 0;
}

// The first stop-pending report and the thread that ends it; false, with
// nothing reported, when the thread cannot be made.
bool BeginStopPending() {
  StatusGuard guard;
  HANDLE thread = CreateThread(nullptr, 0, StopPendingThread, nullptr, 0, nullptr);
  if (!thread) return false;
  CloseHandle(thread);
  StopPending = true;
  ServiceStatus.dwCurrentState = SERVICE_STOP_PENDING;
  ServiceStatus.dwCheckPoint = 1;
  ServiceStatus.dwWaitHint = FRAME_STOP_WAIT_HINT;
  SendStatus();
  return true;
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
  {
    // A stop taken while the start was pending has ended the service.
    StatusGuard guard;
    if (StopTaken) return;
    if (!initialised) {
      ServiceStatus.dwCurrentState = SERVICE_STOPPED;
      ServiceStatus.dwWin32ExitCode = win32_exit_code;
      ServiceStatus.dwServiceSpecificExitCode = specific_exit_code;
      SendStatus();
      return;
    }
    ServiceStatus.dwCurrentState = SERVICE_RUNNING;
    SendStatus();
  }
  RunService();
  // After a stop request the handler has reported stopped already. Without
  // one the service would stay "running" with nothing running in it. No
  // restart follows (the failure actions are for crashes): it stays stopped
  // with its code until an operator starts it.
  if (!StopFlag) ReportStopped(ERROR_SERVICE_SPECIFIC_ERROR, static_cast<DWORD>(RunExitCode));
}

void WINAPI ServiceCtrlHandler(DWORD control) {
  switch (control) {
    case SERVICE_CONTROL_STOP:
    case SERVICE_CONTROL_SHUTDOWN: {
      {
        StatusGuard guard;
        StopTaken = true;
        // Already stopping: the same status once more.
        if (StopPending) {
          SendStatus();
          return;
        }
      }
      StopService();
      // Work still in hand: the handler must return at once, so the wait
      // runs on a thread of its own. With none, stopped as without the check.
      if (StopFinished && !StopFinished() && BeginStopPending()) return;
      ReportState(SERVICE_STOPPED);
      return;
    }
    case SERVICE_CONTROL_PAUSE: {
      // Paused already: suspended twice, the workers would outlast the one
      // continue and stand still while the service reports running.
      bool paused;
      {
        StatusGuard guard;
        paused = ServiceStatus.dwCurrentState == SERVICE_PAUSED;
      }
      if (!paused) SuspendWorkers();
      ReportState(SERVICE_PAUSED);
      return;
    }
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
    if (StopTaken) continue;  // stopping: nothing pending any more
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

namespace {

// The executable's folder as the system names it, for the line below; an
// empty text when even that cannot be had.
void ExeFolderText(char* text, DWORD size) {
  text[0] = '\0';
  static char path[32768];
  DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
  if (length == 0 || length >= sizeof path) return;
  path[length] = '\0';
  char* cut = nullptr;
  for (char* p = path; *p; ++p)
    if (*p == '\\' || *p == '/') cut = p;
  if (cut) *cut = '\0';
  snprintf(text, size, "%s", path);
}

// Once per process: the entry routine and InitService may both try.
void ReportFolderNotSet(DWORD error) {
  static bool reported = false;
  if (reported) return;
  reported = true;
  static char folder[32768];
  ExeFolderText(folder, sizeof folder);
  char current[MAX_PATH] = {};
  if (GetCurrentDirectoryA(MAX_PATH, current) >= MAX_PATH) current[0] = '\0';
  printf("Can not set the working folder to the executable's folder \"%s\" (error %lu): it stays \"%s\"\r\n",
         folder, static_cast<unsigned long>(error), current);
  fflush(stdout);
}

}  // namespace

BOOL SetCwdToExeFolder() {
  WCHAR path[MAX_PATH];
  DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) {
    DWORD error = length == 0 ? GetLastError() : ERROR_FILENAME_EXCED_RANGE;
    if (error == 0) error = ERROR_NO_UNICODE_TRANSLATION;  // a name the wide form cannot hold
    ReportFolderNotSet(error);
    SetLastError(error);
    return FALSE;
  }
  path[length] = L'\0';
  // Windows paths use '\'; the stand-in's module path uses '/'.
  for (DWORD i = length; i > 0; --i) {
    if (path[i - 1] == L'\\' || path[i - 1] == L'/') {
      path[i - 1] = L'\0';
      break;
    }
  }
  if (SetCurrentDirectoryW(path)) return TRUE;
  DWORD error = GetLastError();
  ReportFolderNotSet(error);
  SetLastError(error);
  return FALSE;
}

void SetRunExitCode(int code) { InterlockedExchange(&RunExitCode, static_cast<LONG>(code)); }

void SetStopFinishedCheck(bool (*finished)()) { StopFinished = finished; }

void SetServiceStopped(DWORD win32_exit_code, DWORD specific_exit_code) {
  ReportStopped(win32_exit_code, specific_exit_code);
}
