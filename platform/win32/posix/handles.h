// Handles of kernel objects. Every kind (threads, events, find handles, and
// the areas that join later) lives in one reference-counted,
// generation-checked table: NULL, closed and stale handles fail with
// ERROR_INVALID_HANDLE, and closing a handle that another thread waits on
// is safe (the waiter keeps the object alive until its wait ends).
#pragma once

#include "platform/win32/posix/types.h"

BOOL CloseHandle(HANDLE handle);
