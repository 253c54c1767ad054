// The Windows stand-in's header before the generated binding's header.
#include "platform/win32/win32.h"

#include "soapH.h"

int Win32BeforeBinding() {
  DWORD value = SOAP_TYPE_ns3__geoObject;
  LONG64 wide = static_cast<LONG64>(value);
  return static_cast<int>(wide);
}
