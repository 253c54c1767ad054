#include "platform/win32/posix/faults.h"

#include <signal.h>
#include <time.h>

#include <cstdlib>
#include <map>
#include <mutex>
#include <string>

#include "platform/win32/posix/store.h"

namespace korda::win32::faults {
namespace {

void WaitMs(long ms) {
  timespec ts{ms / 1000, (ms % 1000) * 1000000L};
  while (nanosleep(&ts, &ts) != 0) {
  }
}

struct Rule {
  std::string function, subject;
  uint32_t error = 0;
  bool kill = false;  // the process is killed with SIGKILL at the call
  long delay = 0;
  long count = -1;  // -1: every matching call
};

// "Function[@subject]=error[,option...]"; false for a line that is no rule.
bool Parse(const std::string& text, Rule* rule) {
  size_t eq = text.find('=');
  if (eq == std::string::npos) return false;
  std::string target = text.substr(0, eq);
  rule->function = target;
  if (size_t at = target.find('@'); at != std::string::npos) {
    rule->function = target.substr(0, at);
    rule->subject = target.substr(at + 1);
  }
  std::string value = text.substr(eq + 1);
  size_t comma = value.find(',');
  std::string error = value.substr(0, comma);
  rule->kill = error == "kill";
  rule->error = static_cast<uint32_t>(std::strtoul(error.c_str(), nullptr, 0));
  while (comma != std::string::npos) {
    size_t next = value.find(',', comma + 1);
    std::string option = value.substr(comma + 1, next == std::string::npos ? std::string::npos : next - comma - 1);
    if (option.compare(0, 6, "delay=") == 0) rule->delay = std::strtol(option.c_str() + 6, nullptr, 10);
    if (option.compare(0, 6, "count=") == 0) rule->count = std::strtol(option.c_str() + 6, nullptr, 10);
    comma = next;
  }
  return true;
}

// Calls that each counted rule has failed so far in this process, by the
// rule's position in the rule text; cleared when the rule text changes.
struct Counters {
  std::mutex mutex;  // guards rules and used
  std::string rules;
  std::map<size_t, long> used;
};

Counters& TheCounters() {
  static Counters* counters = new Counters;  // never destroyed: threads may still call at exit
  return *counters;
}

// Takes one of a counted rule's calls; false when they are used up.
bool TakeCount(const std::string& rules, size_t position, long count) {
  Counters& counters = TheCounters();
  std::lock_guard<std::mutex> lock(counters.mutex);
  if (counters.rules != rules) {
    counters.rules = rules;
    counters.used.clear();
  }
  long& used = counters.used[position];
  if (used >= count) return false;
  ++used;
  return true;
}

// Looks for the first rule of `rules` that matches; true when found.
bool Match(const std::string& rules, const std::string& function, const std::string& subject, Rule* found) {
  size_t pos = 0;
  while (pos < rules.size()) {
    size_t end = rules.find_first_of(";\n", pos);
    if (end == std::string::npos) end = rules.size();
    size_t start = pos;
    std::string text = rules.substr(pos, end - pos);
    pos = end + 1;
    Rule rule;
    if (!Parse(text, &rule)) continue;
    if (store::Fold(rule.function) != store::Fold(function)) continue;
    if (!rule.subject.empty() && store::Fold(subject).find(store::Fold(rule.subject)) == std::string::npos) continue;
    if (rule.count >= 0 && !TakeCount(rules, start, rule.count)) continue;
    *found = rule;
    return true;
  }
  return false;
}

}  // namespace

bool Injected(const char* function, const char* subject, uint32_t* error) {
  std::string rules;
  if (const char* env = std::getenv("KORDA_WINPORT_FAULTS")) rules = env;
  std::string file;
  if (store::ReadAll(store::Root() + "/faults", &file)) rules += "\n" + file;
  if (rules.empty()) return false;
  Rule rule;
  if (!Match(rules, function, subject ? subject : "", &rule)) return false;
  if (rule.delay > 0) WaitMs(rule.delay);
  if (rule.kill) raise(SIGKILL);
  *error = rule.error;
  return rule.error != 0;
}

}  // namespace korda::win32::faults
