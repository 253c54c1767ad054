// The generated binding's header before the Windows stand-in's header.
#include "soapH.h"

#include "platform/win32/win32.h"

int BindingBeforeWin32() {
  DWORD value = SOAP_TYPE_ns3__layer;
  LONG64 wide = static_cast<LONG64>(value);
  return static_cast<int>(wide);
}
