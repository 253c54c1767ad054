// Object polls that the spool readers ask of the pollers. An event of an
// object that the map does not hold yet is most often the first event of an
// object the server added since its list was last polled: the event waits
// for one poll of its sender's objects begun after it asked, and only an
// object that this poll did not list either is dropped as unknown.
//
// A wait belongs to an object within one spool file (a block): the first
// event of the object in the block asks, and the poll that answers settles
// every event of that object in the block. An event of the object in a later
// block asks again (the object may have been added meanwhile).
//
// An object's cards go in the order its events came: a block holds each
// object whose events in it wait (or cannot go yet), and an event of a held
// object in a later block of the same sender waits too, known or not, until
// the earlier block has let the object go. Blocks are ordered by name, the
// order in which the readers take them and they were written. Held or not,
// the block asks for an object it does not know: the poll that answers the
// earlier block answers it too, so one answer settles the object in every
// block that waits or holds for it, block after block in one scan.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The spool reader, for an event of object_id from sender in the block
// (named by any text unique to its spool file). false: the object is known
// and no earlier block holds it, or a poll asked for this block has answered
// without it (the event is then dropped as unknown) and no earlier block
// holds the object. true: the event waits, and the block holds the object;
// the block's first event of an unknown object asks for a poll of the
// sender's objects, also while an earlier block holds the object.
bool AwaitObjectPoll(int64_t sender, const std::string& block, const std::string& object_id);

// The spool reader, after a pass that judged every event left in the block:
// the objects whose events in it wait or cannot go yet (each once or more).
// The block holds these and no others from now on.
void HoldObjects(int64_t sender, const std::string& block, const std::vector<std::string>& objects);

// The spool reader, once the block has left the folder: its waits and holds
// end. The cost follows the block's own waits, not all of them.
void ForgetObjectPolls(const std::string& block);

// The blocks that have waits or holds now.
std::vector<std::string> BlocksWithWaits();

// A number that grows whenever a waiting event may have become free to go or
// to be dropped: an object poll answered asks, an object came into the map,
// a block let an object go. A waiting block whose last pass saw the same
// number would find the same again.
uint64_t ObjectWaitsChanges();

// The object map's lookup (HasTerminal) as AwaitObjectPoll asks it; a test
// puts its own in place to list an object at an exact point of a pass. Null
// restores HasTerminal.
void SetObjectLookup(bool (*known)(const std::string& object_id));

// The poller of sender: whether an asked poll has not answered yet.
bool ObjectPollAsked(int64_t sender);
// The poller, before it requests the objects: the asks this poll answers.
uint64_t BeginObjectPoll(int64_t sender);
// The poller, once the poll begun with BeginObjectPoll gave an object list
// and the list is in the object map.
void ObjectPollAnswered(int64_t sender, uint64_t begun);
// The poller, when that poll gave no object list (a failed transfer, another
// status than 200, an answer that is no list) or could not be made: it
// answers nothing and is due again on the next pass. Each object whose events
// it leaves waiting is named once in the log, with the time its wait began.
void ObjectPollFailed(int64_t sender, uint64_t begun);
