// Creating a private queue, or finding the one that exists: the core that
// both services' CreateQueue share.
#pragma once

#include "platform/win32/win32.h"

// Creates the queue at path (label ".\SOAPServerMessages"). 0 when it was
// created and its format name copied into format_name (cut to *length
// characters, terminated; *length gets the format name's length);
// MQ_ERROR_QUEUE_EXISTS when it existed (format_name then holds its format
// name); MQ_ERROR_INVALID_PARAMETER for a missing path, buffer or length;
// any other failure as the creation returned it. A queue created whose
// format name does not fit prints cannot_return_text through print and
// returns the creation's result.
HRESULT CreateQueueCore(LPCWSTR path, PSECURITY_DESCRIPTOR security, LPWSTR format_name, LPDWORD length,
                        const char* cannot_return_text, void (*print)(const char* text));
