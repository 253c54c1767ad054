// The steps behind "/install", "/install-auto" and "/uninstall", and the
// start of a freshly installed service. Each step sets its out code to 0 on
// entry and, on failure, to the id of its message text (messages.h, 1..13).
#pragma once

#include "platform/win32/win32.h"

// Registry places below HKEY_LOCAL_MACHINE.
#define FRAME_SERVICES_KEY "System\\CurrentControlSet\\Services"
#define FRAME_EVENTLOG_APPLICATION_KEY "System\\CurrentControlSet\\Services\\Eventlog\\Application"
#define FRAME_MESSAGE_FILE "mymsg.dll"

// Service entry: own process, automatic start when auto_start is 1 (else
// on demand), the quoted executable path, three restarts as failure actions.
bool CreateServiceEntry(int& code, BYTE auto_start);
// Text 101 of the program's string table as the service key's Description.
bool WriteServiceDescription(HINSTANCE instance, int& code);
// The event-source key with its EventMessageFile (<exe folder>\mymsg.dll).
bool RegisterEventSourceKey(int& code);
// Stops and deletes the service; a service that does not exist counts as
// deleted.
bool DeleteServiceEntry(int& code);
bool RemoveEventSourceKey(int& code);

// Starts the service and waits while it is start-pending, printing how far
// it got. 1 it runs; 0 it did not (or could not be opened, started or
// queried); -1 no service manager; -2 a null name.
int StartInstalledService(const char* service_name);

// What a stop request to an installed service came to.
enum ServiceStopOutcome {
  kServiceStopped,       // it ran (or was paused) and now reports stopped
  kServiceNotInstalled,  // the service manager has no service of that name
  kServiceNotRunning,    // it is installed and was stopped already
  kServiceNotStopped,    // error: the system error of the failed step, or
                         // 0 when it did not reach stopped (state: where it stayed)
};
struct ServiceStopResult {
  ServiceStopOutcome outcome;
  DWORD error;
  DWORD state;
};

// Asks the service manager to stop the service and waits while it is
// stop-pending and advances, as the start step waits while start-pending.
// Prints nothing. Only an installed service is reached: a program run in a
// console ("/app") is no service and goes on.
ServiceStopResult StopInstalledService(const char* service_name);

// The service's Parameters\WaitTime (REG_DWORD) clamped to 10..100000, 10
// otherwise; returns the registry result.
LONG ReadWaitTime(DWORD& value);

// A service name that can be put into a registry path: not empty, no '\'
// or '/' (which would name another key).
bool IsPlainServiceName(const char* name);
