// The spool readers: each scan of data/ takes the free spool files one by
// one and sends their events, in order, to the 112 nodes.
#pragma once

#include "card_sender.h"
#include "records.h"

#include <cstdint>
#include <dirent.h>

// One scan of data/.
void ReadDir();
// The scan's filter: every entry but one named exactly ".json".
int file_select(const struct dirent* entry);
// Takes data/<name> for the calling thread (see RemoveFromFiles for the release).
bool AddFile(const char* name);
// Handles one spool file; 0 when handled or kept in order for a later scan,
// -1 no name or a text that does not parse, -2 cannot be opened, -3 no
// memory, -4 read short (removed), -10/-20 exceptions. The file is always
// released.
int WorkWithFile(const char* name, int64_t sender);
// The reader thread: a scan, then 1 s of sleep, until the stop.
void* WorkWithVardunReader(void* unused);

// The card step for event j (from 1) of a spool file of n events: tries the
// nodes 1 to 4 and records the position when one takes the card (or a filter
// decides it is not due). kEventStepNext: go on with j + 1; 10: the file's
// last event is handled; 0: stop here and keep the file; kEventStepWaits:
// the event waits for an object poll (EventWaitsForItsObject), the file is
// kept and the events behind it may go first.
constexpr int kEventStepNext = 1;
constexpr int kEventStepWaits = 11;
// Whether the event of sender in the spool file of posPath waits for an
// object poll of its sender (AwaitObjectPoll, the file being the block).
bool EventWaitsForItsObject(const EVENT* ev, int64_t sender, const char* posPath);
int FileEventStep(CardSession* session, const EVENT* ev, int j, int n, int64_t sender, const char* posPath);
