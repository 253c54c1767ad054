/*
 * Gives tests the outside world they need: fixture settings from .env files, scratch files, child
 * processes, PostgreSQL roles and loopback ports. Child processes start in Spawn, which makes each
 * the leader of its own process group, so that RunProgram and BackgroundProcess can kill a program
 * with its descendants by signalling the negated pid. PgRoleSchema joins two of these parts: it
 * takes its connection settings from FixtureEnv and runs psql through RunProgram. TcpRelay alone
 * has a thread, steered through atomic flags and a wake pipe.
 */
#include "testsupport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <atomic>
#include <mutex>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace korda::test {

std::map<std::string, std::string> FixtureEnv(const std::string& name) {
  std::map<std::string, std::string> out;
  const char* dir = std::getenv("KORDA_FIXTURE_DIR");
  if (!dir) return out;
  std::ifstream in(std::string(dir) + "/" + name + ".env");
  std::string line;
  while (std::getline(in, line)) {
    // Splits at the first '=' only, so "KEY=a=b" gives the value "a=b". Lines without '=' are
    // skipped, and a repeated key keeps its last value.
    auto eq = line.find('=');
    if (eq != std::string::npos) out[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return out;
}

PgSettings Postgres() {
  auto e = FixtureEnv("pg");
  if (e.empty()) throw std::runtime_error("postgres fixture is not running (no pg.env)");
  // Positional: the order must match the fields of PgSettings. A key absent from the file becomes
  // an empty string; only an empty map throws.
  return {e["KORDA_PG_HOST"], e["KORDA_PG_PORT"], e["KORDA_PG_USER"], e["KORDA_PG_PASSWORD"],
          e["KORDA_PG_DATABASE"], e["KORDA_PG_DATABASE_1251"]};
}

std::string PgOdbcConnectionString(bool win1251) {
  PgSettings pg = Postgres();
  std::string s = "DRIVER={PostgreSQL ANSI};SERVER=" + pg.host + ";PORT=" + pg.port +
                  ";DATABASE=" + (win1251 ? pg.database1251 : pg.database) + ";UID=" + pg.user +
                  ";PWD=" + pg.password + ";";
  if (win1251) s += "ConnSettings={SET client_encoding TO 'WIN1251'};";
  return s;
}

FtpSettings Ftp() {
  auto e = FixtureEnv("ftp");
  if (e.empty()) throw std::runtime_error("ftp fixture is not running (no ftp.env)");
  return {e["KORDA_FTP_HOST"], e["KORDA_FTP_PORT"], e["KORDA_FTP_USER"], e["KORDA_FTP_PASSWORD"],
          e["KORDA_FTP_ROOT"]};
}

TempDir::TempDir() {
  // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not a
  // pointer to a literal.
  char tmpl[] = "/tmp/korda-test.XXXXXX";
  if (!mkdtemp(tmpl)) throw std::runtime_error(std::string("mkdtemp: ") + std::strerror(errno));
  path_ = tmpl;
}

TempDir::~TempDir() {
  // With an error_code remove_all reports failure instead of throwing, which a destructor must not
  // do.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

// Relies on dir_ being declared before path_: the folder exists when File runs, and it is removed
// only after the destructor body has closed the pipe.
SilentPipe::SilentPipe() : path_(dir_.File("stdin")) {
  if (mkfifo(path_.c_str(), 0600) != 0) throw std::runtime_error(std::string("mkfifo: ") + std::strerror(errno));
  // Read and write: the open does not wait for a reader, and the pipe never
  // reaches its end while this object lives.
  fd_ = open(path_.c_str(), O_RDWR | O_CLOEXEC);
  if (fd_ < 0) throw std::runtime_error(std::string("open ") + path_ + ": " + std::strerror(errno));
}

SilentPipe::~SilentPipe() {
  if (fd_ >= 0) close(fd_);
}

void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("cannot write " + path);
  out << content;
}

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  // Advancing by one, not by the length of part, is what finds overlaps: "aa" in "aaa" matches at
  // 0 and 1, giving 2.
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// A file that cannot be opened reads as "" and does not throw; CreateProductSchema depends on that
// to report a missing schema file.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

namespace {

// The returned pointers point into store, which must outlive them unchanged. They are collected
// only once store is complete, because growing or erasing moves the strings.
std::vector<char*> BuildEnv(const std::vector<std::string>& extra, std::vector<std::string>& store) {
  store.clear();
  for (char** e = environ; *e; ++e) store.emplace_back(*e);
  for (const auto& kv : extra) {
    // Entries must be KEY=VALUE. The key keeps its '=' so that replacing "PATH=" leaves "PATHEXT="
    // alone.
    auto key = kv.substr(0, kv.find('=') + 1);
    for (auto it = store.begin(); it != store.end();) {
      if (it->compare(0, key.size(), key) == 0) it = store.erase(it); else ++it;
    }
    store.push_back(kv);
  }
  std::vector<char*> envp;
  for (auto& s : store) envp.push_back(s.data());
  envp.push_back(nullptr);
  return envp;
}

std::vector<char*> BuildArgv(const std::string& exe, const std::vector<std::string>& args,
                             std::vector<std::string>& store) {
  store.assign(1, exe);
  store.insert(store.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& s : store) argv.push_back(s.data());
  argv.push_back(nullptr);
  return argv;
}

// Forks a child in its own process group with stdin from /dev/null and the
// given descriptors for stdout and stderr.
pid_t Spawn(const std::string& exe, const std::vector<std::string>& args, const std::string& cwd,
            const std::vector<std::string>& extra_env, int out_fd, int err_fd) {
  // Built before fork: the test may have other threads, such as a TcpRelay's, and the child of a
  // threaded process may only make async-signal-safe calls until execve, which excludes
  // allocating.
  std::vector<std::string> argv_store, env_store;
  auto argv = BuildArgv(exe, args, argv_store);
  auto envp = BuildEnv(extra_env, env_store);
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
  if (pid == 0) {
    setpgid(0, 0);
    int devnull = open("/dev/null", O_RDONLY);
    // dup2 leaves close-on-exec off in the copies, so 0 to 2 survive execve while the caller's
    // O_CLOEXEC originals close.
    dup2(devnull, 0);
    dup2(out_fd, 1);
    dup2(err_fd, 2);
    // As in a shell, 126 and 127 tell the caller that the set-up or the exec failed. _exit leaves
    // the parent's exit handlers and buffered output, copied by fork, untouched.
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
    // An ignored signal stays ignored across execve, so the default is restored in case the test
    // process ignores SIGPIPE.
    signal(SIGPIPE, SIG_DFL);
    execve(exe.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  // Set on both sides of the fork, so the group exists whichever process runs first and a
  // kill(-pid) straight after finds it. Failure here once the child has exec'd does no harm.
  setpgid(pid, pid);
  return pid;
}

// Exit code 3 returns 3 and leaves sig alone; death by signal 9 returns -1 with sig set to 9.
int DecodeStatus(int status, int& sig) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) sig = WTERMSIG(status);
  return -1;
}

}  // namespace

ProcessResult RunProgram(const std::string& exe, const std::vector<std::string>& args,
                         const std::string& cwd, std::chrono::milliseconds limit,
                         const std::vector<std::string>& extra_env) {
  int out_pipe[2], err_pipe[2];
  if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe failed");
  pid_t pid = Spawn(exe, args, cwd, extra_env, out_pipe[1], err_pipe[1]);
  // While the parent held a write end, read would never report the end of the output.
  close(out_pipe[1]);
  close(err_pipe[1]);

  ProcessResult r;
  auto deadline = std::chrono::steady_clock::now() + limit;
  // Both pipes are drained together; reading one to its end first could leave the program blocked
  // on the other once that is full.
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&r.out, &r.err};
  int open_fds = 2;
  while (open_fds > 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // The cast drops fractions, so 0.4 ms left counts as 0 and times out. It also keeps a negative
    // value from poll, which would wait without limit.
    if (left.count() <= 0) {
      r.timed_out = true;
      kill(-pid, SIGKILL);
      break;
    }
    int n = poll(fds, 2, static_cast<int>(left.count()));
    if (n < 0 && errno == EINTR) continue;
    for (int i = 0; i < 2; ++i) {
      // A closed write end can show as POLLHUP without POLLIN; the read below then returns 0 and
      // retires the descriptor.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buf[4096];
      ssize_t got = read(fds[i].fd, buf, sizeof buf);
      if (got > 0) {
        sinks[i]->append(buf, static_cast<size_t>(got));
      } else {
        close(fds[i].fd);
        // poll skips negative descriptors, so the other pipe can go on alone.
        fds[i].fd = -1;
        --open_fds;
      }
    }
  }
  for (auto& f : fds) if (f.fd >= 0) close(f.fd);
  int status = 0;
  // Output closed: the program has exited or is about to; still bound the wait.
  while (true) {
    pid_t w = waitpid(pid, &status, WNOHANG);
    if (w == pid) break;
    if (std::chrono::steady_clock::now() > deadline) {
      r.timed_out = true;
      kill(-pid, SIGKILL);
      waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  r.exit_status = DecodeStatus(status, r.signal);
  kill(-pid, SIGKILL);  // leftovers of the program's group
  return r;
}

BackgroundProcess::BackgroundProcess(const std::string& exe, const std::vector<std::string>& args,
                                     const std::string& cwd, const std::string& log_path,
                                     const std::vector<std::string>& extra_env) {
  int log = open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (log < 0) throw std::runtime_error("cannot open log " + log_path);
  // Both streams share one open file and so one offset: they interleave and do not overwrite each
  // other. A program that cannot be started does not throw here; it shows up as exit status 127.
  pid_ = Spawn(exe, args, cwd, extra_env, log, log);
  close(log);
}

BackgroundProcess::~BackgroundProcess() {
  if (pid_ > 0 && status_ < 0) Stop(SIGKILL, std::chrono::milliseconds(5000));
}

// Also reaps the program. status_ stays -1 until then and is never negative afterwards, which
// marks it as done: exit code 0 is stored as 0, death by SIGTERM (15) as 143.
bool BackgroundProcess::Running() {
  if (status_ >= 0) return false;
  int st = 0;
  if (waitpid(pid_, &st, WNOHANG) == pid_) {
    int sig = 0;
    int code = DecodeStatus(st, sig);
    status_ = code >= 0 ? code : 128 + sig;
    return false;
  }
  return true;
}

int BackgroundProcess::Stop(int sig, std::chrono::milliseconds limit) {
  if (!Running()) return status_;
  // sig goes to the program alone; the rest of its group gets SIGKILL once the program has ended
  // or the limit has passed.
  kill(pid_, sig);
  if (!WaitFor([this] { return !Running(); }, limit)) {
    kill(-pid_, SIGKILL);
    int st = 0;
    waitpid(pid_, &st, 0);
    // This call returns -1 for the time-out, but later calls find 137 (128 + 9) stored.
    status_ = 128 + SIGKILL;
    return -1;
  }
  kill(-pid_, SIGKILL);
  return status_;
}

bool WaitFor(const std::function<bool()>& cond, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    // Tested before the deadline, so cond runs at least once even with a zero limit, and once more
    // after the last sleep.
    if (cond()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

int FreePort() {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // sin_port is still 0, which lets the kernel pick a free port; getsockname then tells which.
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  close(s);
  return ntohs(a.sin_port);
}

RefusingPort::RefusingPort(Hold hold) {
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
  if (hold == kForServerUnderTest) {
    // Linux lets a second socket bind the same address and port only if both set this option and
    // neither is listening.
    int one = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  }
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    // Saved first because close may change errno.
    int error = errno;
    close(fd_);
    throw std::runtime_error(std::string("bind: ") + std::strerror(error));
  }
  port_ = ntohs(a.sin_port);
}

RefusingPort::~RefusingPort() { close(fd_); }

PgRoleSchema::PgRoleSchema(const std::string& prefix, const std::string& database) : database_(database) {
  static int count = 0;
  // The process id separates test binaries running at once, the count separates objects within
  // one: prefix "geo" in process 4711 gives geo_4711_1, then geo_4711_2.
  name_ = prefix + "_" + std::to_string(getpid()) + "_" + std::to_string(++count);
  password_ = "pw" + std::to_string(getpid()) + "x" + std::to_string(count);
  bool made = false;
  // psql sends a -c string as one request, which the server runs as one transaction, so a failing
  // CREATE SCHEMA leaves no role behind. Failure does not throw; callers have to look at ok().
  Admin("CREATE ROLE " + name_ + " LOGIN PASSWORD '" + password_ + "'; CREATE SCHEMA " + name_ + " AUTHORIZATION " +
            name_ + ";",
        &made);
  ok_ = made;
}

PgRoleSchema::~PgRoleSchema() {
  // The schema goes first, since PostgreSQL refuses to drop a role that still owns objects.
  Admin("DROP SCHEMA IF EXISTS " + name_ + " CASCADE; DROP ROLE IF EXISTS " + name_ + ";");
}

std::string PgRoleSchema::Admin(const std::string& sql, bool* ok) const {
  auto e = FixtureEnv("pg");
  // Given a folder, -h selects the Unix socket in it. -q drops command tags such as SET, so
  // AsRole's output is not mixed with those of its own prefix.
  std::vector<std::string> args = {"-h", e["KORDA_PG_SOCKET_DIR"], "-p", e["KORDA_PG_PORT"], "-U", "postgres",
                                   "-d", database_, "-v", "ON_ERROR_STOP=1", "-q", "-At", "-c", sql};
  std::string psql = "/usr/lib/postgresql/15/bin/psql";
  std::string exe = psql;
  if (getuid() == 0) {
    // runuser becomes the program, so psql's path moves into the arguments, after the "--" that
    // ends runuser's own options.
    args.insert(args.begin(), {"-u", "postgres", "--", psql});
    exe = "/usr/sbin/runuser";
  }
  ProcessResult result = RunProgram(exe, args, "/", std::chrono::seconds(120));
  if (ok) *ok = result.exit_status == 0;
  return result.exit_status == 0 ? result.out : result.err;
}

// SET ROLE makes new objects belong to the role. Each call is a new psql session, so settings made
// in one do not carry over to the next.
std::string PgRoleSchema::AsRole(const std::string& sql, bool* ok) const {
  return Admin("SET ROLE " + name_ + "; SET search_path TO " + name_ + "; " + sql, ok);
}

std::string PgRoleSchema::CreateProductSchema() const {
  const char* source = std::getenv("KORDA_SOURCE_DIR");
  std::string sql = ReadFile(std::string(source ? source : ".") + "/tests/support/product_schema.sql");
  if (sql.empty()) return "tests/support/product_schema.sql not found (KORDA_SOURCE_DIR)";
  bool made = false;
  std::string out = AsRole(sql, &made);
  // "" means success, so a failure without any text still needs some words.
  return made ? std::string() : (out.empty() ? "psql failed" : out);
}

// Shared by the owner and the relay thread. The plain fields are filled before the thread starts;
// what changes while it runs is atomic.
struct TcpRelay::State {
  std::string host;
  int target_port = 0;
  int listener = -1;
  int wake[2] = {-1, -1};
  std::atomic<bool> held{false};
  std::atomic<bool> stop{false};
  std::atomic<int> accepted{0};
  std::thread thread;
};

TcpRelay::TcpRelay(const std::string& target_host, int target_port) : state_(std::make_unique<State>()) {
  state_->host = target_host;
  state_->target_port = target_port;
  state_->listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (state_->listener < 0 || bind(state_->listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      listen(state_->listener, 64) != 0 ||
      getsockname(state_->listener, reinterpret_cast<sockaddr*>(&a), &len) != 0 ||
      pipe2(state_->wake, O_CLOEXEC | O_NONBLOCK) != 0) {
    throw std::runtime_error(std::string("relay: ") + std::strerror(errno));
  }
  port_ = ntohs(a.sin_port);
  // Started last, as Run reads the listener, wake pipe and target without a lock.
  state_->thread = std::thread([this] { Run(); });
}

TcpRelay::~TcpRelay() {
  // stop is set before Release writes its wake byte, so the thread sees it at once and not after
  // poll's 1000 ms. The descriptors are closed only after the join, when Run no longer uses them.
  state_->stop = true;
  Release();
  state_->thread.join();
  close(state_->listener);
  close(state_->wake[0]);
  close(state_->wake[1]);
}

void TcpRelay::Hold() {
  // Flag first, then the byte, so the woken thread reads the new value. A failed write to a full
  // pipe can be ignored: the bytes already there wake it too.
  state_->held = true;
  (void)!write(state_->wake[1], "h", 1);
}

void TcpRelay::Release() {
  state_->held = false;
  (void)!write(state_->wake[1], "r", 1);
}

int TcpRelay::accepted() const { return state_->accepted; }

void TcpRelay::Run() {
  struct Pair {
    int fd[2];  // accepted side, target side
  };
  std::vector<Pair> pairs;
  auto close_pair = [](Pair& p) {
    close(p.fd[0]);
    close(p.fd[1]);
    p.fd[0] = p.fd[1] = -1;
  };
  while (!state_->stop) {
    std::vector<pollfd> fds = {{state_->listener, POLLIN, 0}, {state_->wake[0], POLLIN, 0}};
    const bool held = state_->held;
    // While held, the pairs are left out of poll: their bytes stay in the socket buffers, and
    // readable sockets do not make the loop spin.
    if (!held) {
      for (const Pair& p : pairs) {
        fds.push_back({p.fd[0], POLLIN, 0});
        fds.push_back({p.fd[1], POLLIN, 0});
      }
    }
    if (poll(fds.data(), fds.size(), 1000) < 0 && errno != EINTR) break;
    if (fds[1].revents) {
      char drained[64];
      // The read end is non-blocking, so this stops when the pipe is empty; several wake-ups
      // collapse into one.
      while (read(state_->wake[0], drained, sizeof drained) > 0) {
      }
    }
    if (fds[0].revents & POLLIN) {
      int in = accept4(state_->listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (in >= 0) {
        // Counted before the target is tried, so connections dropped because the target is
        // unreachable are included.
        ++state_->accepted;
        int out = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(state_->target_port));
        inet_pton(AF_INET, state_->host.c_str(), &a.sin_addr);
        if (out >= 0 && connect(out, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
          pairs.push_back({{in, out}});
        } else {
          if (out >= 0) close(out);
          close(in);
        }
      }
    }
    if (held) continue;
    for (size_t i = 2; i < fds.size(); ++i) {
      if (!fds[i].revents) continue;
      // Slots 0 and 1 are the listener and the wake pipe, then two per pair. Slot 5 gives pair (5
      // - 2) / 2 = 1 and side 3 % 2 = 1, so bytes go from its target to its accepted side.
      Pair& p = pairs[(i - 2) / 2];
      // The pair's other side may have closed it earlier in this pass.
      if (p.fd[0] < 0) continue;
      const int from = (i - 2) % 2, to = 1 - from;
      char buffer[16384];
      ssize_t n = read(p.fd[from], buffer, sizeof buffer);
      bool ok = n > 0;
      // write may take only part of the buffer; the loop goes on from done until all n bytes are
      // passed.
      for (ssize_t done = 0; ok && done < n;) {
        ssize_t w = write(p.fd[to], buffer + done, static_cast<size_t>(n - done));
        if (w <= 0) ok = false;
        done += w;
      }
      if (!ok) close_pair(p);
    }
    // Closed pairs are removed only after the pass, because removing one earlier would shift the
    // indexes worked out from fds.
    std::vector<Pair> open;
    for (const Pair& p : pairs)
      if (p.fd[0] >= 0) open.push_back(p);
    pairs.swap(open);
  }
  for (Pair& p : pairs) close_pair(p);
}

}  // namespace korda::test
