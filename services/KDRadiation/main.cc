// KDRadiation: takes radiation measurement files from an FTP server, queues
// every measurement as a PutCoord message and writes the messages into the
// geo-objects of its layer in the product database (see README.md).
#include <cstdio>

#include "frame/service.h"
#include "services/KDRadiation/request_queue.h"
#include "services/common/service_loop.h"
#include "services/KDRadiation/service_run.h"
#include "services/common/text_helpers.h"

namespace {

const KordaStringEntry kStrings[] = {KORDA_FRAME_MESSAGES, {IDS_SERVICE_DESCRIPTION, "VeskServiceKDRadiation"}};
KORDA_STRING_TABLE(kStrings);

// The settings file the program reads in its working folder: "/install"
// says whether the installed service will find it beside the executable.
constexpr std::initializer_list<const char*> kSettingsFiles = {".\\Global.ini"};

// Receives every message of the queue without reading it; how many. Queue
// calls give no count and no look past the first message, and the messages
// are deleted with the queue anyway.
unsigned long DrainQueue(const wchar_t* format) {
  QUEUEHANDLE queue = nullptr;
  if (FAILED(MQOpenQueue(format, MQ_RECEIVE_ACCESS, MQ_DENY_NONE, &queue))) return 0;
  unsigned long drained = 0;
  while (MQReceiveMessage(queue, 0, MQ_ACTION_RECEIVE, nullptr, nullptr, nullptr, nullptr, MQ_NO_TRANSACTION) ==
         MQ_OK)
    ++drained;
  MQCloseQueue(queue);
  return drained;
}

// The three private queues of the settings, deleted before the service is
// removed, each with a line saying how many unsent messages went with it;
// names of queues that do not exist do not stop the removal.
void DeleteQueues() {
  const char* keys[] = {"QUEUEOFREQUESTS", "QUEUEOFLOGS", "QUEUEOFURL"};
  for (const char* key : keys) {
    char name[255] = {};
    GetPrivateProfileStringA("SERVICE", key, "", name, sizeof name, ".\\Global.ini");
    wchar_t path[kQueuePathChars] = {};
    if (!FormQueuePath(name, path)) continue;
    wchar_t format[kFormatNameChars] = {};
    DWORD length = kFormatNameChars;
    if (FAILED(MQPathNameToFormatName(path, format, &length))) continue;
    const unsigned long drained = DrainQueue(format);
    if (SUCCEEDED(MQDeleteQueue(format)) || drained > 0)
      std::printf("[%lu queued message%s deleted.] %s\r\n", drained, drained == 1 ? "" : "s", name);
  }
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  try {
    // Before any thread can trace; never deleted while the process runs.
    InitializeCriticalSectionAndSpinCount(&TraceLock, 1000);
    RegisterProgramHooks();
    int result = ReadServiceNames();
    if (result != 1) std::printf("Error code [%d]\r\n", result);
    if (argc < 2) {
      DispatchService();
      return 1;
    }
    if (lstrcmpiW(argv[1], L"/install") == 0) {
      if (InstallServiceCommand(0, kSettingsFiles)) ReportInstallation();
    } else if (lstrcmpiW(argv[1], L"/app") == 0) {
      RunServiceLoop();
      return FRAME_APP_RUN_ENDED;
    } else if (lstrcmpiW(argv[1], L"/install-auto") == 0) {
      if (InstallServiceCommand(1, kSettingsFiles)) ReportInstallation();
    } else if (lstrcmpiW(argv[1], L"/uninstall") == 0) {
      DeleteQueues();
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
