/*
 * Carries one run from start to stop: it starts Winsock, loads the settings, opens the queues,
 * launches the receiver, three queue loops and the numbered workers, then blocks until the
 * receiver ends. The global RunService enters the shared loop, and the loop reaches
 * kdradiation::RunService through the hook set by RegisterProgramHooks. StopFlag ends the queue
 * loops between passes, while the stop and pause routines act on the handles kept in WorkerThreads
 * and NumberedWorkers.
 */
#include "services/KDRadiation/service_run.h"

#include <cstdlib>
#include <ctime>
#include <new>
#include <string>

#include "frame/odbc_connection.h"
#include "frame/service.h"
#include "frame/trace_line.h"
#include "services/KDRadiation/ftp_receiver.h"
#include "services/KDRadiation/radiation_file_writers.h"
#include "services/KDRadiation/request_queue.h"
#include "services/common/service_loop.h"
#include "services/KDRadiation/settings.h"
#include "services/common/shared_hooks.h"
#include "services/KDRadiation/spool_workers.h"

HANDLE StopEvent = nullptr;
volatile BYTE StopFlag = 0;
volatile LONG PausedFlag = 0;
// 0 MainReceiver, 1 RequestQueueThread, 2 StatusQueueThread, 3 UrlQueueThread;
// slot 4 stays empty.
HANDLE WorkerThreads[5] = {nullptr, nullptr, nullptr, nullptr, nullptr};
CRITICAL_SECTION TraceLock;
HANDLE* NumberedWorkers = nullptr;
int NumberedWorkerCount = 0;

namespace {

constexpr int kFixedSlots = 4;
// The index bytes of the numbered workers; they live as long as the process,
// as a worker may still read its byte after the stop closed its handle.
uint8_t WorkerIndexes[kMaxWorkerThreads];

int HookDebugLevel() { return GetDebugLevel(); }
// The text goes through "%s", so a percent sign in it is printed and not read as a format.
void HookPrintLine(const char* tag, const char* text) { TraceAlways(tag, "%s", text); }

// Winsock counts its startups: the early exits of RunService and StopService each give one back
// with WSACleanup.
void StartWinsock() {
  WSADATA data;
  WSAStartup(MAKEWORD(1, 1), &data);
}

// The flag is read only between passes, so a running pass finishes first. The result of a pass is
// dropped: after an error the next pass simply starts 50 ms later.
DWORD WINAPI QueueLoop(LPVOID format_name, HRESULT (*pass)(LPCWSTR)) {
  while (!StopFlag) {
    if (format_name) pass(static_cast<LPCWSTR>(format_name));
    Sleep(50);
  }
  return 0;
}

HRESULT RequestPass(LPCWSTR format_name) {
  return GetThreadCount() > 0 ? VerifyingAcknowledgment(format_name) : VerifyingAcknowledgment2(format_name);
}

}  // namespace

DWORD WINAPI RequestQueueThread(LPVOID format_name) { return QueueLoop(format_name, RequestPass); }
DWORD WINAPI StatusQueueThread(LPVOID format_name) { return QueueLoop(format_name, WriteStatusToFile); }
DWORD WINAPI UrlQueueThread(LPVOID format_name) { return QueueLoop(format_name, WriteURLToFile); }

void RegisterProgramHooks() {
  SharedHooks hooks;
  hooks.debug_level = HookDebugLevel;
  hooks.print_line = HookPrintLine;
  hooks.run = kdradiation::RunService;
  SetSharedHooks(hooks);
  SetOdbcDiagnosticsPrinter(TraceOdbcDiagnostics);
}

namespace kdradiation {

int RunService() {
  StartWinsock();
  int code = loadparams();
  if (code != kSettingsRead) {
    TraceAlways("", "%d\r\n", code);
    // The code is printed at each failed run, this line only when the problem is a new one.
    std::string problem = NewSettingsFileProblem();
    if (!problem.empty()) TraceAlways("", "%s\r\n", problem.c_str());
    WSACleanup();
    return code;
  }
  // The trace lock was made by wmain before any thread could trace, and
  // stays while the process runs.
  std::srand(static_cast<unsigned>(std::time(nullptr)));
  // The order matters: CreateQueues runs only when all three paths were formed, as the first
  // failure ends the condition.
  if (!FormQueuePath(GetQueueOfRequests(), RequestQueuePath) || !FormQueuePath(GetQueueOfLogs(), LogsQueuePath) ||
      !FormQueuePath(GetQueueOfUrl(), UrlQueuePath) || CreateQueues() != 0) {
    StopFlag = 1;
    WSACleanup();
    // CreateQueues can fail midway, for example with -4 when the logs queue did not open, and
    // leave an earlier queue open.
    CloseQueues();
    return -10;
  }
  WorkerThreads[0] = CreateThread(nullptr, 0, MainReceiver, nullptr, 0, nullptr);
  Sleep(1000);
  // The format names are global arrays filled by CreateQueues, so the threads may keep the
  // pointers for as long as they run.
  WorkerThreads[1] = CreateThread(nullptr, 0, RequestQueueThread, RequestQueueFormat, 0, nullptr);
  Sleep(100);
  WorkerThreads[2] = CreateThread(nullptr, 0, StatusQueueThread, LogsQueueFormat, 0, nullptr);
  Sleep(100);
  WorkerThreads[3] = CreateThread(nullptr, 0, UrlQueueThread, UrlQueueFormat, 0, nullptr);
  Sleep(100);
  const int count = GetThreadCount();
  if (count > 0) {
    // The parentheses zero the handles, so a slot without a thread is null. When memory runs out
    // the count stays 0 and no worker starts.
    NumberedWorkers = new (std::nothrow) HANDLE[count]();
    if (NumberedWorkers) NumberedWorkerCount = count;
    for (int i = 0; i < NumberedWorkerCount; ++i) {
      // The count is at most 256, so the highest index is 255 and fits the byte.
      WorkerIndexes[i] = static_cast<uint8_t>(i);
      NumberedWorkers[i] = CreateThread(nullptr, 0, WorkerThread, &WorkerIndexes[i], 0, nullptr);
      Sleep(100);
    }
  }
  // A StopService call from another thread terminates the receiver, which ends this wait as well.
  WaitForSingleObject(WorkerThreads[0], INFINITE);
  StopService();
  CloseQueues();
  return 10;
}

}  // namespace kdradiation

char* GetServiceName() { return ServiceInnerName; }
char* GetDisplayName() { return ServiceDisplayName; }
const char* GetEventSourceName() { return "VeskReceiverKDRadiationServiceEvent"; }

void RunService() {
  RunServiceLoop();
  // The loop ended without a stop request (the queues could not be set up):
  // the service must not be left shown running with nothing in it.
  if (StopEvent && ServiceStatusHandle) SetServiceStopped(ERROR_SERVICE_SPECIFIC_ERROR, FRAME_EXIT_RUN_ENDED);
}

void StopService() {
  try {
    if (StopEvent) {
      SetEvent(StopEvent);
      CloseHandle(StopEvent);
      // The null handle makes the global RunService skip its own stopped report after the loop.
      StopEvent = nullptr;
    }
    StopFlag = 1;
    // Gives the loops, which sleep 50 ms between passes, time to see the flag before they are
    // terminated.
    Sleep(2000);
    for (int slot = 0; slot < kFixedSlots; ++slot) {
      if (WorkerThreads[slot]) TerminateThread(WorkerThreads[slot], 0);
    }
    if (NumberedWorkers) {
      // Closing a handle does not end its thread: the numbered workers leave by themselves on
      // StopFlag.
      for (int i = 0; i < NumberedWorkerCount; ++i) {
        if (NumberedWorkers[i]) CloseHandle(NumberedWorkers[i]);
      }
      delete[] NumberedWorkers;
      NumberedWorkers = nullptr;
      NumberedWorkerCount = 0;
    }
    WSACleanup();
  } catch (...) {
    WSACleanup();
  }
}

// Windows counts suspensions for each thread, so two calls need two ResumeWorkers calls before the
// threads run again. Slot 4 is null, and the call on it merely fails.
void SuspendWorkers() {
  InterlockedExchange(&PausedFlag, 1);
  for (int slot = 0; slot < 5; ++slot) SuspendThread(WorkerThreads[slot]);
  for (int i = 0; i < NumberedWorkerCount; ++i) SuspendThread(NumberedWorkers[i]);
}

void ResumeWorkers() {
  // Cleared before the threads are resumed, so none of them wakes to a flag that still says
  // paused.
  InterlockedExchange(&PausedFlag, 0);
  for (int slot = 0; slot < 5; ++slot) ResumeThread(WorkerThreads[slot]);
  for (int i = 0; i < NumberedWorkerCount; ++i) ResumeThread(NumberedWorkers[i]);
}

bool BeforeServiceDispatch() { return true; }

// The trace lock stays: numbered workers may still trace until they see the
// stop flag.
void AfterServiceDispatch() { WSACleanup(); }
