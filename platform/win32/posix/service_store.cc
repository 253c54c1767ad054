/*
 * Keeps services on disk and runs their processes: the configuration sits in registry keys, while
 * status, history, output, environment and control socket are files in one folder, so separate
 * processes see the same services. Refresh compares the recorded process with /proc, turns a
 * vanished one into a stopped service, and then applies its failure actions or removes it if it
 * was marked for deletion. Failure actions may lead back to SpawnService with the environment
 * recorded at the last start. The functions take no store::Lock themselves, so callers must hold
 * it across reading, changing and writing a record.
 */
#include "platform/win32/posix/service_store.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <vector>

#include "platform/win32/posix/registry_store.h"
#include "platform/win32/posix/store.h"

extern char** environ;

namespace korda::win32::scm {
namespace {

// Creates the folder on each call, so the paths built from it can be opened without further
// preparation.
std::string ScmFolder() {
  std::string folder = store::Root() + "/scm";
  store::MakeDirs(folder);
  return folder;
}

std::string RecordPath(const std::string& name, const char* suffix) {
  return ScmFolder() + "/" + store::FileNameFor(name) + suffix;
}

}  // namespace

std::string ServiceKeyFolder(const std::string& name) {
  return regstore::KeyFolder("HKEY_LOCAL_MACHINE", "System\\CurrentControlSet\\Services\\" + name);
}

// The Type value alone makes a key a service. An empty name is refused first, as it would stand
// for the Services key itself.
bool ServiceExists(const std::string& name) {
  regstore::Value v;
  return !name.empty() && regstore::GetValue(ServiceKeyFolder(name), "Type", &v);
}

std::string HistoryPath(const std::string& name) { return RecordPath(name, ".history"); }
std::string LogPath(const std::string& name) { return RecordPath(name, ".log"); }
std::string ControlPath(const std::string& name) { return RecordPath(name, ".ctl"); }

// Without a record the default RunStatus is returned. Unknown keys are skipped and absent ones
// keep their defaults, so a record with more or fewer fields can still be read.
RunStatus ReadStatus(const std::string& name) {
  RunStatus st;
  std::string text;
  if (!store::ReadAll(RecordPath(name, ".status"), &text)) return st;
  std::istringstream in(text);
  std::string key;
  unsigned long long v;
  while (in >> key >> v) {
    SERVICE_STATUS& s = st.status;
    // Cut to a DWORD for the Windows fields; the process start time and the failure time are taken
    // from the full value.
    DWORD d = static_cast<DWORD>(v);
    if (key == "type")
      s.dwServiceType = d;
    else if (key == "state")
      s.dwCurrentState = d;
    else if (key == "controls")
      s.dwControlsAccepted = d;
    else if (key == "win32")
      s.dwWin32ExitCode = d;
    else if (key == "specific")
      s.dwServiceSpecificExitCode = d;
    else if (key == "checkpoint")
      s.dwCheckPoint = d;
    else if (key == "waithint")
      s.dwWaitHint = d;
    else if (key == "pid")
      st.pid = static_cast<pid_t>(v);
    else if (key == "pid_start")
      st.pid_start = v;
    else if (key == "connected")
      st.connected = v != 0;
    else if (key == "handler")
      st.handler = v != 0;
    else if (key == "dispatched")
      st.dispatched = v != 0;
    else if (key == "marked_for_delete")
      st.marked_for_delete = v != 0;
    else if (key == "failures")
      st.failures = d;
    else if (key == "last_failure_ms")
      st.last_failure_ms = static_cast<long long>(v);
  }
  return st;
}

// The keys must match those in ReadStatus. A field known to only one side would be lost the next
// time a record is read and written back.
bool WriteStatus(const std::string& name, const RunStatus& st) {
  const SERVICE_STATUS& s = st.status;
  std::ostringstream out;
  out << "type " << s.dwServiceType << "\nstate " << s.dwCurrentState << "\ncontrols " << s.dwControlsAccepted
      << "\nwin32 " << s.dwWin32ExitCode << "\nspecific " << s.dwServiceSpecificExitCode << "\ncheckpoint "
      << s.dwCheckPoint << "\nwaithint " << s.dwWaitHint << "\npid " << st.pid << "\npid_start "
      << st.pid_start << "\nconnected " << st.connected << "\nhandler " << st.handler
      << "\ndispatched " << st.dispatched << "\nmarked_for_delete " << st.marked_for_delete << "\nfailures " << st.failures
      << "\nlast_failure_ms " << st.last_failure_ms << "\n";
  return store::WriteAtomic(RecordPath(name, ".status"), out.str());
}

// Brings the record up to date before it is used and returns false when there is no such service,
// or no longer one. The status passed back may already be that of a restarted process.
bool Refresh(const std::string& name, RunStatus* st) {
  if (!ServiceExists(name)) return false;
  *st = ReadStatus(name);
  // A pid of 0 means that no process has been recorded yet, so nothing can have died. A different
  // start time means the pid now belongs to another process.
  if (st->status.dwCurrentState != SERVICE_STOPPED && st->pid != 0 &&
      ProcessStart(st->pid) != st->pid_start) {
    st->status.dwCurrentState = SERVICE_STOPPED;
    st->status.dwWin32ExitCode = ERROR_PROCESS_ABORTED;
    st->status.dwServiceSpecificExitCode = 0;
    st->status.dwControlsAccepted = 0;
    st->status.dwCheckPoint = 0;
    st->status.dwWaitHint = 0;
    st->connected = st->handler = false;
    // The stopped state is stored first; ApplyFailureActions may then replace it with
    // start-pending for a new process.
    WriteStatus(name, *st);
    AppendHistory(name, "exited", &st->status);
    // A service marked for deletion is not restarted, so that it is still stopped below and can be
    // removed.
    if (!st->marked_for_delete) ApplyFailureActions(name, st, true);
  }
  if (st->marked_for_delete && st->status.dwCurrentState == SERVICE_STOPPED) {
    RemoveService(name);
    return false;
  }
  return true;
}

// Counts the failure and picks the action for it. A service that stopped by itself (crashed is
// false) takes part only if FailureActionsOnNonCrashFailures is set.
void ApplyFailureActions(const std::string& name, RunStatus* st, bool crashed) {
  std::string folder = ServiceKeyFolder(name);
  if (!crashed && regstore::GetDword(folder, "FailureActionsOnNonCrashFailures", 0) == 0) return;
  regstore::Value v;
  if (!regstore::GetValue(folder, "FailureActions", &v)) return;
  // The text ChangeServiceConfig2A stored: reset=<s>, ..., actions=<type>/<delay>,...
  long long reset_s = 0;
  std::vector<std::pair<DWORD, DWORD>> actions;
  std::istringstream in(v.data);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("reset=", 0) == 0) reset_s = std::stoll(line.substr(6));
    if (line.rfind("actions=", 0) != 0) continue;
    std::istringstream list(line.substr(8));
    for (std::string item; std::getline(list, item, ',');) {
      size_t slash = item.find('/');
      if (slash == std::string::npos) continue;
      actions.emplace_back(static_cast<DWORD>(std::stoul(item.substr(0, slash))),
                           static_cast<DWORD>(std::stoul(item.substr(slash + 1))));
    }
  }
  if (actions.empty()) return;
  long long now = store::MonotonicMs();
  // With a reset period of 60, a failure 61 s after the last one counts as the first again. A
  // period of 0 never resets the count.
  if (st->failures > 0 && reset_s > 0 && now - st->last_failure_ms > reset_s * 1000) st->failures = 0;
  ++st->failures;
  st->last_failure_ms = now;
  // The last action repeats once the list is used up: with three actions, failure 1 takes index 0
  // and failure 5 takes min(5, 3) - 1 = 2. Both numbers are at least 1 here, so the subtraction
  // cannot wrap.
  size_t index = std::min<size_t>(st->failures, actions.size()) - 1;
  AppendHistory(
      name, "failure " + std::to_string(st->failures) + " action " + std::to_string(actions[index].first));
  WriteStatus(name, *st);
  // Restart is the one action carried out; the others end with the history line and the new count.
  if (actions[index].first != SC_ACTION_RESTART) return;
  pid_t pid = 0;
  // The delay is spent in the new process, so this call returns at once. Until it is over, the
  // recorded pid is that of the sleeping process and the service shows as start-pending.
  if (SpawnService(name, regstore::GetText(folder, "ImagePath"), RecordedEnvironment(name), &pid,
                   actions[index].second))
    return;
  st->status = SERVICE_STATUS{SERVICE_WIN32_OWN_PROCESS, SERVICE_START_PENDING, 0, 0, 0, 0, 2000};
  st->pid = pid;
  st->pid_start = ProcessStart(pid);
  if (st->pid_start == 0) st->pid_start = 1;  // ended already: the next Refresh notices it
  st->connected = st->handler = false;
  WriteStatus(name, *st);
  AppendHistory(name, "restart");
}

// Deleting the key ends the service for ServiceExists; the records follow. The log is kept.
void RemoveService(const std::string& name) {
  regstore::DeleteTree(ServiceKeyFolder(name));
  unlink(RecordPath(name, ".status").c_str());
  unlink(HistoryPath(name).c_str());
  unlink(ControlPath(name).c_str());
  unlink(RecordPath(name, ".env").c_str());
}

// A line reads like "123456 status state=4 checkpoint=0 waithint=0 win32=0 specific=0 controls=1";
// without a status it ends after the event.
void AppendHistory(const std::string& name, const std::string& event, const SERVICE_STATUS* s) {
  std::ostringstream line;
  line << store::MonotonicMs() << " " << event;
  if (s) {
    line << " state=" << s->dwCurrentState << " checkpoint=" << s->dwCheckPoint
         << " waithint=" << s->dwWaitHint << " win32=" << s->dwWin32ExitCode
         << " specific=" << s->dwServiceSpecificExitCode << " controls=" << s->dwControlsAccepted;
  }
  store::AppendLine(HistoryPath(name), line.str());
}

// Returns the start time in clock ticks since boot, which together with the pid identifies a
// process. 0 stands for one that is gone, and also for a zombie, which has ended but has not been
// reaped.
unsigned long long ProcessStart(pid_t pid) {
  if (pid <= 0) return 0;
  std::string stat;
  if (!store::ReadAll("/proc/" + std::to_string(pid) + "/stat", &stat)) return 0;
  // The program name stands in parentheses and may itself contain blanks or parentheses, so the
  // fields are counted from the last closing one.
  size_t paren = stat.rfind(')');
  if (paren == std::string::npos) return 0;
  std::istringstream in(stat.substr(paren + 2));
  std::string field;
  std::vector<std::string> fields;
  while (in >> field) fields.push_back(field);
  // fields[0] is the state (field 3); the start time is field 22.
  if (fields.size() < 20 || fields[0] == "Z" || fields[0] == "X") return 0;
  return std::stoull(fields[19]);
}

std::vector<std::string> CurrentEnvironment() {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.push_back(*e);
  return env;
}

void RecordEnvironment(const std::string& name, const std::vector<std::string>& env) {
  // One variable after the other, each ended by a zero byte (as
  // /proc/<pid>/environ): values may hold new lines.
  std::string text;
  for (const std::string& e : env) {
    text += e;
    text += '\0';
  }
  // A record that cannot be written must not leave an older start's behind.
  if (!store::WriteAtomic(RecordPath(name, ".env"), text)) unlink(RecordPath(name, ".env").c_str());
}

// Falls back to the current environment if no record can be read. Empty entries are skipped, and a
// last entry without its zero byte is still taken.
std::vector<std::string> RecordedEnvironment(const std::string& name) {
  std::string text;
  if (!store::ReadAll(RecordPath(name, ".env"), &text)) return CurrentEnvironment();
  std::vector<std::string> env;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\0', at);
    if (end == std::string::npos) end = text.size();
    if (end > at) env.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return env;
}

// Starts the program detached by forking twice: the middle process exits at once, so the caller
// never has to wait for the service itself. A pipe brings back the pid and, if execve fails, its
// errno. Returns 0 and sets the pid on success, otherwise an error code.
uint32_t SpawnService(const std::string& name, const std::string& image_path,
                      const std::vector<std::string>& environment, pid_t* pid, DWORD delay_ms) {
  // The image path is a command line: a quoted or a bare program path, then
  // arguments separated by blanks.
  std::vector<std::string> args;
  std::string rest = image_path;
  std::string program;
  // With "/opt/my app/svc" -x the quoted part is the program and -x its argument. Without the
  // quotes the program would end at the first blank, as /opt/my.
  if (!rest.empty() && rest[0] == '"') {
    size_t q = rest.find('"', 1);
    if (q == std::string::npos) return ERROR_FILE_NOT_FOUND;
    program = rest.substr(1, q - 1);
    rest = rest.substr(q + 1);
  } else {
    size_t sp = rest.find(' ');
    program = rest.substr(0, sp);
    rest = sp == std::string::npos ? "" : rest.substr(sp);
  }
  for (char& c : program)
    if (c == '\\') c = '/';
  args.push_back(program);
  std::istringstream more(rest);
  for (std::string a; more >> a;) args.push_back(a);
  // Tested before forking, so that the common mistakes give a precise error even for a delayed
  // start, where a later execve failure is not reported.
  if (access(program.c_str(), X_OK) != 0) return errno == EACCES ? ERROR_ACCESS_DENIED : ERROR_FILE_NOT_FOUND;

  // Everything the child needs is prepared before fork: after it only
  // async-signal-safe calls are made.
  std::vector<std::string> env;
  // Inherited copies are dropped, since a service may itself start another one and each variable
  // must appear once. The lengths 22 and 19 include the equals sign.
  for (const std::string& e : environment) {
    if (e.compare(0, 22, "KORDA_WINPORT_SERVICE=") != 0 && e.compare(0, 19, "KORDA_WINPORT_ROOT=") != 0)
      env.push_back(e);
  }
  env.push_back("KORDA_WINPORT_SERVICE=" + name);
  env.push_back("KORDA_WINPORT_ROOT=" + store::Root());
  std::vector<char*> envp, argv;
  // These pointers lead into the strings of env and args, which must not change from here on.
  for (auto& e : env) envp.push_back(&e[0]);
  envp.push_back(nullptr);
  for (auto& a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  std::string log = LogPath(name);

  int pipefd[2];
  // Close-on-exec is what signals success: a working execve closes the write end, and the parent
  // reads end of file instead of an errno.
  if (pipe2(pipefd, O_CLOEXEC) != 0) return ERROR_NOT_ENOUGH_MEMORY;
  pid_t child = fork();
  if (child < 0) {
    close(pipefd[0]);
    close(pipefd[1]);
    return ERROR_NOT_ENOUGH_MEMORY;
  }
  if (child == 0) {
    setsid();
    pid_t grandchild = fork();
    // Taken by the middle process, also when the second fork failed; the parent then receives -1
    // and rejects it.
    if (grandchild != 0) {
      (void)!write(pipefd[1], &grandchild, sizeof grandchild);
      _exit(0);
    }
    // An ignored signal stays ignored across execve, so the default is put back for the new
    // program.
    signal(SIGPIPE, SIG_DFL);
    (void)!chdir("/");
    int in = open("/dev/null", O_RDONLY);
    int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (in >= 0) dup2(in, 0);
    if (out >= 0) {
      dup2(out, 1);
      dup2(out, 2);
    }
    // Descriptors inherited from the caller are closed here; the pipe end is spared because it may
    // still have to carry an errno.
    for (int fd = 3; fd < 1024; ++fd)
      if (fd != pipefd[1]) close(fd);
    if (delay_ms > 0) {
      // The caller holds the store's lock until this end of the pipe
      // closes: let it go now rather than after the delay. A program that
      // then fails to start ends at once and is seen as a failed service.
      close(pipefd[1]);
      timespec ts{static_cast<time_t>(delay_ms / 1000), static_cast<long>(delay_ms % 1000) * 1000000L};
      // An interrupted sleep leaves the remaining time in ts, so the loop goes on with the rest.
      while (nanosleep(&ts, &ts) != 0) {
      }
    }
    execve(argv[0], argv.data(), envp.data());
    int err = errno;
    (void)!write(pipefd[1], &err, sizeof err);
    // Leaves without running exit handlers or flushing the stdio buffers copied from the caller.
    _exit(127);
  }
  // The parent's own copy must go first, or the read for an errno would never see end of file.
  close(pipefd[1]);
  waitpid(child, nullptr, 0);
  pid_t started = -1;
  int err = 0;
  ssize_t n = read(pipefd[0], &started, sizeof started);
  // Blocks until the write end closes. End of file gives m = 0, the good case; a full int is the
  // errno of a failed execve.
  ssize_t m = n == sizeof started ? read(pipefd[0], &err, sizeof err) : 0;
  close(pipefd[0]);
  if (n != sizeof started || started <= 0) return ERROR_NOT_ENOUGH_MEMORY;
  if (m == sizeof err) return err == EACCES ? ERROR_ACCESS_DENIED : ERROR_FILE_NOT_FOUND;
  *pid = started;
  return 0;
}

// A path too long for sun_path is reached through its open folder, as in /proc/self/fd/5/name.ctl.
// The caller gets that descriptor, or -1, and must close it only after bind or connect.
bool SocketAddress(const std::string& path, sockaddr_un* addr, int* dir_fd) {
  *dir_fd = -1;
  std::memset(addr, 0, sizeof *addr);
  addr->sun_family = AF_UNIX;
  std::string p = path;
  if (p.size() >= sizeof addr->sun_path) {
    size_t slash = p.rfind('/');
    *dir_fd = open(p.substr(0, slash).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (*dir_fd < 0) return false;
    p = "/proc/self/fd/" + std::to_string(*dir_fd) + p.substr(slash);
    if (p.size() >= sizeof addr->sun_path) return false;
  }
  // The length checks leave room for the terminating zero that is copied along.
  std::memcpy(addr->sun_path, p.c_str(), p.size() + 1);
  return true;
}

uint32_t SendControl(const std::string& name, DWORD control, SERVICE_STATUS* status) {
  sockaddr_un addr;
  int dir_fd;
  if (!SocketAddress(ControlPath(name), &addr, &dir_fd)) return ERROR_SERVICE_CANNOT_ACCEPT_CTRL;
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  bool connected = fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  if (dir_fd >= 0) close(dir_fd);
  if (!connected) {
    if (fd >= 0) close(fd);
    return ERROR_SERVICE_CANNOT_ACCEPT_CTRL;
  }
  // Stands unless a complete reply arrives, so a handler that takes too long and a connection that
  // breaks off both count as a timeout.
  uint32_t result = ERROR_SERVICE_REQUEST_TIMEOUT;
  DWORD reply[8];
  if (send(fd, &control, sizeof control, MSG_NOSIGNAL) == sizeof control) {
    // As the service manager does, wait up to 30 s for the handler.
    size_t got = 0;
    while (got < sizeof reply) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 30000) <= 0) break;
      ssize_t n = recv(fd, reinterpret_cast<char*>(reply) + got, sizeof reply - got, 0);
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    // A partial reply is discarded and the caller's status stays as it was.
    if (got == sizeof reply) {
      result = reply[0];
      std::memcpy(status, &reply[1], sizeof *status);
    }
  }
  close(fd);
  return result;
}

}  // namespace korda::win32::scm
