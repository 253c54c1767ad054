// KD112: relays the triggered alarms of the Trevin alarm database to the 112
// service as emergency cards (see README.md).
#include <clocale>
#include <cstdio>

#include "frame/odbc_connection.h"
#include "frame/service.h"
#include "frame/trace_line.h"
#include "services/KD112/service_run.h"
#include "services/KD112/settings.h"

namespace {
const KordaStringEntry kStrings[] = {KORDA_FRAME_MESSAGES, {IDS_SERVICE_DESCRIPTION, "KD112 (Trevin-mchs)"}};
KORDA_STRING_TABLE(kStrings);

// The settings file the program reads in its working folder: "/install"
// says whether the installed service will find it beside the executable.
constexpr std::initializer_list<const char*> kSettingsFiles = {".\\Setup.ini"};
}  // namespace

int wmain(int argc, wchar_t** argv) {
  try {
    WSADATA wsa;
    if (WSAStartup(MAKEWORD(1, 1), &wsa) != 0) return -1;
    std::setlocale(LC_ALL, "Russian");
    std::setlocale(LC_NUMERIC, "C");
    // Before any thread can trace; never deleted while the process runs.
    InitializeCriticalSectionAndSpinCount(&TraceLock, 1000);
    SetOdbcDiagnosticsPrinter(TraceOdbcDiagnostics);
    // Started by the service manager (no key): the settings are the ones
    // beside the executable, where the run reads them too.
    if (argc < 2) SetCwdToExeFolder();
    int result = InitProcess();
    if (result < 0) std::printf("Error code [%d]\r\n", result);
    if (argc < 2) {
      DispatchService();
      return 1;
    }
    if (lstrcmpiW(argv[1], L"/install") == 0) {
      if (InstallServiceCommand(0, kSettingsFiles)) ReportInstallation();
    } else if (lstrcmpiW(argv[1], L"/app") == 0) {
      RunService();
      return FRAME_APP_RUN_ENDED;
    } else if (lstrcmpiW(argv[1], L"/install-auto") == 0) {
      if (InstallServiceCommand(1, kSettingsFiles)) ReportInstallation();
    } else if (lstrcmpiW(argv[1], L"/stop") == 0) {
      return StopServiceCommand();
    } else if (lstrcmpiW(argv[1], L"/uninstall") == 0) {
      UninstallServiceCommand();
    } else {
      PrintUsage();
    }
    return 0;
  } catch (...) {
    std::printf("bug in program\r\n");
    return -100;
  }
}
