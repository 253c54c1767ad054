#include "services/TavrelVostan/soap_listener.h"

// Not serving yet.
DWORD WINAPI SoapListenerThread(LPVOID) { return 0; }
