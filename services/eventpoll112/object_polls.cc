#include "object_polls.h"

#include "log.h"
#include "terminals.h"

#include <ctime>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

namespace {

struct Since {
  time_t at = 0;
  bool said = false;
};

struct SenderPolls {
  uint64_t asked = 0;     // asks so far, numbered from 1
  uint64_t answered = 0;  // every ask up to this one has had its poll
  // (block, unknown object) -> its ask. Kept once answered, so that the other
  // events of the object in that block need no poll of their own.
  std::map<std::pair<std::string, std::string>, uint64_t> waiting;
  // Unknown object -> when its events began to wait, and whether the log
  // has said so: once per wait, not at every failed poll.
  std::map<std::string, Since> since;
};

std::mutex polls_mutex;
std::map<int64_t, SenderPolls> polls;

std::string LocalTime(time_t t) {
  struct tm tm {};
  localtime_r(&t, &tm);
  char text[32];
  strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm);
  return text;
}

}  // namespace

bool AwaitObjectPoll(int64_t sender, const std::string& block, const std::string& object_id) {
  const bool known = HasTerminal(object_id);
  std::lock_guard<std::mutex> lock(polls_mutex);
  SenderPolls& s = polls[sender];
  const auto key = std::make_pair(block, object_id);
  auto it = s.waiting.find(key);
  if (known) {
    if (it != s.waiting.end()) s.waiting.erase(it);
    s.since.erase(object_id);
    return false;
  }
  if (it == s.waiting.end()) {
    s.waiting.emplace(key, ++s.asked);
  } else if (s.answered >= it->second) {
    // The poll asked for has answered without the object: its wait is over.
    s.since.erase(object_id);
    return false;
  }
  s.since.emplace(object_id, Since{time(nullptr), false});
  return true;
}

void ForgetObjectPolls(const std::string& block) {
  std::lock_guard<std::mutex> lock(polls_mutex);
  for (auto& sender : polls) {
    auto& waiting = sender.second.waiting;
    std::vector<std::string> objects;
    for (auto it = waiting.lower_bound(std::make_pair(block, std::string()));
         it != waiting.end() && it->first.first == block;) {
      objects.push_back(it->first.second);
      it = waiting.erase(it);
    }
    // An object that waits in no other block: a later wait is a new one.
    for (const std::string& object : objects) {
      bool elsewhere = false;
      for (const auto& w : waiting) elsewhere = elsewhere || w.first.second == object;
      if (!elsewhere) sender.second.since.erase(object);
    }
  }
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

void ObjectPollFailed(int64_t sender, uint64_t begun) {
  std::vector<std::string> unsaid;
  {
    std::lock_guard<std::mutex> lock(polls_mutex);
    auto it = polls.find(sender);
    if (it == polls.end()) return;
    const SenderPolls& s = it->second;
    for (const auto& w : s.waiting) {
      if (w.second > begun || w.second <= s.answered) continue;
      auto since = s.since.find(w.first.second);
      if (since != s.since.end() && !since->second.said) unsaid.push_back(w.first.second);
    }
  }
  for (const std::string& object : unsaid) {
    // Listed meanwhile by another sender: its events go at the next scan.
    if (HasTerminal(object)) continue;
    time_t at = 0;
    {
      std::lock_guard<std::mutex> lock(polls_mutex);
      auto& since = polls[sender].since;
      auto it = since.find(object);
      if (it == since.end() || it->second.said) continue;
      it->second.said = true;
      at = it->second.at;
    }
    MyLogFunction("%lld) Object [%s] is not listed and the object poll gave no list: its events wait since %s!\n",
                  static_cast<long long>(sender), object.c_str(), LocalTime(at).c_str());
  }
}
