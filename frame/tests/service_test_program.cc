// A small service program for the frame's tests: its own names, one worker
// that writes a heartbeat file, and the entry pattern every program follows.
//
// Setup.ini in the working directory:
//   [SERVICE] INNER_NAME, DISPLAY_NAME
//   [TEST]    BEATS   the worker ends by itself after this many beats (0: never)
//             ONCE    1: it does so only in its first run (until ended-once.txt exists)
//             THROW   1: the set-up throws (the entry routine's catch-all)
//             REFUSE  a negative code: the settings reader fails with it, as
//                     when a required key is missing (so does a missing
//                     INNER_NAME, with -1); the run then starts nothing
//             STOPWORK ms: a stop lets the worker beat on this long, as work
//                     in hand that must finish, and then it writes
//                     work-finished.txt (the frame's stop-pending phase)
// The worker writes its beat count to heartbeat.txt every 50 ms; in "/app"
// mode it also prints "beat <n>". "/stop" stops the installed service
// (StopInstalledService) and prints "outcome <n> error <n> state <n>".
#include <stdio.h>
#include <stdlib.h>

#include <stdexcept>

#include "frame/service.h"
#include "platform/win32/win32.h"

HANDLE StopEvent = nullptr;
volatile BYTE StopFlag = 0;
volatile LONG PausedFlag = 0;
// Slot 1 stays empty: pause and continue pass it on, and it fails harmlessly.
HANDLE WorkerThreads[2] = {nullptr, nullptr};

namespace {

#ifdef FRAME_TEST_NO_DESCRIPTION
const KordaStringEntry kStrings[] = {KORDA_FRAME_MESSAGES};
#else
const KordaStringEntry kStrings[] = {KORDA_FRAME_MESSAGES,
                                     {IDS_SERVICE_DESCRIPTION, "Korda frame test service"}};
#endif
KORDA_STRING_TABLE(kStrings);

const char kSettings[] = ".\\Setup.ini";
char ServiceName[256];
char DisplayName[256];
int Beats = 0;
bool Once = false;
bool ConsoleMode = false;
DWORD StopWork = 0;
DWORD StopAskedAt = 0;
volatile LONG WorkerRunning = 0;

int InitProcess() {
  GetPrivateProfileStringA("SERVICE", "INNER_NAME", "", ServiceName, sizeof ServiceName, kSettings);
  GetPrivateProfileStringA("SERVICE", "DISPLAY_NAME", "", DisplayName, sizeof DisplayName, kSettings);
  Beats = static_cast<int>(GetPrivateProfileIntA("TEST", "BEATS", 0, kSettings));
  Once = GetPrivateProfileIntA("TEST", "ONCE", 0, kSettings) == 1;
  StopWork = GetPrivateProfileIntA("TEST", "STOPWORK", 0, kSettings);
  if (GetPrivateProfileIntA("TEST", "THROW", 0, kSettings) == 1) throw std::runtime_error("set-up failed");
  char refuse[32];
  GetPrivateProfileStringA("TEST", "REFUSE", "0", refuse, sizeof refuse, kSettings);
  return ServiceName[0] ? atoi(refuse) : -1;
}

void WriteHeartbeat(int beat) {
  // Written aside and renamed, so a reader never sees half a number.
  FILE* f = fopen("heartbeat.tmp", "w");
  if (!f) return;
  fprintf(f, "%d\n", beat);
  fclose(f);
  MoveFileExA("heartbeat.tmp", "heartbeat.txt", MOVEFILE_REPLACE_EXISTING);
}

DWORD WINAPI HeartbeatWorker(LPVOID) {
  bool may_end = Beats > 0 && !(Once && GetFileAttributesA("ended-once.txt") != INVALID_FILE_ATTRIBUTES);
  for (int beat = 1; !StopFlag || GetTickCount() - StopAskedAt < StopWork; ++beat) {
    WriteHeartbeat(beat);
    if (ConsoleMode) printf("beat %d\n", beat);
    if (may_end && beat >= Beats) {
      if (Once) fclose(fopen("ended-once.txt", "w"));
      break;
    }
    Sleep(50);
  }
  if (StopFlag && StopWork > 0) fclose(fopen("work-finished.txt", "w"));
  InterlockedExchange(&WorkerRunning, 0);
  return 0;
}

bool WorkFinished() { return InterlockedCompareExchange(&WorkerRunning, 0, 0) == 0; }

}  // namespace

char* GetServiceName() { return ServiceName; }
char* GetDisplayName() { return DisplayName; }
const char* GetEventSourceName() { return "KordaFrameTestEvent"; }

void RunService() {
  // Again, as the programs' runs do; settings it cannot run with start
  // nothing.
  if (int code = InitProcess()) {
    SetRunExitCode(code);
    return;
  }
  InterlockedExchange(&WorkerRunning, 1);
  WorkerThreads[0] = CreateThread(nullptr, 0, HeartbeatWorker, nullptr, 0, nullptr);
  if (!WorkerThreads[0]) {
    InterlockedExchange(&WorkerRunning, 0);
    return;
  }
  WaitForSingleObject(WorkerThreads[0], INFINITE);
  if (ConsoleMode) printf("run ended\n");
}

void StopService() {
  StopAskedAt = GetTickCount();
  if (StopEvent) {
    SetEvent(StopEvent);
    CloseHandle(StopEvent);
    StopEvent = nullptr;
  }
  StopFlag = 1;
  for (HANDLE& worker : WorkerThreads) {
    if (worker) CloseHandle(worker);
    worker = nullptr;
  }
}

void SuspendWorkers() {
  InterlockedExchange(&PausedFlag, 1);
  for (HANDLE worker : WorkerThreads) SuspendThread(worker);
}

void ResumeWorkers() {
  InterlockedExchange(&PausedFlag, 0);
  for (HANDLE worker : WorkerThreads) ResumeThread(worker);
}

bool BeforeServiceDispatch() { return true; }

void AfterServiceDispatch() { printf("dispatcher returned\r\n"); }

int wmain(int argc, wchar_t** argv) {
  try {
    if (argc < 2) SetCwdToExeFolder();
    int result = InitProcess();
    if (result != 0) printf("Error code [%d]\r\n", result);
    if (argc < 2) {
      if (StopWork > 0) SetStopFinishedCheck(WorkFinished);
      DispatchService();
      return 1;
    }
    if (lstrcmpiW(argv[1], L"/install") == 0) {
      if (InstallServiceCommand(0)) ReportInstallation();
    } else if (lstrcmpiW(argv[1], L"/app") == 0) {
      ConsoleMode = true;
      RunService();
      return FRAME_APP_RUN_ENDED;
    } else if (lstrcmpiW(argv[1], L"/install-auto") == 0) {
      if (InstallServiceCommand(1)) ReportInstallation();
    } else if (lstrcmpiW(argv[1], L"/stop") == 0) {
      ServiceStopResult r = StopInstalledService(GetServiceName());
      printf("outcome %d error %u state %u\n", static_cast<int>(r.outcome), static_cast<unsigned>(r.error),
             static_cast<unsigned>(r.state));
    } else if (lstrcmpiW(argv[1], L"/uninstall") == 0) {
      UninstallServiceCommand();
    } else {
      PrintUsage();
    }
    return 0;
  } catch (...) {
    printf("bug in program\r\n");
    return -100;
  }
}
