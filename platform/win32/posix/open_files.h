// What the file calls share inside the layer: the process's table of files
// opened with CreateFileA (for share modes) and the Windows forms of file
// errors and times. Internal to the layer.
#pragma once

#include <time.h>

#include <string>

#include "platform/win32/posix/systemtime.h"
#include "platform/win32/posix/types.h"

namespace korda::win32 {

// True when the file at `native` is open through CreateFileA without
// FILE_SHARE_DELETE, so that Windows would refuse to delete or move it.
bool HeldWithoutDeleteSharing(const std::string& native);

// Sets the last error for a failed POSIX call on `native`; a missing file
// in an existing folder is ERROR_FILE_NOT_FOUND, else ERROR_PATH_NOT_FOUND.
DWORD SetLastErrorForPath(int error, const std::string& native);

FILETIME ToFileTime(const struct timespec& time);

}  // namespace korda::win32
