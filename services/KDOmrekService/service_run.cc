#include "services/KDOmrekService/service_run.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <locale>
#include <string>

#include "frame/odbc_connection.h"
#include "frame/service_control.h"
#include "frame/service_hooks.h"
#include "frame/trace_line.h"
#include "platform/win32/portable.h"
#include "platform/win32/win32.h"
#include "services/KDOmrekService/passport_pass.h"
#include "services/common/poll_threads.h"
#include "services/KDOmrekService/settings.h"

HANDLE StopEvent = nullptr;
volatile BYTE StopFlag = 0;
volatile LONG PausedFlag = 0;
// Slot 0 the keep-alive thread, slot 1 the poll thread; 2 and 3 stay empty.
HANDLE WorkerThreads[4] = {nullptr, nullptr, nullptr, nullptr};
// Created by RunService and never deleted: writers may trace until the end.
CRITICAL_SECTION TraceLock;

namespace {

constexpr int kWorkerSlots = 4;

int ReadTimeoutSetting() { return Settings.ReadTimeout; }

}  // namespace

int InitProcess() {
  std::srand(static_cast<unsigned>(std::time(nullptr)));
  // The locale the settings are read under; a machine without it gets the
  // classic locale, never an exception.
  std::locale russian = korda::MakeLocale("Russian_Russia.1251");
  int result = loadparams();
  if (result != 0) {
    std::printf("error code = %d\n", result);
    std::string problem = NewSettingsFileProblem();
    if (!problem.empty()) std::printf("%s\n", problem.c_str());
  }
  return result;
}

char* GetServiceName() { return Settings.ServiceName; }
char* GetDisplayName() { return Settings.DisplayName; }
const char* GetEventSourceName() { return "KDOmrekServiceEvent"; }

void RunService() {
  if (Settings.DbgLevel != 0) {
    std::printf("Starting service...\n");
    std::printf("Load parameters ...\n");
  }
  // The service now runs in the executable's folder. Settings that are not
  // all there would make every pass fail against empty names: start nothing,
  // so that the service stops with the code and stays stopped.
  if (int code = InitProcess()) {
    SetRunExitCode(code);
    return;
  }
  SetPollThreadHooks(TransferPassports, ReadTimeoutSetting);
  WorkerThreads[0] = CreateThread(nullptr, 0, KeepAliveThread, nullptr, 0, nullptr);
  if (!WorkerThreads[0]) return;
  Sleep(100);
  InitializeCriticalSection(&TraceLock);
  SetOdbcDiagnosticsPrinter(TraceOdbcDiagnostics);
  WorkerThreads[1] = CreateThread(nullptr, 0, PollThread, nullptr, 0, nullptr);
  if (!WorkerThreads[1]) {
    if (Settings.DbgLevel != 0) {
      std::printf("Create trevin thread is not create!\nCode error:%d\n", static_cast<int>(GetLastError()));
    }
    return;
  }
  Sleep(100);
  if (Settings.DbgLevel != 0) std::printf("Service is started\n");
  WaitForSingleObject(WorkerThreads[0], INFINITE);
}

void StopService() {
  if (Settings.DbgLevel != 0) std::printf("Stopping service ...\n");
  if (StopEvent) {
    SetEvent(StopEvent);
    CloseHandle(StopEvent);
    StopEvent = nullptr;
  }
  StopFlag = 1;
  for (int i = 0; i < kWorkerSlots; ++i) {
    if (WorkerThreads[i]) CloseHandle(WorkerThreads[i]);
    WorkerThreads[i] = nullptr;
  }
  if (Settings.DbgLevel != 0) std::printf("Service is stopped\n");
}

// The writers are not suspended: they end by themselves.
void SuspendWorkers() {
  if (Settings.DbgLevel != 0) std::printf("Service is pausing ...\n");
  InterlockedExchange(&PausedFlag, 1);
  for (int i = 0; i < kWorkerSlots; ++i) SuspendThread(WorkerThreads[i]);
  if (Settings.DbgLevel != 0) std::printf("Service is paused\n");
}

void ResumeWorkers() {
  InterlockedExchange(&PausedFlag, 0);
  for (int i = 0; i < kWorkerSlots; ++i) ResumeThread(WorkerThreads[i]);
}

bool BeforeServiceDispatch() { return true; }
void AfterServiceDispatch() {}
