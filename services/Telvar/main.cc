// Telvar: takes PutCoord requests over HTTP and forwards the positions to an
// EGTS server (see README.md).
#include <clocale>
#include <cstdio>

#include "frame/service.h"
#include "services/common/service_loop.h"
#include "services/Telvar/exchange_times.h"
#include "services/Telvar/service_run.h"

namespace {
const KordaStringEntry kStrings[] = {KORDA_FRAME_MESSAGES, {IDS_SERVICE_DESCRIPTION, "VeskService"}};
KORDA_STRING_TABLE(kStrings);

// The settings files the program reads in its working folder: "/install"
// says whether the installed service will find them beside the executable.
constexpr std::initializer_list<const char*> kSettingsFiles = {".\\Global.ini", ".\\Connections.ini"};
}  // namespace

int wmain(int argc, wchar_t** argv) {
  try {
    // Console lines go out as they are printed, also into a log file.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    std::setlocale(LC_NUMERIC, "C");
    telvar::RegisterSharedHooks();
    // Always reports success: "Error code" is never printed.
    int result = ReadServiceNames();
    if (result < 0) std::printf("Error code [%d]\r\n", result);
    ClearExchangeTimes();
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
    } else if (lstrcmpiW(argv[1], L"/uninstall") == 0) {
      // The queues and their messages stay.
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
