// Event log: every reported event is one line appended to
// <state folder>/eventlog/Application.log:
//
//   <UTC time>\t<source>\t<type>\t<category>\t<event id>\t<string 1>\t<string 2>...
//
// time as YYYY-MM-DDTHH:MM:SS.mmmZ, type, category and id in decimal; tabs,
// newlines and backslashes inside strings written as \t, \n, \\.
#pragma once

#include "platform/win32/posix/errors.h"
#include "platform/win32/posix/types.h"

typedef void* PSID;

#define EVENTLOG_SUCCESS 0x0000
#define EVENTLOG_ERROR_TYPE 0x0001
#define EVENTLOG_WARNING_TYPE 0x0002
#define EVENTLOG_INFORMATION_TYPE 0x0004
#define EVENTLOG_AUDIT_SUCCESS 0x0008
#define EVENTLOG_AUDIT_FAILURE 0x0010

#ifndef RPC_S_SERVER_UNAVAILABLE
#define RPC_S_SERVER_UNAVAILABLE 1722
#endif

// Only the local machine (server NULL or empty) is served.
HANDLE WINAPI RegisterEventSourceA(LPCSTR server, LPCSTR source);
BOOL WINAPI DeregisterEventSource(HANDLE source);
BOOL WINAPI ReportEventA(HANDLE source, WORD type, WORD category, DWORD event_id, PSID user, WORD num_strings,
                         DWORD data_size, LPCSTR* strings, LPVOID data);
