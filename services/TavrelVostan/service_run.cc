#include "services/TavrelVostan/service_run.h"

#include <cstdio>

#include "frame/service.h"
#include "frame/trace_line.h"
#include "services/TavrelVostan/db_poller.h"
#include "services/common/init_process.h"
#include "services/TavrelVostan/object_cache.h"
#include "services/TavrelVostan/operations_spool.h"
#include "services/TavrelVostan/settings.h"
#include "services/TavrelVostan/soap_listener.h"

HANDLE StopEvent = nullptr;
volatile BYTE StopFlag = 0;
volatile LONG PausedFlag = 0;
HANDLE WorkerThreads[4] = {nullptr, nullptr, nullptr, nullptr};
// Made once by wmain, before any thread can trace; never deleted, since
// request threads may trace while the process ends.
CRITICAL_SECTION TraceLock;

namespace {
const char kTag[] = "Service: ";
}  // namespace

char* GetServiceName() { return Settings.INNER_NAME; }
char* GetDisplayName() { return Settings.DISPLAY_NAME; }
const char* GetEventSourceName() { return "TavrelVostanServiceEvent"; }

void RunService() {
  try {
    WSADATA wsa;
    if (WSAStartup(MAKEWORD(1, 1), &wsa) != 0) {
      std::printf("Error WSAStartup %d\n", WSAGetLastError());
      return;
    }
    InitProcess();
    if (!ListenPortUsable()) {
      // Listening on another port than the settings name would serve no
      // client that was told where: the run ends (a service is reported
      // stopped with an error).
      TraceAlways(kTag, "PORT of [LISTEN_ADDRESS] \"%s\" is not a port number from 1 to 65535: it is not started!\n",
                  Settings.PORTTEXT);
      WSACleanup();
      return;
    }
    FreeObjectMap();
    WorkerThreads[0] = CreateThread(nullptr, 0, DbPollerThread, nullptr, 0, nullptr);
    if (!WorkerThreads[0]) return;
    Sleep(100);
    WorkerThreads[1] = CreateThread(nullptr, 0, SoapListenerThread, nullptr, 0, nullptr);
    if (!WorkerThreads[1]) return;
    WorkerThreads[2] = CreateThread(nullptr, 0, SpoolThread, nullptr, 0, nullptr);
    if (!WorkerThreads[2]) return;
    TraceLine(Settings.DBGLEVEL, kTag, "It is started!\n");
    WaitForSingleObject(WorkerThreads[0], INFINITE);
    CloseHandle(WorkerThreads[0]);
    WorkerThreads[0] = nullptr;
    WSACleanup();
  } catch (...) {
  }
}

void StopService() {
  if (StopEvent) {
    SetEvent(StopEvent);
    CloseHandle(StopEvent);
    StopEvent = nullptr;
  }
  StopFlag = 1;
  // Slot 0 stays open: RunService waits on it and closes it.
  for (int slot = 1; slot <= 2; ++slot) {
    if (WorkerThreads[slot]) CloseHandle(WorkerThreads[slot]);
    WorkerThreads[slot] = nullptr;
  }
  TraceLine(Settings.DBGLEVEL, kTag, "It is stopped!\n");
  FreeObjectMap();
}

// The layer's suspension is cooperative: a worker parks at its next
// blocking call outside any lock, so a pause never leaves the cache locked.
void SuspendWorkers() {
  InterlockedExchange(&PausedFlag, 1);
  for (HANDLE worker : WorkerThreads) SuspendThread(worker);
}

void ResumeWorkers() {
  InterlockedExchange(&PausedFlag, 0);
  for (HANDLE worker : WorkerThreads) ResumeThread(worker);
}

bool BeforeServiceDispatch() { return true; }
void AfterServiceDispatch() {}
