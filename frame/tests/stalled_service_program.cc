// A service that stalls: by default it reports start-pending once and then
// never advances its checkpoint (for the start step's give-up rule and its
// report). Started with KORDA_STALLED_AT=stop in its environment it runs,
// and a stop leaves it stop-pending for good (for the stop step's).
#include <stdlib.h>
#include <string.h>

#include "platform/win32/win32.h"

namespace {

char Name[] = "Stalled";
SERVICE_STATUS_HANDLE Handle = nullptr;
SERVICE_STATUS Status = {SERVICE_WIN32_OWN_PROCESS, SERVICE_START_PENDING, 0, 0, 0, 3, 1500};

void WINAPI Handler(DWORD control) {
  if (control == SERVICE_CONTROL_STOP)
    Status = {SERVICE_WIN32_OWN_PROCESS, SERVICE_STOP_PENDING, 0, 0, 0, 1, 1500};
  SetServiceStatus(Handle, &Status);
}

void WINAPI StalledMain(DWORD, LPSTR*) {
  Handle = RegisterServiceCtrlHandlerA(Name, Handler);
  const char* at = getenv("KORDA_STALLED_AT");
  if (at && strcmp(at, "stop") == 0)
    Status = {SERVICE_WIN32_OWN_PROCESS, SERVICE_RUNNING, SERVICE_ACCEPT_STOP, 0, 0, 0, 0};
  SetServiceStatus(Handle, &Status);
  Sleep(INFINITE);
}

}  // namespace

int main() {
  SERVICE_TABLE_ENTRYA table[] = {{Name, StalledMain}, {nullptr, nullptr}};
  return StartServiceCtrlDispatcherA(table) ? 0 : 1;
}
