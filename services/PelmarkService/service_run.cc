/*
 * Starts, pauses and stops the service's threads for the frame. RunService brings up the idle
 * thread, the poll thread and the heartbeat in that order, then blocks until the idle thread ends.
 * StopService raises StopEvent and StopFlag and closes the other handles without waiting for their
 * threads. WorkerThreads is shared by start, stop, pause and resume, which address the threads by
 * slot.
 */
#include "services/PelmarkService/service_run.h"

#include <cstdio>

#include "frame/odbc_connection.h"
#include "frame/service_hooks.h"
#include "frame/trace_line.h"
#include "platform/win32/win32.h"
#include "services/common/poll_threads.h"
#include "services/PelmarkService/heartbeat.h"
#include "services/PelmarkService/school_client.h"
#include "services/PelmarkService/school_data.h"
#include "services/PelmarkService/settings.h"
#include "services/common/init_process.h"

HANDLE StopEvent = nullptr;
volatile BYTE StopFlag = 0;
volatile LONG PausedFlag = 0;
// Slot 0 the idle thread (RunService waits on it), 1 the poll thread, 2 the
// heartbeat; 3 stays empty.
HANDLE WorkerThreads[4] = {nullptr, nullptr, nullptr, nullptr};
// Created once (CreateSchoolLocks) and never deleted: school threads may
// trace after the stop.
CRITICAL_SECTION TraceLock;

namespace {

constexpr int kWorkerSlots = 4;

}  // namespace

int ReadTimeoutSetting() { return Settings.ReadTimeout; }

char* GetServiceName() { return Settings.ServiceName; }
char* GetDisplayName() { return Settings.DisplayName; }
const char* GetEventSourceName() { return "PelmarkServiceEvent"; }

void RunService() {
  CreateSchoolLocks();
  InitProcess();
  static WSADATA wsa;
  // A static initialiser runs once per process, so a second RunService does not call WSAStartup
  // again.
  static const bool winsock = WSAStartup(MAKEWORD(2, 2), &wsa) == 0;
  (void)winsock;
  WorkerThreads[0] = CreateThread(nullptr, 0, KeepAliveThread, nullptr, 0, nullptr);
  if (!WorkerThreads[0]) return;
  if (Settings.DbgLevel != 0) {
    std::printf("Starting service...\n");
    std::printf("Load parameters ...\n");
  }
  Sleep(100);
  SetOdbcDiagnosticsPrinter(TraceOdbcDiagnostics);
  // The hooks go in before the poll thread is created, so they are in place when it starts to run.
  SetPollThreadHooks(NewRequest, ReadTimeoutSetting);
  WorkerThreads[1] = CreateThread(nullptr, 0, PollThread, nullptr, 0, nullptr);
  if (!WorkerThreads[1]) {
    if (Settings.DbgLevel != 0) {
      std::printf("Create working thread is not create!\nCode error:%d\n", static_cast<int>(GetLastError()));
    }
    return;
  }
  Sleep(100);
  WorkerThreads[2] = CreateThread(nullptr, 0, WorkWithCurrentOperations, nullptr, 0, nullptr);
  if (!WorkerThreads[2]) {
    if (Settings.DbgLevel != 0) {
      std::printf("Create working log thread is not create!\nCode error:%d\n", static_cast<int>(GetLastError()));
    }
    return;
  }
  Sleep(100);
  if (Settings.DbgLevel != 0) std::printf("Service is started\n");
  HANDLE idle = WorkerThreads[0];
  WaitForSingleObject(idle, INFINITE);
  // Slot 0 is closed here, after the wait, never under it.
  CloseHandle(idle);
  WorkerThreads[0] = nullptr;
}

void StopService() {
  if (Settings.DbgLevel != 0) std::printf("Stopping service ...\n");
  if (StopEvent) {
    SetEvent(StopEvent);
    CloseHandle(StopEvent);
    StopEvent = nullptr;
  }
  StopFlag = 1;
  // Starts at 1: slot 0 holds the handle RunService may still be waiting on, and RunService closes
  // that one itself.
  for (int i = 1; i < kWorkerSlots; ++i) {
    if (WorkerThreads[i]) CloseHandle(WorkerThreads[i]);
    WorkerThreads[i] = nullptr;
  }
  ClearLoadData();
  if (Settings.DbgLevel != 0) std::printf("Service is stopped\n");
}

// School threads are not suspended: they end by themselves.
void SuspendWorkers() {
  InterlockedExchange(&PausedFlag, 1);
  for (int i = 0; i < kWorkerSlots; ++i) SuspendThread(WorkerThreads[i]);
}

void ResumeWorkers() {
  // Lowered before the threads are resumed, so a thread that runs again already reads 0.
  InterlockedExchange(&PausedFlag, 0);
  for (int i = 0; i < kWorkerSlots; ++i) ResumeThread(WorkerThreads[i]);
}

bool BeforeServiceDispatch() { return true; }
// Clears once more after StopService may have done so; clearing an empty map changes nothing.
void AfterServiceDispatch() { ClearLoadData(); }
