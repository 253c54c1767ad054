// Threads and waits. Suspension is counted and cooperative: a suspended
// thread parks at its next layer call that may block (Sleep, the waits,
// EnterCriticalSection, and the queue and socket calls of the layer), and
// never while it holds a critical section. TerminateThread marks the thread
// as ended and parks it for good at its next such call; it never cancels the
// thread (thread bodies catch everything, and a forced unwind caught that
// way aborts the process).
#pragma once

#include "platform/win32/posix/types.h"

typedef DWORD(WINAPI* PTHREAD_START_ROUTINE)(LPVOID parameter);
typedef PTHREAD_START_ROUTINE LPTHREAD_START_ROUTINE;

#define CREATE_SUSPENDED 0x00000004
#define STILL_ACTIVE 259
#define MAXIMUM_WAIT_OBJECTS 64

#define WAIT_OBJECT_0 0x00000000u
#define WAIT_ABANDONED 0x00000080u
#define WAIT_ABANDONED_0 WAIT_ABANDONED
#define WAIT_TIMEOUT 258u
#define WAIT_FAILED 0xFFFFFFFFu

HANDLE CreateThread(LPSECURITY_ATTRIBUTES attributes, SIZE_T stack_size, LPTHREAD_START_ROUTINE start,
                    LPVOID parameter, DWORD creation_flags, LPDWORD thread_id);
// Ends the calling thread. Call it outside any catch(...) block: it unwinds
// the thread's stack, and a catch-all that swallows that unwind aborts.
[[noreturn]] void ExitThread(DWORD exit_code);
BOOL GetExitCodeThread(HANDLE thread, LPDWORD exit_code);
DWORD SuspendThread(HANDLE thread);
DWORD ResumeThread(HANDLE thread);
BOOL TerminateThread(HANDLE thread, DWORD exit_code);
DWORD GetCurrentThreadId();

void Sleep(DWORD milliseconds);
DWORD WaitForSingleObject(HANDLE object, DWORD milliseconds);
DWORD WaitForMultipleObjects(DWORD count, const HANDLE* objects, BOOL wait_all, DWORD milliseconds);

// Stand-in only, for tests: the thread's suspend count, or (DWORD)-1 for a
// bad handle; and whether it is parked at a suspension point right now.
DWORD korda_GetThreadSuspendCount(HANDLE thread);
BOOL korda_IsThreadParked(HANDLE thread);
