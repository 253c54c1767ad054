// The event server's JSON answers: object lists go into the object map,
// event lists from a poller are spooled, event lists from a spool file are
// handed event by event to the card step.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// A passport's "pictures" and "resp_persons" each take at most this many
// elements: every element becomes a record of about 0.8 KB (picture) or
// 1.6 KB (person) whatever its text, so a short list text of millions of
// elements would take gigabytes. A building's passport holds a handful of
// each; at the cap its lists take under 0.7 MB.
constexpr size_t kMaxPassportListEntries = 256;

// Reads one answer (see the result table in the README of this folder):
// 10 from a file whose last event has been handled (or whose position is at
// or past its end); kEventStepWaits (11) from a file whose next event waits
// for its object; 0 done (from a file: keep it for a later scan); -1 no
// text; -2 no JSON; -3 root not an array; -4 an element not an object; -6,
// -8, -10, -12, -14 a passport's object_id, update_date, object_state, name
// or addr missing or of the wrong type; -16 a passport's pictures or
// resp_persons longer than kMaxPassportListEntries (one line says so);
// -10/-20 exceptions.
// posPath and spoolPath are used only with fromFile.
int ParseJSONObjects(const char* text, int64_t sender, const char* opname, bool fromFile, int position,
                     const char* posPath, const char* spoolPath);

// The same for a spool file, read from its start in pieces: fromFile, with
// opname "GetEvents".
int ParseSpoolFile(FILE* file, int64_t sender, int position, const char* posPath);

// ParseJSONObjects for a poller's answer; *objectList (when given) tells
// whether the text is an object list taken whole: an array whose elements
// are all passports, every one read (an empty array lists no object).
int ParsePollAnswer(const char* text, int64_t sender, const char* opname, bool* objectList);

// For a spool file whose event after the first position ones waits for its
// object (kEventStepWaits): when events of known objects lie behind waiting
// ones, the file is replaced (ReplaceSpoolFile) by the same elements with
// those events moved before the waiting ones, each group in its order; the
// position ones stay first, so the position file stays true. Once an event
// of an object waits, every later event of that object in the file waits
// too. The block then holds the objects of the events that stay behind
// (HoldObjects). 1 replaced, 0 nothing to move, negative when the file could
// not be read or replaced (it is then left as it was).
int PutWaitingEventsLast(FILE* file, const char* path, int64_t sender, int position, const char* posPath);

// Hands a text to ParseJSONObjects as a poller answer.
void ShowData(const char* text, int64_t sender, const char* opname);
