// The program's tracing-kit handles and their release.
#include "linux-common/log_channel.h"

#include <mutex>

#include "linux-common/guarded.h"

IP7_Client* l_pClient = nullptr;
IP7_Trace* l_pTrace = nullptr;
IP7_Trace::hModule l_hModule = nullptr;

namespace {

// Guards the three handles between the threads that log and the one that
// opens or releases them (start and stop).
std::mutex channel_mutex;

void ReleaseLocked() {
  if (l_pClient == nullptr) return;
  if (l_pTrace != nullptr) {
    IP7_Trace* trace = l_pTrace;
    l_pTrace = nullptr;  // log calls from now on do nothing
    trace->Unregister_Thread(0);
    trace->Release();
  }
  l_hModule = nullptr;
  IP7_Client* client = l_pClient;
  l_pClient = nullptr;
  client->Flush();
  client->Release();
}

}  // namespace

int OpenLogChannel(const char* options) {
  std::lock_guard<std::mutex> lock(channel_mutex);
  l_pClient = nullptr;
  l_pTrace = nullptr;
  l_hModule = nullptr;
  P7_Set_Crash_Handler();
  l_pClient = P7_Create_Client(options);
  if (!l_pClient) {
    RunGuarded(ReleaseLocked);
    return -1;
  }
  l_pTrace = P7_Create_Trace(l_pClient, "Trace channel 1");
  if (!l_pTrace) {
    RunGuarded(ReleaseLocked);
    return -2;
  }
  l_pTrace->Register_Thread("Application", 0);
  l_pTrace->Register_Module("Main", &l_hModule);
  return 0;
}

bool TraceThroughChannel(const char* format, va_list* args) {
  std::lock_guard<std::mutex> lock(channel_mutex);
  if (l_pTrace == nullptr) return false;
  return P7_Trace_Embedded(l_pTrace, 0, P7_TRACE_LEVEL_INFO, l_hModule, format, args);
}

void clearlogmemory() {
  std::lock_guard<std::mutex> lock(channel_mutex);
  RunGuarded(ReleaseLocked);
}
