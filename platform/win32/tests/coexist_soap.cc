// The layer next to the gSOAP runtime header, in both orders in one file
// (the second include of each is a no-op, so the first order is what counts;
// coexist_soap_first.cc has the other).
#include "platform/win32/win32.h"

#include <stdsoap2.h>

int SoapAfterWin32() {
  struct soap* context = nullptr;
  SOAP_SOCKET socket_value = SOAP_INVALID_SOCKET;
  SOCKET s = INVALID_SOCKET;
  return (context == nullptr ? 0 : 1) + (socket_value == s ? 0 : 1);
}
