// TavrelVostan's service body: the three workers and their slots.
#pragma once

#include "platform/win32/win32.h"

// Slot 0 DbPollerThread, 1 SoapListenerThread, 2 SpoolThread; 3 stays empty.
extern HANDLE WorkerThreads[4];

// Set by RunService when the settings name a listening port that cannot be
// used: the run ended at once, and "/app" ends with a failure status.
extern volatile bool SettingsRefusedRun;
