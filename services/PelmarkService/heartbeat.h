// The heartbeat rows "getStations" and "getWhoIsInWP": the time of the last
// request of each kind and of the last reply that parsed.
#pragma once

#include "platform/win32/win32.h"

// which 0: "getStations", 1: "getWhoIsInWP". Nothing before the first
// request reached the school server, nor when the product database does
// not answer the probe.
void UpdateCurrentOperations(int which);

// Thread routine: both rows, then 30 s, until StopFlag is set.
DWORD WINAPI WorkWithCurrentOperations(LPVOID);
