// The program's tracing-kit handles and their release.
#include "linux-common/log_channel.h"

#include "linux-common/guarded.h"

IP7_Client* l_pClient = nullptr;
IP7_Trace* l_pTrace = nullptr;
IP7_Trace::hModule l_hModule = nullptr;

void clearlogmemory() {
  RunGuarded([] {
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
  });
}
