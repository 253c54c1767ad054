// KDRadiation's run: the routine the run loop calls again and again, the
// stop, pause and continue routines, the fixed threads and the numbered
// workers.
#pragma once

#include "platform/win32/win32.h"

namespace kdradiation {
// Starts Winsock, reads the settings, creates the queues and starts the
// threads, then waits for MainReceiver to end. 10 after a normal end, -10
// when the queues could not be created or opened (StopFlag is then set),
// or the settings code.
int RunService();
}  // namespace kdradiation

// The numbered workers' handles (THREADCOUNT of them), null while none run.
extern HANDLE* NumberedWorkers;
extern int NumberedWorkerCount;

// Registers the shared library's hooks (debug level, trace printer, run
// routine) and the database diagnostics printer; before any thread starts.
void RegisterProgramHooks();

// Thread routines of the request, logs and URL queues: one pass every 50 ms
// until StopFlag is set; a null format name skips the pass.
DWORD WINAPI RequestQueueThread(LPVOID format_name);
DWORD WINAPI StatusQueueThread(LPVOID format_name);
DWORD WINAPI UrlQueueThread(LPVOID format_name);
