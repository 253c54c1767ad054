// The geo-layer SOAP listener: one request thread per accepted connection.
#pragma once

#include "platform/win32/win32.h"

// Worker slot 1. Returns 0 when the bind fails, 1 when a copy of the server
// object cannot be made; a failed accept is traced and retried.
DWORD WINAPI SoapListenerThread(LPVOID parameter);
