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
#pragma once

#include <cstdint>
#include <string>

// The spool reader, for an event of object_id from sender in the block
// (named by any text unique to its spool file). false: the object is known,
// or a poll asked for this block has answered without it (the event is then
// dropped as unknown). true: the event waits; the block's first event of an
// object asks for a poll of the sender's objects.
bool AwaitObjectPoll(int64_t sender, const std::string& block, const std::string& object_id);

// The spool reader, once the block has left the folder: its waits end.
void ForgetObjectPolls(const std::string& block);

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
