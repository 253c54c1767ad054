// The program's handles of the tracing kit. prepareLog (in each program) sets
// them; clearlogmemory releases them; MyLogFunction logs through
// TraceThroughChannel, which does nothing while the channel is closed.
#pragma once

#include <cstdarg>

#include "platform/p7/p7.h"

extern IP7_Client* l_pClient;
extern IP7_Trace* l_pTrace;
extern IP7_Trace::hModule l_hModule;

// Sets the handles up: the crash handler, a client with the program's
// option text, "Trace channel 1" with the thread "Application" and the
// module "Main". 0 when logging works, -1 without a client, -2 without a
// channel (the handles are then cleared).
int OpenLogChannel(const char* options);

// Writes one line through the channel; false when it is closed. The handles
// are read and used under the channel's lock, so that clearlogmemory on the
// stopping thread never releases them under a line being written.
bool TraceThroughChannel(const char* format, va_list* args);

// Unregisters the thread and releases the channel, then flushes and releases
// the client; clears the handles. It waits for a line being written; later
// log calls do nothing.
void clearlogmemory();
