// errno to Windows codes, for the implementation of every area.
#pragma once

#include "platform/win32/posix/types.h"

namespace korda::win32 {

// The Windows error code for an errno value (ERROR_INVALID_FUNCTION for
// one the table lacks).
DWORD Win32CodeFromErrno(int error);

// SetLastError(Win32CodeFromErrno(error)); returns the code.
DWORD SetLastErrorFromErrno(int error);

}  // namespace korda::win32
