#include "object_polls.h"

#include "log.h"
#include "terminals.h"

#include <atomic>
#include <ctime>
#include <map>
#include <mutex>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

namespace {

struct Since {
  time_t at = 0;
  bool said = false;
};

struct BlockWaits {
  // Unknown object -> its ask. Kept once answered, so that the other events
  // of the object in the block need no poll of their own.
  std::map<std::string, uint64_t> asks;
  // Objects whose events in the block wait or cannot go yet.
  std::set<std::string> holds;
};

// Per object, what the blocks keep of it: forgetting a block then costs its
// own waits, never a search through every other block's.
struct ObjectIndex {
  size_t asking = 0;              // blocks with an ask for it
  std::set<std::string> holding;  // blocks that hold it, in name order
};

struct SenderPolls {
  uint64_t asked = 0;     // asks so far, numbered from 1
  uint64_t answered = 0;  // every ask up to this one has had its poll
  std::map<std::string, BlockWaits> blocks;
  std::unordered_map<std::string, ObjectIndex> objects;
  // Unknown object -> when its events began to wait, and whether the log
  // has said so: once per wait, not at every failed poll.
  std::map<std::string, Since> since;
};

std::mutex polls_mutex;
std::map<int64_t, SenderPolls> polls;  // guarded by polls_mutex
std::atomic<uint64_t> changes{0};
std::atomic<bool (*)(const std::string&)> lookup{nullptr};

std::string LocalTime(time_t t) {
  struct tm tm {};
  localtime_r(&t, &tm);
  char text[32];
  strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm);
  return text;
}

bool Known(const std::string& object_id) {
  bool (*known)(const std::string&) = lookup.load();
  return known ? known(object_id) : HasTerminal(object_id);
}

// Under polls_mutex, like the four below.
void DropIndexIfUnused(SenderPolls& s, const std::string& object) {
  auto it = s.objects.find(object);
  if (it != s.objects.end() && it->second.asking == 0 && it->second.holding.empty()) s.objects.erase(it);
}

void DropAsk(SenderPolls& s, BlockWaits& block, std::map<std::string, uint64_t>::iterator ask) {
  const std::string object = ask->first;
  block.asks.erase(ask);
  auto it = s.objects.find(object);
  if (it == s.objects.end()) return;
  if (it->second.asking > 0 && --it->second.asking == 0) {
    // The object waits in no other block: a later wait is a new one.
    s.since.erase(object);
  }
  DropIndexIfUnused(s, object);
}

void Hold(SenderPolls& s, BlockWaits& block, const std::string& name, const std::string& object) {
  if (block.holds.insert(object).second) s.objects[object].holding.insert(name);
}

// The block no longer holds the object; true when a later block still does
// (its events of the object wait for this one, and may go now).
bool Release(SenderPolls& s, const std::string& block, const std::string& object) {
  auto it = s.objects.find(object);
  if (it == s.objects.end()) return false;
  it->second.holding.erase(block);
  const bool others = !it->second.holding.empty();
  DropIndexIfUnused(s, object);
  return others;
}

// Whether a block read before this one holds the object.
bool HeldBefore(const SenderPolls& s, const std::string& block, const std::string& object) {
  auto it = s.objects.find(object);
  return it != s.objects.end() && !it->second.holding.empty() && *it->second.holding.begin() < block;
}

}  // namespace

bool AwaitObjectPoll(int64_t sender, const std::string& block, const std::string& object_id) {
  const bool known = Known(object_id);
  std::lock_guard<std::mutex> lock(polls_mutex);
  SenderPolls& s = polls[sender];
  auto b = s.blocks.find(block);
  // The block asks for an unknown object whether or not an earlier block
  // holds it: then the poll that answers the earlier block's wait answers
  // this one too, and the object is settled in every block in one scan
  // rather than one poll after another.
  bool answered = false;
  if (known) {
    if (b != s.blocks.end()) {
      auto ask = b->second.asks.find(object_id);
      if (ask != b->second.asks.end()) DropAsk(s, b->second, ask);
    }
  } else {
    if (b == s.blocks.end()) b = s.blocks.emplace(block, BlockWaits()).first;
    auto ask = b->second.asks.find(object_id);
    if (ask == b->second.asks.end()) {
      b->second.asks.emplace(object_id, ++s.asked);
      ++s.objects[object_id].asking;
    } else {
      answered = s.answered >= ask->second;
    }
    if (!answered) s.since.emplace(object_id, Since{time(nullptr), false});
  }
  if (HeldBefore(s, block, object_id)) {
    // Its earlier events have not gone yet: this one must not overtake them.
    Hold(s, s.blocks[block], block, object_id);
    return true;
  }
  if (known || answered) {
    // Known, or the poll asked for has answered without the object: its wait is over.
    s.since.erase(object_id);
    return false;
  }
  Hold(s, b->second, block, object_id);
  return true;
}

void HoldObjects(int64_t sender, const std::string& block, const std::vector<std::string>& objects) {
  std::set<std::string> next(objects.begin(), objects.end());
  std::lock_guard<std::mutex> lock(polls_mutex);
  SenderPolls& s = polls[sender];
  auto b = s.blocks.find(block);
  if (b == s.blocks.end()) {
    if (next.empty()) return;
    b = s.blocks.emplace(block, BlockWaits()).first;
  }
  bool released = false;
  for (const std::string& object : b->second.holds) {
    if (!next.count(object)) released = Release(s, block, object) || released;
  }
  for (const std::string& object : next) {
    if (!b->second.holds.count(object)) s.objects[object].holding.insert(block);
  }
  b->second.holds.swap(next);
  if (b->second.holds.empty() && b->second.asks.empty()) s.blocks.erase(b);
  if (released) ++changes;
}

void ForgetObjectPolls(const std::string& block) {
  std::lock_guard<std::mutex> lock(polls_mutex);
  for (auto& sender : polls) {
    SenderPolls& s = sender.second;
    auto b = s.blocks.find(block);
    if (b == s.blocks.end()) continue;
    while (!b->second.asks.empty()) DropAsk(s, b->second, b->second.asks.begin());
    bool released = false;
    for (const std::string& object : b->second.holds) released = Release(s, block, object) || released;
    s.blocks.erase(b);
    if (released) ++changes;
  }
}

std::vector<std::string> BlocksWithWaits() {
  std::vector<std::string> blocks;
  std::lock_guard<std::mutex> lock(polls_mutex);
  for (const auto& sender : polls) {
    for (const auto& block : sender.second.blocks) blocks.push_back(block.first);
  }
  return blocks;
}

uint64_t ObjectWaitsChanges() { return changes.load() + TerminalsAdded(); }

void SetObjectLookup(bool (*known)(const std::string& object_id)) { lookup.store(known); }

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
  if (it != polls.end() && begun > it->second.answered) {
    it->second.answered = begun;
    ++changes;
  }
}

void ObjectPollFailed(int64_t sender, uint64_t begun) {
  std::vector<std::string> unsaid;
  {
    std::lock_guard<std::mutex> lock(polls_mutex);
    auto it = polls.find(sender);
    if (it == polls.end()) return;
    const SenderPolls& s = it->second;
    for (const auto& block : s.blocks) {
      for (const auto& ask : block.second.asks) {
        if (ask.second > begun || ask.second <= s.answered) continue;
        auto since = s.since.find(ask.first);
        if (since != s.since.end() && !since->second.said) unsaid.push_back(ask.first);
      }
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
