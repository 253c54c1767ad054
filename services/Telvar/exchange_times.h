// When the sender last started an exchange with the EGTS server and when it
// last had a position confirmed (UTC, with milliseconds; all zero until the
// first one). Written by the sender, read by the heartbeat, both under
// TimeLock.
#pragma once

#include "platform/win32/win32.h"

extern SYSTEMTIME LastExchangeTime;
extern SYSTEMTIME LastDeliveryTime;
extern CRITICAL_SECTION TimeLock;

// Initialises TimeLock once per process; later calls do nothing.
void InitTimeLock();
// Both times back to zero (the program's set-up).
void ClearExchangeTimes();
// The current UTC time into one of the two, under the lock.
void SetLastExchangeTimeNow();
void SetLastDeliveryTimeNow();
// Copies both under the lock (a null target is skipped).
void CopyExchangeTimes(SYSTEMTIME* exchange, SYSTEMTIME* delivery);
// True for a time still all zero.
bool IsZeroTime(const SYSTEMTIME& time);
