// The frame's small shared helpers in one include: host probe, folders,
// UTC time, number parsing and wide-to-ANSI text.
#pragma once

#include "frame/directory.h"
#include "frame/host_probe.h"
#include "frame/safe_number.h"
#include "frame/text_conversion.h"
#include "frame/utc_time.h"
