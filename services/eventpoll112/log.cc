/*
 * Opens the trace channel and hands printf-style lines to it.
 */
#include "log.h"

#include "linux-common/log_channel.h"

#include <cstdarg>

int prepareLog() {
  return OpenLogChannel(
      "/P7.Format=\"{%cn} [%tf] %lv %ms\" /P7.Pool=16 /P7.Sink=FileTxt /P7.Eto=1 /P7.Dir=logs /P7.Roll=1mn");
}

void MyLogFunction(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  // Reads the arguments through ap, so va_end comes after it.
  TraceThroughChannel(format, &ap);
  va_end(ap);
}
