// The program's event-log source (GetEventSourceName): opened by the
// service initialisation and around the installation's success event.
#pragma once

#include "platform/win32/win32.h"

// Event ids of the message file (mymsg.dll, provided by the deployment).
#define FRAME_EVENT_SUCCESS 1u
#define FRAME_EVENT_INFO 2u
#define FRAME_EVENT_ERROR 0xC0000003u

// The open event source, null while closed.
extern HANDLE EventLogHandle;

// True when the source is open (already, or now); on failure the system
// error is the thread's last error.
bool OpenServiceEventLog();
void CloseServiceEventLog();
// Each writes one event when the source is open and does nothing otherwise.
void ReportEventSuccess();
void ReportEventInfo();
// Strings: the text and the code as "0x%X".
void ReportEventError(const char* text, DWORD code);
