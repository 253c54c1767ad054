#include "services/KD112/service_run.h"

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <string>

#include "frame/service.h"
#include "frame/trace_line.h"
#include "services/KD112/card_sender.h"
#include "services/KD112/poller.h"
#include "services/KD112/settings.h"
#include "services/KD112/spool.h"

HANDLE StopEvent = nullptr;
volatile BYTE StopFlag = 0;
volatile LONG PausedFlag = 0;
// Slot 0 CleanupThread, 1 PollThread, 2 Send112Thread.
HANDLE WorkerThreads[3] = {nullptr, nullptr, nullptr};
CRITICAL_SECTION TraceLock;

namespace {

const char kTag[] = "Service: ";
// Set by the clean-up thread as it ends; RunService waits on it, not on the
// slot's handle, which StopService closes.
HANDLE CleanupEnded = nullptr;

DWORD WINAPI CleanupAndSignal(LPVOID parameter) {
  DWORD result = CleanupThread(parameter);
  SetEvent(CleanupEnded);
  return result;
}

// A stop lets the cards being sent finish (answer, archive copy, stamp,
// file deleted): ended there, a card the node holds already would go again
// at the next start. It waits at most one call of the node and the time its
// archive copy and stamp take, from the stop request on. It also lets the
// poll pass in progress end, at most as long as the database's time-outs
// allow: cut between its files and its flag reset, its alarms would go
// twice after the next start.
//
// The check runs on the control handler's thread first, then on the frame's
// thread: it reads only atomics and the values below (written by StopService
// before the frame's thread exists), never a lock a paused worker may hold.
const unsigned kStampMs = 5000;
DWORD StopAskedAt = 0;
unsigned CardWaitMs = 0;
unsigned PassWaitMs = 0;

bool StopWorkFinished() {
  DWORD waited = GetTickCount() - StopAskedAt;
  int left = RunningWorkers();
  bool polling = PollPassInProgress();
  if ((left > 0 && waited < CardWaitMs) || (polling && waited < PassWaitMs)) return false;
  if (left > 0)
    TraceAlways(kTag, "%d alarms still in work after %u s: they are sent again at the next start\n", left,
                CardWaitMs / 1000);
  if (polling)
    TraceAlways(kTag, "The poll pass still runs after %u s: its alarms may be sent twice after the next start\n",
                PassWaitMs / 1000);
  TraceLine(Settings.DBGLEVEL, kTag, "Service is stopped!\n");
  return true;
}

}  // namespace

int InitProcess() {
  std::srand(static_cast<unsigned>(std::time(nullptr)));
  int result = loadparams();
  // Said at every level, before the level may be known: a cut value (a
  // password, a host) is not what the operator wrote.
  for (const std::string& line : NewCutSettingLines()) TraceAlways(kTag, "%s\n", line.c_str());
  if (result != 0) {
    TraceLine(Settings.DBGLEVEL, kTag, "error code = %d\n", result);
    std::string problem = NewSettingsFileProblem();
    if (!problem.empty()) TraceAlways(kTag, "%s\n", problem.c_str());
  }
  return result;
}

char* GetServiceName() { return Settings.INNER_NAME; }
char* GetDisplayName() { return Settings.DISPLAY_NAME; }
const char* GetEventSourceName() { return "KD112Event"; }

void RunService() {
  TraceLine(Settings.DBGLEVEL, kTag, "Load parameters ...\n");
  if (int code = InitProcess()) {
    TraceAlways(kTag, "False!\n");
    SetRunExitCode(code);  // a service stops with it and stays stopped
    return;
  }
  TraceAlways(kTag, "OK!\n");
  if (Settings.SENDTIMEOUT < 1000)
    TraceAlways(kTag, "SENDTIMEOUT %d is below 1000: alarms are tried for %u s\n", static_cast<int>(Settings.SENDTIMEOUT),
                AgeLimitSeconds(Settings.SENDTIMEOUT));
  TraceLine(Settings.DBGLEVEL, kTag, "Starting service...\n");
  // Alarms cut by a stop or a crash are sent again, whatever their age.
  RecoverWorkAlarms();

  if (!CleanupEnded) CleanupEnded = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  ResetEvent(CleanupEnded);
  WorkerThreads[0] = CreateThread(nullptr, 0, CleanupAndSignal, nullptr, 0, nullptr);
  if (!WorkerThreads[0]) return;
  Sleep(100);
  WorkerThreads[1] = CreateThread(nullptr, 0, PollThread, nullptr, 0, nullptr);
  if (!WorkerThreads[1]) {
    TraceLine(Settings.DBGLEVEL, kTag, "Trevin-mchs thread is not create!\nCode error:%d\n",
              static_cast<int>(GetLastError()));
    return;
  }
  TraceAlways(kTag, "Trevin-mchs thread is create!\n");
  Sleep(100);
  WorkerThreads[2] = CreateThread(nullptr, 0, Send112Thread, nullptr, 0, nullptr);
  if (!WorkerThreads[2]) {
    TraceLine(Settings.DBGLEVEL, kTag, "KD112 thread is not create!\nCode error:%d\n",
              static_cast<int>(GetLastError()));
    return;
  }
  TraceAlways(kTag, "KD112 thread is create!\n");
  Sleep(100);
  TraceLine(Settings.DBGLEVEL, kTag, "Service is started!\n");
  WaitForSingleObject(CleanupEnded, INFINITE);
}

// Starts no card and no poll pass from here on; "Service is stopped!" comes
// once the cards being sent and the pass in progress have finished
// (StopWorkFinished).
void StopService() {
  StopAskedAt = GetTickCount();
  CardWaitMs = CardCallLimitMs() + kStampMs;
  PassWaitMs = PollPassLimitMs();
  StopFlag = 1;
  // Pairs with the poller's fence: a pass that begins no more is not waited
  // for, one that has begun shows in PollPassInProgress.
  std::atomic_thread_fence(std::memory_order_seq_cst);
  // Paused, the fixed threads stand wherever they were (a pass half done,
  // the trace lock held): resumed, before this thread traces, they end at
  // their next look at the flag, the poller after its pass.
  if (InterlockedCompareExchange(&PausedFlag, 0, 0)) ResumeWorkers();
  TraceLine(Settings.DBGLEVEL, kTag, "Stopping service ...\n");
  if (StopEvent) {
    SetEvent(StopEvent);
    CloseHandle(StopEvent);
    StopEvent = nullptr;
  }
  for (HANDLE& worker : WorkerThreads) {
    if (worker) CloseHandle(worker);
    worker = nullptr;
  }
  if (int working = RunningWorkers())
    TraceAlways(kTag, "Waiting for %d alarms in work to be sent (at most %u s)\n", working, CardWaitMs / 1000);
  if (PollPassInProgress())
    TraceAlways(kTag, "Letting the poll pass in progress end (at most %u s)\n", PassWaitMs / 1000);
}

int StopServiceCommand() {
  TraceLine(Settings.DBGLEVEL, kTag, "Stopping service ...\n");
  const char* name = GetServiceName();
  ServiceStopResult result = StopInstalledService(name);
  switch (result.outcome) {
    case kServiceStopped:
      TraceAlways(kTag, "Service is stopped!\n");
      return 0;
    case kServiceNotInstalled:
    case kServiceNotRunning:
      TraceAlways(kTag, "Service [%s] is not %s\n", name,
                  result.outcome == kServiceNotInstalled ? "installed" : "running");
      TraceAlways(kTag, "A console run (\"/app\") is not stopped by \"/stop\": end it with Ctrl-C\n");
      return 0;
    case kServiceNotStopped:
      break;
  }
  if (result.error != 0) {
    const char* why = result.error == ERROR_ACCESS_DENIED                ? " (access denied)"
                      : result.error == ERROR_SERVICE_CANNOT_ACCEPT_CTRL ? " (it cannot take a stop now: it is "
                                                                           "starting or stopping)"
                      : result.error == ERROR_INVALID_NAME               ? " (no valid INNER_NAME)"
                                                                         : "";
    TraceAlways(kTag, "Service [%s] is not stopped: error %u%s\n", name, static_cast<unsigned>(result.error), why);
  } else {
    TraceAlways(kTag, "Service [%s] is not stopped: its state is %u\n", name, static_cast<unsigned>(result.state));
  }
  return 1;
}

void SuspendWorkers() {
  TraceLine(Settings.DBGLEVEL, kTag, "Service is pausing ...\n");
  InterlockedExchange(&PausedFlag, 1);
  for (HANDLE worker : WorkerThreads) SuspendThread(worker);
  TraceLine(Settings.DBGLEVEL, kTag, "Service is paused\n");
}

void ResumeWorkers() {
  InterlockedExchange(&PausedFlag, 0);
  for (HANDLE worker : WorkerThreads) ResumeThread(worker);
}

bool BeforeServiceDispatch() {
  SetStopFinishedCheck(StopWorkFinished);
  return true;
}

// The trace lock stays: detached alarm workers may still trace.
void AfterServiceDispatch() {}
