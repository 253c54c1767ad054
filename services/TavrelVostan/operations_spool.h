// The day log of the operations asked for, and the spool of heartbeat
// records that the spool thread applies to CurrentOperations.
#pragma once

#include "platform/win32/win32.h"

// One day-log line and one spool file for an operation that was asked for.
void WriteDayLogAndSpool(const char* name);

// Worker slot 2: applies the spool files to the database while it is
// reachable. Returns 1 once StopFlag is set.
DWORD WINAPI SpoolThread(LPVOID parameter);

// The start-up line for a KDSERVER that the spool probe can never reach
// (not a dotted IPv4 address).
void WarnUnreachableSpoolServer();
