// The keep-alive and poll threads of a passport-style service. They live in
// a library of their own so that another program can run them with its own
// pass: linking them brings in nothing else of KDOmrekService. Both read the
// frame's StopFlag, which the linking program defines.
#pragma once

#include "platform/win32/win32.h"

// One pass of the program (its result is the pass's own; the thread goes on
// whatever it is).
typedef int (*PollPass)();
// The pause after a pass in milliseconds, as the program's settings give it
// at that moment (0 means 50).
typedef int (*PollReadTimeout)();

// Registered once by the program, before RunService starts the threads.
void SetPollThreadHooks(PollPass pass, PollReadTimeout read_timeout);

// The pause PollThread makes for a READTIMEOUT value: 50 ms for 0.
DWORD PollPause(int read_timeout);

// Sleeps 1000 ms at a time until StopFlag is set; returns 0.
DWORD WINAPI KeepAliveThread(LPVOID);
// Until StopFlag is set: one pass, then the pause; returns 0.
DWORD WINAPI PollThread(LPVOID);
