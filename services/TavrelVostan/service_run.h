// TavrelVostan's service body: the three workers and their slots.
#pragma once

#include "platform/win32/win32.h"

// Slot 0 DbPollerThread, 1 SoapListenerThread, 2 SpoolThread; 3 stays empty.
extern HANDLE WorkerThreads[4];

