#include "log.h"

#include "linux-common/log_channel.h"

#include <cstdarg>

int prepareLog() {
  P7_Set_Crash_Handler();
  l_pClient = P7_Create_Client(
      "/P7.Format=\"{%cn} [%tf] %lv %ms\" /P7.Pool=16 /P7.Sink=FileTxt /P7.Eto=1 /P7.Dir=logs /P7.Roll=1mn");
  if (!l_pClient) {
    clearlogmemory();
    return -1;
  }
  l_pTrace = P7_Create_Trace(l_pClient, "Trace channel 1");
  if (!l_pTrace) {
    clearlogmemory();
    return -2;
  }
  l_pTrace->Register_Thread("Application", 0);
  l_pTrace->Register_Module("Main", &l_hModule);
  return 0;
}

void MyLogFunction(const char* format, ...) {
  IP7_Trace* trace = l_pTrace;
  if (!trace) return;
  va_list ap;
  va_start(ap, format);
  P7_Trace_Embedded(trace, 0, P7_TRACE_LEVEL_INFO, l_hModule, format, &ap);
  va_end(ap);
}
