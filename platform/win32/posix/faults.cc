#include "platform/win32/posix/faults.h"

#include <time.h>

#include <cstdlib>
#include <string>

#include "platform/win32/posix/store.h"

namespace korda::win32::faults {
namespace {

void WaitMs(long ms) {
  timespec ts{ms / 1000, (ms % 1000) * 1000000L};
  while (nanosleep(&ts, &ts) != 0) {
  }
}

// Looks for the first rule of `rules` that matches; true when found.
bool Match(const std::string& rules, const std::string& function, const std::string& subject, uint32_t* error,
           long* delay) {
  size_t pos = 0;
  while (pos < rules.size()) {
    size_t end = rules.find_first_of(";\n", pos);
    if (end == std::string::npos) end = rules.size();
    std::string rule = rules.substr(pos, end - pos);
    pos = end + 1;
    size_t eq = rule.find('=');
    if (eq == std::string::npos) continue;
    std::string target = rule.substr(0, eq);
    std::string value = rule.substr(eq + 1);
    std::string name = target, part;
    if (size_t at = target.find('@'); at != std::string::npos) {
      name = target.substr(0, at);
      part = target.substr(at + 1);
    }
    if (store::Fold(name) != store::Fold(function)) continue;
    if (!part.empty() && store::Fold(subject).find(store::Fold(part)) == std::string::npos) continue;
    *error = static_cast<uint32_t>(std::strtoul(value.c_str(), nullptr, 0));
    *delay = 0;
    if (size_t d = value.find("delay="); d != std::string::npos)
      *delay = std::strtol(value.c_str() + d + 6, nullptr, 10);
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
  long delay = 0;
  uint32_t code = 0;
  if (!Match(rules, function, subject ? subject : "", &code, &delay)) return false;
  if (delay > 0) WaitMs(delay);
  *error = code;
  return code != 0;
}

}  // namespace korda::win32::faults
