// A program that defines every name each service defines with a behaviour
// of its own (the frame's hooks and globals among them) and links the whole
// of kdradiation_shared: it links only while the library defines none of
// them.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "frame/service_hooks.h"
#include "services/common/helpers.h"
#include "services/putcoord/put_coord.h"
#include "services/common/service_loop.h"
#include "services/common/shared_hooks.h"

HANDLE StopEvent = nullptr;
volatile BYTE StopFlag = 0;
volatile LONG PausedFlag = 0;
HANDLE WorkerThreads[6] = {};
CRITICAL_SECTION TraceLock;

char* GetServiceName() { return ServiceInnerName; }
char* GetDisplayName() { return ServiceDisplayName; }
const char* GetEventSourceName() { return "boundary"; }
void RunService() { RunServiceLoop(); }
void StopService() { StopFlag = 1; }
void SuspendWorkers() {}
void ResumeWorkers() {}
bool BeforeServiceDispatch() { return true; }
void AfterServiceDispatch() {}

namespace boundary {
int RunService() {
  StopFlag = 1;
  return 10;
}
}  // namespace boundary

int loadparams() { return 1; }
std::string NewSettingsFileProblem() { return ""; }
int CreateQueues() { return 0; }
LONG CreateQueue(const wchar_t*, void*, wchar_t*, DWORD*) { return 0; }
LONG VerifyingAcknowledgment(const wchar_t*) { return 0; }
int ProcessQueuedMessage(const char*, const wchar_t*) { return 1; }
int ParsePutCoord(const char*, char**, int16_t*, int8_t, int8_t, int, void*) { return 0; }
void ParseCoordTime(const char*, COORDRECORD&, int8_t, int8_t) {}
DWORD RequestQueueThread(LPVOID) { return 0; }
DWORD StatusQueueThread(LPVOID) { return 0; }
DWORD UrlQueueThread(LPVOID) { return 0; }
LONG WriteURLToFile(const wchar_t*) { return 0; }
LONG WriteStatusToFile(const wchar_t*) { return 0; }
int AppendToFile(const char*, const char*, int) { return 0; }
int UpdateGeoObject(const char*, COORDRECORD*, void*) { return 0; }

int main() {
  // The run loop appends to start.rst in the working folder: a folder of
  // the test's own, not the build tree.
  char work[] = "/tmp/putcoord_boundary.XXXXXX";
  if (!mkdtemp(work) || chdir(work) != 0) return 1;
  struct Cleanup {
    std::string folder;
    ~Cleanup() {
      if (chdir("/") == 0) {
        std::remove((folder + "/start.rst").c_str());
        rmdir(folder.c_str());
      }
    }
  } cleanup{work};
  SharedHooks hooks;
  hooks.run = boundary::RunService;
  SetSharedHooks(hooks);
  // The program's frame hook reaches the program's own run routine.
  RunService();
  if (StopFlag != 1) return 1;
  if (GetUpperDirectory("C:\\a\\b\\c") != "C:\\a") return 1;
  std::puts("linked");
  return 0;
}
