// TavrelVostan: the geo-layer web service that answers the geo-information
// system from a cache of the product database's geo-objects (see README.md).
#include <cstdio>

#include "frame/odbc_connection.h"
#include "frame/service.h"
#include "frame/trace_line.h"
#include "services/TavrelVostan/service_run.h"
#include "services/common/init_process.h"

namespace {
const KordaStringEntry kStrings[] = {KORDA_FRAME_MESSAGES, {IDS_SERVICE_DESCRIPTION, "TavrelVostan"}};
KORDA_STRING_TABLE(kStrings);

// The settings file the program reads in its working folder: "/install"
// says whether the installed service will find it beside the executable.
constexpr std::initializer_list<const char*> kSettingsFiles = {".\\Setup.ini"};
}  // namespace

int wmain(int argc, wchar_t** argv) {
  try {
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
    bool installed = false;
    if (lstrcmpiW(argv[1], L"/install") == 0) {
      installed = InstallServiceCommand(0, kSettingsFiles);
      if (installed) {
        ReportInstallation();
        return 0;
      }
    }
    if (lstrcmpiW(argv[1], L"/app") == 0) {
      RunService();
      return FRAME_APP_RUN_ENDED;
    } else if (lstrcmpiW(argv[1], L"/install-auto") == 0) {
      if (InstallServiceCommand(1, kSettingsFiles)) ReportInstallation();
    } else if (lstrcmpiW(argv[1], L"/uninstall") == 0) {
      UninstallServiceCommand();
    } else {
      // A failed "/install" ends here too: its failure text, then the usage.
      PrintUsage();
    }
    return 0;
  } catch (...) {
    std::printf("bug in program\r\n");
    return -100;
  }
}
