// Sending one recoverable message to a queue: the request queue's PutCoord
// texts and the log queues' file-append orders.
#pragma once

#include <cstddef>

#include "platform/win32/win32.h"

// Body bytes as given (no terminating zero), label (windows-1251 text, null
// or empty: no label) and, when app_specific is given, the application
// number. The MSMQ result; MQ_ERROR_INVALID_PARAMETER for a label that is not
// windows-1251 text.
HRESULT SendQueueMessage(QUEUEHANDLE queue, const char* body, size_t size, const char* label,
                         const ULONG* app_specific);
