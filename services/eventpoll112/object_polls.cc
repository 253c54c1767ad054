#include "object_polls.h"

#include "terminals.h"

#include <map>
#include <mutex>

namespace {

struct SenderPolls {
  uint64_t asked = 0;     // asks so far, numbered from 1
  uint64_t answered = 0;  // every ask up to this one has had its poll
  std::map<std::string, uint64_t> waiting;  // unknown object -> its ask
};

std::mutex polls_mutex;
std::map<int64_t, SenderPolls> polls;

}  // namespace

bool AwaitObjectPoll(int64_t sender, const std::string& object_id) {
  const bool known = HasTerminal(object_id);
  std::lock_guard<std::mutex> lock(polls_mutex);
  SenderPolls& s = polls[sender];
  auto it = s.waiting.find(object_id);
  if (known) {
    if (it != s.waiting.end()) s.waiting.erase(it);
    return false;
  }
  if (it == s.waiting.end()) {
    s.waiting.emplace(object_id, ++s.asked);
    return true;
  }
  if (s.answered >= it->second) {
    s.waiting.erase(it);
    return false;
  }
  return true;
}

bool ObjectPollAsked(int64_t sender) {
  std::lock_guard<std::mutex> lock(polls_mutex);
  auto it = polls.find(sender);
  return it != polls.end() && it->second.asked > it->second.answered;
}

uint64_t BeginObjectPoll(int64_t sender) {
  std::lock_guard<std::mutex> lock(polls_mutex);
  auto it = polls.find(sender);
  return it == polls.end() ? 0 : it->second.asked;
}

void ObjectPollAnswered(int64_t sender, uint64_t begun) {
  std::lock_guard<std::mutex> lock(polls_mutex);
  auto it = polls.find(sender);
  if (it != polls.end() && begun > it->second.answered) it->second.answered = begun;
}
