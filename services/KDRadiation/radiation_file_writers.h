// KDRadiation's file writers of the logs and URL queues and their append
// routine (its forms of the shared ones). Kept out of kdradiation_shared:
// Telvar defines the same names with its own texts and rules.
#pragma once

#include "platform/win32/win32.h"

// AppendToFileCore with KDRadiation's rule: the open failure is traced only
// when the debug level is above 0.
int AppendToFile(const char* path, const char* data, int count);

// One pass over the URL queue ("URL is not write\r\n" traced for an order
// not written) and over the logs queue (nothing traced); "bug in ..." and
// -28 after an unexpected failure. Lines only when the debug level is
// above 0 (the lines of orders taken off always).
HRESULT WriteURLToFile(LPCWSTR format_name);
HRESULT WriteStatusToFile(LPCWSTR format_name);
