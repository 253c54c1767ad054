// Object polls that the spool readers ask of the pollers. An event of an
// object that the map does not hold yet is most often the first event of an
// object the server added since its list was last polled: the event waits
// for one poll of its sender's objects begun after it asked, and only an
// object that this poll did not list either is dropped as unknown.
#pragma once

#include <cstdint>
#include <string>

// The spool reader, for an event of object_id from sender. false: the object
// is known, or a poll asked for it has answered without it (the event is
// then dropped as unknown). true: the event waits (its file stays); the
// first call for an object asks for a poll of the sender's objects.
bool AwaitObjectPoll(int64_t sender, const std::string& object_id);

// The poller of sender: whether an asked poll has not answered yet.
bool ObjectPollAsked(int64_t sender);
// The poller, before it requests the objects: the asks this poll answers.
uint64_t BeginObjectPoll(int64_t sender);
// The poller, once the poll begun with BeginObjectPoll got an answer and the
// answer is in the object map. A poll that failed answers nothing: it is due
// again on the next pass.
void ObjectPollAnswered(int64_t sender, uint64_t begun);
