#include "services/Telvar/exchange_times.h"

SYSTEMTIME LastExchangeTime = {};
SYSTEMTIME LastDeliveryTime = {};
CRITICAL_SECTION TimeLock;

void InitTimeLock() {
  static bool initialised = false;
  if (initialised) return;
  InitializeCriticalSection(&TimeLock);
  initialised = true;
}

void ClearExchangeTimes() {
  InitTimeLock();
  EnterCriticalSection(&TimeLock);
  LastExchangeTime = SYSTEMTIME{};
  LastDeliveryTime = SYSTEMTIME{};
  LeaveCriticalSection(&TimeLock);
}
