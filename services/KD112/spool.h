// The alarm spool: the scan of savealarms that hands each new file to a
// worker of its own, the worker, and the clean-up of workalarms.
//
// One worker per alarm at a time: the process keeps the names in work, and
// a file is taken into work, restarted or moved only while no worker holds
// its name. At most kMaxWorkers workers run at once; other files wait.
#pragma once

#include <string>

#include "platform/win32/win32.h"

const int kMaxWorkers = 64;

// Thread routines started by RunService.
DWORD WINAPI Send112Thread(LPVOID);
DWORD WINAPI CleanupThread(LPVOID);
// The worker of one file in workalarms; path is a new[] copy it deletes.
DWORD WINAPI ClientKDData112(LPVOID path);

// Walk callbacks: a file in savealarms, a file in workalarms.
void DoForFind(const char* path, void* user);
void DoForFind2(const char* path, void* user);
// One clean-up walk of workalarms.
void CheckWorkAlarms();
// At start: every file left in workalarms goes back to savealarms.
void RecoverWorkAlarms();

// Seconds an alarm is tried, from its writing: SENDTIMEOUT / 1000 x 10,
// with SENDTIMEOUT below 1000 counted as 30000.
unsigned AgeLimitSeconds(int send_timeout);

// Workers now running (also the most there were, for the benchmarks).
// RunningWorkers takes no lock: the stop check calls it on the control
// handler's thread while paused threads may hold the spool's lock.
int RunningWorkers();
int PeakWorkers();
