// The gSOAP runtime header first, then the layer and ODBC.
#include <stdsoap2.h>

#include "platform/win32/win32.h"

#include <sql.h>

int SoapBeforeWin32() {
  fd_set set;
  FD_ZERO(&set);
  struct soap* context = nullptr;
  return (int)set.fd_count + (context == nullptr ? 0 : 1) + (int)sizeof(SQLWCHAR);
}
