// A service that reports start-pending once and then never advances its
// checkpoint: for the start step's give-up rule and its report.
#include "platform/win32/win32.h"

namespace {

char Name[] = "Stalled";

void WINAPI Handler(DWORD) {}

void WINAPI StalledMain(DWORD, LPSTR*) {
  SERVICE_STATUS_HANDLE handle = RegisterServiceCtrlHandlerA(Name, Handler);
  SERVICE_STATUS status = {SERVICE_WIN32_OWN_PROCESS, SERVICE_START_PENDING, 0, 0, 0, 3, 1500};
  SetServiceStatus(handle, &status);
  Sleep(INFINITE);
}

}  // namespace

int main() {
  SERVICE_TABLE_ENTRYA table[] = {{Name, StalledMain}, {nullptr, nullptr}};
  return StartServiceCtrlDispatcherA(table) ? 0 : 1;
}
