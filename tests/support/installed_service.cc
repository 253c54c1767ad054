#include "installed_service.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <utility>

namespace korda::test {

namespace {

// Applies to each command by itself: an end may use it twice, for the stop and the uninstall, and
// then spend another minute on killing.
const std::chrono::seconds kCommandLimit(60);

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// As the stand-in writes a root into a service's environment.
std::string WithoutTrailingSlash(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  // "/tmp/a//" becomes "/tmp/a", while a lone "/" stays as it is.
  return path;
}

// The test's own variable is the fallback. An entry in env replaces it, and of several entries the
// last counts. Empty when neither names a root.
std::string RootOf(const std::vector<std::string>& env) {
  const std::string key = "KORDA_WINPORT_ROOT=";
  std::string root;
  if (const char* own = std::getenv("KORDA_WINPORT_ROOT")) root = own;
  for (const std::string& e : env)
    if (e.compare(0, key.size(), key) == 0) root = e.substr(key.size());
  return root;
}

// The results of both commands are dropped on purpose: a service that was never installed, or does
// not stop, must not keep the kill at the end from running.
void EndService(const std::string& exe, const std::string& folder, const std::string& name,
                const std::vector<std::string>& env) {
  const char* sc = std::getenv("KORDA_SC");
  RunProgram(sc ? sc : "", {"stop", name}, folder, kCommandLimit, env);
  RunProgram(exe, {"/uninstall"}, folder, kCommandLimit, env);
  // A service that was starting (a restart, or one the stop came too early
  // for) when asked to stop, and one marked only: they would run on.
  std::string root = RootOf(env);
  if (!root.empty()) KillStandInProcesses(root);
}

}  // namespace

std::vector<pid_t> StandInProcesses(const std::string& root) {
  const std::string wanted = "KORDA_WINPORT_ROOT=" + WithoutTrailingSlash(root);
  std::vector<pid_t> found;
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator("/proc", ec); !ec && it != std::filesystem::directory_iterator();
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // Only the all-digit names in /proc are processes.
    if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return std::isdigit(c); })) continue;
    pid_t pid = static_cast<pid_t>(std::stol(name));
    if (pid == getpid()) continue;
    std::string stat = ReadFile("/proc/" + name + "/stat");
    // The program name stands in parentheses and may contain some itself, so the last ')' is the
    // one that ends it. In "12 (a) b) S 1" the state letter S is two characters after it. A
    // process that has gone meanwhile gives an empty text and is skipped. So is a zombie (Z),
    // which a kill cannot remove and which would keep KillStandInProcesses waiting.
    size_t paren = stat.rfind(')');
    if (paren == std::string::npos || paren + 2 >= stat.size() || stat[paren + 2] == 'Z') continue;
    // The environment it was started with: one zero-ended entry after the other.
    std::string environment = ReadFile("/proc/" + name + "/environ");
    for (size_t at = 0; at < environment.size();) {
      size_t end = environment.find('\0', at);
      if (end == std::string::npos) end = environment.size();
      // Compares the whole entry, so the root /tmp/a does not match a process of /tmp/ab.
      if (environment.compare(at, end - at, wanted) == 0) {
        found.push_back(pid);
        break;
      }
      at = end + 1;
    }
  }
  return found;
}

bool KillStandInProcesses(const std::string& root) {
  return WaitFor(
      [&] {
        // Scans afresh on each poll and succeeds only when a scan finds nothing, so a process
        // started between two scans is caught by the next.
        std::vector<pid_t> left = StandInProcesses(root);
        for (pid_t pid : left) kill(pid, SIGKILL);
        return left.empty();
      },
      std::chrono::minutes(1));
}

ServiceEnd::ServiceEnd(std::string exe, std::string folder, std::string name, std::vector<std::string> env)
    : exe_(std::move(exe)), folder_(std::move(folder)), name_(std::move(name)), env_(std::move(env)) {}

ServiceEnd::~ServiceEnd() { EndService(exe_, folder_, name_, env_); }

InstalledService::InstalledService(const std::string& program, const std::string& name,
                                   const std::vector<std::string>& env)
    : name_(name) {
  folder_ = dir_.path() + "/service folder";
  // Gives the destructor a folder for "/uninstall" even if Install is never called.
  install_folder_ = folder_;
  std::filesystem::create_directories(folder_);
  exe_ = folder_ + "/" + std::filesystem::path(program).filename().string();
  std::filesystem::copy_file(program, exe_);
  // The caller's entries follow this one, so a KORDA_WINPORT_ROOT among them is the one RootOf
  // takes.
  env_ = {"KORDA_WINPORT_ROOT=" + root_.path()};
  env_.insert(env_.end(), env.begin(), env.end());
}

// Runs before the members are destroyed, so the temporary folders still exist for the commands.
InstalledService::~InstalledService() { EndService(exe_, install_folder_, name_, env_); }

ProcessResult InstalledService::Install() { return Install(folder_); }

ProcessResult InstalledService::Install(const std::string& from) {
  // Noted before the command runs, so the end uses this folder even when the install fails.
  install_folder_ = from;
  return RunProgram(exe_, {"/install"}, from, kCommandLimit, env_);
}

ProcessResult InstalledService::Run(const std::vector<std::string>& args) {
  return RunProgram(exe_, args, folder_, kCommandLimit, env_);
}

ProcessResult InstalledService::Sc(const std::string& command) {
  const char* sc = std::getenv("KORDA_SC");
  return RunProgram(sc ? sc : "", {command, name_}, folder_, kCommandLimit, env_);
}

std::string ScState(const ProcessResult& sc) {
  size_t at = sc.out.find("  state       ");
  if (at == std::string::npos) return "no state: " + sc.out + sc.err;
  // The label is 14 characters long. Found at 20 with the line feed at 43, it leaves 43 - 20 - 14
  // = 9 characters, "4 RUNNING". Without a line feed the rest of the text is taken.
  return sc.out.substr(at + 14, sc.out.find('\n', at) - at - 14);
}

std::string InstalledService::State() { return ScState(Sc("query")); }

std::string InstalledService::Log() const { return ReadFile(root_.path() + "/scm/" + Lower(name_) + ".log"); }

std::vector<std::string> ErrorCodes(const std::string& console) {
  std::vector<std::string> codes;
  // Lower-casing keeps the length, so positions found in this copy hold for console too.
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
    // "Error code [-5]" has its number at 12; the sign moves end to 13 and the digit to 14, giving
    // "-5". A sign without digits, or no digits at all, gives "?".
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
  // all_of is true for an empty list, so a text without codes has to be ruled out first.
  return !codes.empty() && std::all_of(codes.begin(), codes.end(), [&](const std::string& c) { return c == code; });
}

}  // namespace korda::test
