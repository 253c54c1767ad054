// KDRadiation's CreateQueue (its form of the shared queue creation). Kept
// out of kdradiation_shared: Telvar defines a CreateQueue of its own.
#pragma once

#include "platform/win32/win32.h"

// CreateQueueCore with KDRadiation's trace line for a created queue whose
// format name does not fit the caller's buffer.
HRESULT CreateQueue(LPCWSTR path, PSECURITY_DESCRIPTOR security, LPWSTR format_name, LPDWORD length);
