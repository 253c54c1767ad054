#include "installed_service.h"

#include <signal.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sstream>

namespace korda::test {

namespace {

const std::chrono::seconds kCommandLimit(60);

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

InstalledService::InstalledService(const std::string& program, const std::string& name,
                                   const std::vector<std::string>& env)
    : name_(name) {
  folder_ = dir_.path() + "/service folder";
  std::filesystem::create_directories(folder_);
  exe_ = folder_ + "/" + std::filesystem::path(program).filename().string();
  std::filesystem::copy_file(program, exe_);
  env_ = {"KORDA_WINPORT_ROOT=" + root_.path()};
  env_.insert(env_.end(), env.begin(), env.end());
}

InstalledService::~InstalledService() {
  Sc("stop");
  // Removed at once when stopped, else at its stop: no restart either way.
  RunProgram(exe_, {"/uninstall"}, folder_, kCommandLimit, env_);
  // A service that was starting again (its restart action) when asked to stop.
  std::istringstream record(ReadFile(root_.path() + "/scm/" + Lower(name_) + ".status"));
  std::string key;
  long value = 0;
  while (record >> key >> value) {
    if (key != "pid" || value <= 0) continue;
    pid_t pid = static_cast<pid_t>(value);
    if (kill(pid, SIGKILL) == 0) WaitFor([&] { return kill(pid, 0) != 0; }, std::chrono::seconds(10));
  }
}

ProcessResult InstalledService::Install() {
  return RunProgram(exe_, {"/install"}, folder_, kCommandLimit, env_);
}

ProcessResult InstalledService::Sc(const std::string& command) {
  const char* sc = std::getenv("KORDA_SC");
  return RunProgram(sc ? sc : "", {command, name_}, folder_, kCommandLimit, env_);
}

std::string InstalledService::State() {
  ProcessResult r = Sc("query");
  size_t at = r.out.find("  state       ");
  if (at == std::string::npos) return "no state: " + r.out + r.err;
  return r.out.substr(at + 14, r.out.find('\n', at) - at - 14);
}

std::string InstalledService::Log() const { return ReadFile(root_.path() + "/scm/" + Lower(name_) + ".log"); }

std::vector<std::string> ErrorCodes(const std::string& console) {
  std::vector<std::string> codes;
  const std::string lower = Lower(console);
  for (size_t at = lower.find("error code"); at != std::string::npos; at = lower.find("error code", at + 1)) {
    size_t number = at + 10;
    if (console.compare(number, 3, " = ") == 0)
      number += 3;
    else if (console.compare(number, 2, " [") == 0)
      number += 2;
    else {
      codes.push_back("?");
      continue;
    }
    size_t end = number + (console.compare(number, 1, "-") == 0 ? 1 : 0);
    while (end < console.size() && std::isdigit(static_cast<unsigned char>(console[end]))) ++end;
    codes.push_back(end > number && std::isdigit(static_cast<unsigned char>(console[end - 1]))
                        ? console.substr(number, end - number)
                        : "?");
  }
  return codes;
}

bool OnlyErrorCode(const std::string& console, const char* code) {
  std::vector<std::string> codes = ErrorCodes(console);
  if (code == nullptr) return codes.empty();
  return !codes.empty() && std::all_of(codes.begin(), codes.end(), [&](const std::string& c) { return c == code; });
}

}  // namespace korda::test
