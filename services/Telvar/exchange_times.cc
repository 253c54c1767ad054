/*
 * Keeps the two exchange times as whole structures behind one lock, so a reader cannot see a
 * half-written time. The setters, the copy and the reset all go through InitTimeLock first.
 */
#include "services/Telvar/exchange_times.h"

#include <cstring>

SYSTEMTIME LastExchangeTime = {};
SYSTEMTIME LastDeliveryTime = {};
CRITICAL_SECTION TimeLock;

void InitTimeLock() {
  static bool initialised = false;
  // The flag itself has no lock, so the first call belongs before the worker threads start;
  // wmain's ClearExchangeTimes makes it.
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

namespace {
void SetNow(SYSTEMTIME& target) {
  InitTimeLock();
  SYSTEMTIME now;
  GetSystemTime(&now);
  EnterCriticalSection(&TimeLock);
  target = now;
  LeaveCriticalSection(&TimeLock);
}
}  // namespace

void SetLastExchangeTimeNow() { SetNow(LastExchangeTime); }
void SetLastDeliveryTimeNow() { SetNow(LastDeliveryTime); }

void CopyExchangeTimes(SYSTEMTIME* exchange, SYSTEMTIME* delivery) {
  InitTimeLock();
  EnterCriticalSection(&TimeLock);
  if (exchange) *exchange = LastExchangeTime;
  if (delivery) *delivery = LastDeliveryTime;
  LeaveCriticalSection(&TimeLock);
}

bool IsZeroTime(const SYSTEMTIME& time) {
  static const SYSTEMTIME zero = {};
  // SYSTEMTIME is eight WORDs without padding, so comparing bytes equals comparing fields.
  return std::memcmp(&time, &zero, sizeof zero) == 0;
}
