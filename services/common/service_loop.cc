/*
 * Runs the program's registered routine again and again until StopFlag is set, leaving a line in a
 * file and on the console before each run. The routine comes from GetSharedHooks, so it must be
 * registered before the loop starts; without one the loop only logs and waits.
 */
#include "services/common/service_loop.h"

#include <cstdio>

#include "frame/service_hooks.h"
#include "services/common/shared_hooks.h"

char ServiceInnerName[255];
char ServiceDisplayName[255];
char ServiceEventSource[255];

namespace {

constexpr DWORD kPauseAfterFailedRunMs = 5000;
constexpr DWORD kStopPollMs = 50;

void AppendStartLine(char* line, size_t size) {
  SYSTEMTIME now;
  GetLocalTime(&now);
  std::snprintf(line, size, "%.2d.%.2d.%.4d %.2d:%.2d:%.2d.%.3d\n", now.wDay, now.wMonth, now.wYear, now.wHour,
                now.wMinute, now.wSecond, now.wMilliseconds);
  char name[32];
  std::snprintf(name, sizeof name, "start%s", ".rst");
  FILE* file = std::fopen(korda::NativePath(name).c_str(), "a");
  // A file that cannot be opened costs only its line; the run goes ahead.
  if (!file) return;
  std::fputs(line, file);
  std::fclose(file);
}

}  // namespace

int ReadServiceNames() {
  const char* path = ".\\Global.ini";
  GetPrivateProfileStringA("SERVICE", "INNER_NAME", "", ServiceInnerName, sizeof ServiceInnerName, path);
  GetPrivateProfileStringA("SERVICE", "DISPLAY_NAME", "", ServiceDisplayName, sizeof ServiceDisplayName, path);
  GetPrivateProfileStringA("SERVICE", "EVENT_SOURCE", "", ServiceEventSource, sizeof ServiceEventSource, path);
  return 1;
}

int RunServiceLoop() {
  while (StopFlag == 0) {
    char line[64];
    AppendStartLine(line, sizeof line);
    std::printf("%sstart service\n", line);
    std::fflush(stdout);
    if (GetSharedHooks().run) GetSharedHooks().run();
    // The wait is cut into 100 steps of 50 ms, so a stop is noticed within about one step.
    for (DWORD waited = 0; StopFlag == 0 && waited < kPauseAfterFailedRunMs; waited += kStopPollMs) {
      Sleep(kStopPollMs);
    }
  }
  return StopFlag;
}
