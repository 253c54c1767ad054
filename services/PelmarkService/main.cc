// PelmarkService: mirrors who is inside each school, as the school
// access-control server reports it, into the school layer's geo-objects.
#include <clocale>
#include <cstdio>

#include "frame/service.h"
#include "platform/win32/win32.h"
#include "services/PelmarkService/school_data.h"
#include "services/common/init_process.h"

namespace {

const KordaStringEntry kStrings[] = {KORDA_FRAME_MESSAGES, {IDS_SERVICE_DESCRIPTION, "PelmarkService"}};
KORDA_STRING_TABLE(kStrings);

// The settings file the program reads in its working folder: "/install"
// says whether the installed service will find it beside the executable.
constexpr std::initializer_list<const char*> kSettingsFiles = {".\\Setup.ini"};

}  // namespace

int wmain(int argc, wchar_t** argv) {
  try {
    // Console lines reach a redirected console (the service log) at once.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    setlocale(LC_ALL, "Russian");  // upper case of windows-1251 letters
    setlocale(LC_NUMERIC, "C");    // numbers keep the point
    CreateSchoolLocks();
    ClearSchoolTimes();
    // Started by the service manager (no key): the settings are the ones
    // beside the executable, where the run reads them too.
    if (argc < 2) SetCwdToExeFolder();
    int result = InitProcess();
    if (result < 0) std::printf("error code = %d\n", result);
    if (argc < 2) {
      DispatchService();
      return 1;
    }
    if (lstrcmpiW(argv[1], L"/app") == 0) {
      ClearLoadData();
      RunService();
      return FRAME_APP_RUN_ENDED;
    } else if (lstrcmpiW(argv[1], L"/install") == 0) {
      if (InstallServiceCommand(0, kSettingsFiles)) {
        ReportInstallation();
      } else {
        PrintUsage();  // a failed install shows the usage too
      }
    } else if (lstrcmpiW(argv[1], L"/install-auto") == 0) {
      if (InstallServiceCommand(1, kSettingsFiles)) ReportInstallation();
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
