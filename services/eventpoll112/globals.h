// Program-wide state of eventpoll112 besides the settings and the object map.
#pragma once

#include "list.h"

#include <atomic>

class INIReader;

// The stop flag; set only by Stop, read afresh by every loop.
extern std::atomic<bool> terminated;
// True once a poll has left the object map non-empty; never false again.
// No card is sent before it.
extern std::atomic<bool> StartData;
// The senders of Clients.ini (index = position, sindex = sender number,
// pointer = its SENDERCLIENT). Built before the threads, read-only after.
extern List* sendersout;
// The parsed Clients.ini, kept until the stop.
extern INIReader* reader;
