/*
 * Takes the service from start to end: telvar::RunService loads the settings, prepares locks and
 * queues, starts the workers, blocks until the one in slot 0 ends and then cleans up. The global
 * RunService puts the shared loop around it and uses StopRequested to tell a requested stop from a
 * run that ended by itself. Stopping, pausing and continuing act on the same globals from outside
 * the run.
 */
#include "services/Telvar/service_run.h"

#include <cstdarg>
#include <cstdio>
#include <string>

#include "frame/service.h"
#include "services/putcoord/queue_create.h"
#include "services/common/service_loop.h"
#include "services/common/shared_hooks.h"
#include "services/common/text_helpers.h"
#include "services/Telvar/comparer_file.h"
#include "services/Telvar/device_registry.h"
#include "services/Telvar/exchange_times.h"
#include "services/Telvar/settings.h"

HANDLE StopEvent = nullptr;
// Set by StopService and also at the end of a run, so it does not tell which of the two happened;
// StopRequested does.
volatile BYTE StopFlag = 0;
volatile LONG PausedFlag = 0;
HANDLE WorkerThreads[kWorkerSlots] = {};

wchar_t RequestQueuePathName[512];
wchar_t LogQueuePathName[512];
wchar_t UrlQueuePathName[512];
wchar_t RequestQueueFormatName[kFormatNameLength];
wchar_t LogQueueFormatName[kFormatNameLength];
wchar_t UrlQueueFormatName[kFormatNameLength];
QUEUEHANDLE RequestQueueHandle = nullptr;
QUEUEHANDLE LogQueueHandle = nullptr;
QUEUEHANDLE UrlQueueHandle = nullptr;

namespace {

// Set by StopService: a run that ends without it ended by itself.
volatile bool StopRequested = false;

void PrintText(const char* text) { std::fputs(text, stdout); }

void PrintLine(const char*, const char* text) {
  std::fputs(text, stdout);
  std::fflush(stdout);
}

int DebugLevel() { return GetDebugLevel(); }

// ".\private$\<name>"; empty when the name is not windows-1251 text.
void FormQueuePathName(const char* name, wchar_t (&path)[512]) {
  path[0] = L'\0';
  wchar_t* wide = AnsiToWide(name);
  if (!wide) return;
  std::swprintf(path, 512, L".\\private$\\%ls", wide);
  delete[] wide;
}

// One queue's inputs, outputs and console texts. open_failed is itself a printf format that takes
// the HRESULT, so its single %08x has to stay.
struct QueueStep {
  const wchar_t* path;
  wchar_t* format_name;
  QUEUEHANDLE* handle;
  const char* create_failed;
  const char* open_failed;
};

// Skips null handles and nulls those it closes, so it also fits a run that opened only some of the
// queues.
void CloseSendHandles() {
  for (QUEUEHANDLE* handle : {&RequestQueueHandle, &LogQueueHandle, &UrlQueueHandle}) {
    if (*handle) MQCloseQueue(*handle);
    *handle = nullptr;
  }
}

// The pointers lead to global arrays, so they stay valid for as long as a worker uses them.
LPVOID WorkerArgument(int slot) {
  switch (slot) {
    case 1:
      return RequestQueueFormatName;
    case 2:
      return LogQueueFormatName;
    case 3:
      return UrlQueueFormatName;
    default:
      return nullptr;
  }
}

}  // namespace

HRESULT CreateQueue(LPCWSTR path, PSECURITY_DESCRIPTOR security, LPWSTR format_name, LPDWORD length) {
  return CreateQueueCore(path, security, format_name, length,
                         "The queue was created, but its format name cannot be returned.\n", PrintText);
}

int CreateQueues() {
  const QueueStep steps[] = {
      {RequestQueuePathName, RequestQueueFormatName, &RequestQueueHandle, "\nCreating a Queue failed\n",
       "\nOpening a Queue1 failed %08x\n"},
      {LogQueuePathName, LogQueueFormatName, &LogQueueHandle, "\nCreating a Queue2 failed\n",
       "\nOpening a Queue2 failed %08x\n"},
      {UrlQueuePathName, UrlQueueFormatName, &UrlQueueHandle, "\nCreating a Queue3 failed\n",
       "\nOpening a Queue3 failed %08x\n"},
  };
  // Starts at -1 and drops by 2 for each finished queue; a failed open returns one less than a
  // failed create. For the second queue code is -3, so creating gives -3 and opening -4.
  int code = -1;
  for (const QueueStep& step : steps) {
    // CreateQueue overwrites length with the length of the name, so each queue starts again from
    // the full buffer size.
    DWORD length = kFormatNameLength;
    HRESULT result = CreateQueue(step.path, nullptr, step.format_name, &length);
    // A queue that exists already is no failure: its format name is filled in as well, and the
    // open below needs just that.
    if (result != 0 && result != MQ_ERROR_QUEUE_EXISTS) {
      std::printf("%s", step.create_failed);
      return code;
    }
    result = MQOpenQueue(step.format_name, MQ_SEND_ACCESS, MQ_DENY_NONE, step.handle);
    if (FAILED(result)) {
      *step.handle = nullptr;
      std::printf(step.open_failed, static_cast<unsigned>(result));
      // Handles opened in earlier steps stay open here; telvar::RunService closes them at its end.
      return code - 1;
    }
    code -= 2;
  }
  return 0;
}

namespace telvar {

void RegisterSharedHooks() {
  SharedHooks hooks;
  hooks.debug_level = DebugLevel;
  hooks.print_line = PrintLine;
  // Inside this namespace the name means telvar::RunService, not the global RunService that wraps
  // the loop.
  hooks.run = RunService;
  SetSharedHooks(hooks);
}

int RunService() {
  WSADATA wsa;
  if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0) return -100;
  int settings = loadparams();
  if (settings != 1) {
    std::printf("%d\r\n", settings);
    std::string problem = NewSettingsFileProblem();
    if (!problem.empty()) std::printf("%s\r\n", problem.c_str());
    std::fflush(stdout);
    WSACleanup();
    // This exit leaves StopFlag as it is, whereas the one at the end of the run sets it.
    return settings;
  }
  if (GetFileComparer() != 0) LoadComparerFile(GetFileComparerName());
  InitDeviceLock();
  InitTimeLock();
  // The path names must be formed before CreateQueues, which reads them from these globals.
  FormQueuePathName(Settings.QUEUEOFREQUESTS, RequestQueuePathName);
  FormQueuePathName(Settings.QUEUEOFLOGS, LogQueuePathName);
  FormQueuePathName(Settings.QUEUEOFURL, UrlQueuePathName);

  if (CreateQueues() == 0) {
    for (int slot = 0; slot < kWorkerSlots; ++slot) {
      LPTHREAD_START_ROUTINE routine = WorkerRoutine(slot);
      WorkerThreads[slot] = routine ? CreateThread(nullptr, 0, routine, WorkerArgument(slot), 0, nullptr) : nullptr;
      // Spaces the starts 100 ms apart, with no pause after the last: five pauses, about half a
      // second for six slots.
      if (slot + 1 < kWorkerSlots) Sleep(100);
    }
    // Only slot 0 decides how long the run lasts. Without a thread there the run goes straight on
    // to the cleanup.
    if (WorkerThreads[0]) WaitForSingleObject(WorkerThreads[0], INFINITE);
  }
  std::fflush(stdout);

  for (HANDLE& worker : WorkerThreads) {
    if (worker) CloseHandle(worker);
    worker = nullptr;
  }
  StopFlag = 1;
  WSACleanup();
  CloseSendHandles();
  return 0;
}

}  // namespace telvar

// The frame's run hook: the shared run loop around telvar::RunService.
void RunService() {
  // Again: a service reads them from its own folder, which the frame has
  // made the working directory by now.
  ReadServiceNames();
  RunServiceLoop();
  // The run sets StopFlag itself, also when it ended without a stop request
  // (queues that cannot be set up): the frame would then leave the service
  // shown as running with no worker in it.
  if (!StopRequested && ServiceStatusHandle) SetServiceStopped(ERROR_SERVICE_SPECIFIC_ERROR, FRAME_EXIT_RUN_ENDED);
}

void StopService() {
  // Set before the event, so that a run ending because of the event already counts as requested
  // when the global RunService checks.
  StopRequested = true;
  if (StopEvent) {
    SetEvent(StopEvent);
    CloseHandle(StopEvent);
    StopEvent = nullptr;
  }
  StopFlag = 1;
}

// Windows keeps a suspend count per thread, so every suspension needs its own ResumeWorkers before
// a worker runs again.
void SuspendWorkers() {
  InterlockedExchange(&PausedFlag, 1);
  for (HANDLE worker : WorkerThreads) SuspendThread(worker);
}

void ResumeWorkers() {
  InterlockedExchange(&PausedFlag, 0);
  for (HANDLE worker : WorkerThreads) ResumeThread(worker);
}

char* GetServiceName() { return ServiceInnerName; }
char* GetDisplayName() { return ServiceDisplayName; }
const char* GetEventSourceName() { return "VeskReceiverServiceEvent"; }
bool BeforeServiceDispatch() { return true; }
void AfterServiceDispatch() {}
