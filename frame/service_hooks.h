// What every Windows program gives the service frame. The frame library
// refers to these names and each program (or test binary) defines them;
// they are bound when the program is linked.
#pragma once

#include "platform/win32/win32.h"

// The INNER_NAME and DISPLAY_NAME settings (buffers of the program that
// live as long as the process).
char* GetServiceName();
char* GetDisplayName();
// The program's fixed event-log source name (not the EVENT_SOURCE setting).
const char* GetEventSourceName();

// Starts the program's workers and blocks until its first worker ends.
// Called by ServiceMain once the service reports running, and by wmain for
// "/app".
void RunService();
// Sets and closes StopEvent when it exists, sets StopFlag, closes the
// WorkerThreads handles and returns without waiting for the workers.
void StopService();
// Pause and continue: set or clear PausedFlag (InterlockedExchange) and
// suspend or resume every WorkerThreads slot in index order. Suspension in
// the layer is cooperative: a worker parks at its next blocking call, never
// inside a lock, so the control handler cannot hang on it.
void SuspendWorkers();
void ResumeWorkers();
// Called by wmain around the service dispatcher.
bool BeforeServiceDispatch();
void AfterServiceDispatch();

// Program globals that the frame touches; each program defines them.
extern HANDLE StopEvent;          // manual reset; created by InitService, null under "/app"
extern volatile BYTE StopFlag;    // 1 once the stop routine ran
extern volatile LONG PausedFlag;  // 1 while paused; changed only with InterlockedExchange
extern HANDLE WorkerThreads[];    // the program's fixed worker slots (its own count)
// The lock around every console trace line, in the programs that print
// trace lines (all but Telvar); each of them defines it.
extern CRITICAL_SECTION TraceLock;
