// The time-zone answer for a chosen instant, so that tests need not wait
// for summer. Internal to the layer.
#pragma once

#include <time.h>

#include "platform/win32/posix/systemtime.h"

namespace korda::win32 {

// GetTimeZoneInformation as it would answer at `now` (TZ must be set, tzset
// called).
DWORD TimeZoneAt(time_t now, TIME_ZONE_INFORMATION* information);

}  // namespace korda::win32
