// Shared test support: fixture settings, temp folders, child processes.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

namespace korda::test {

// Reads $KORDA_FIXTURE_DIR/<name>.env (KEY=VALUE lines written by the fixture
// scripts). Empty when the fixture is not running.
std::map<std::string, std::string> FixtureEnv(const std::string& name);

// The throwaway PostgreSQL cluster, as a DSN-less ODBC connection string for
// the "PostgreSQL ANSI" driver. win1251 picks the WIN1251 database and sets
// the client encoding so that windows-1251 bytes pass unchanged.
struct PgSettings {
  std::string host, port, user, password, database, database1251;
};
PgSettings Postgres();
std::string PgOdbcConnectionString(bool win1251 = false);

struct FtpSettings {
  std::string host, port, user, password, root;
};
FtpSettings Ftp();

// A fresh folder under /tmp, removed with everything in it on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

void WriteFile(const std::string& path, const std::string& content);
std::string ReadFile(const std::string& path);
// How often `part` occurs in `text`, overlapping occurrences included.
size_t Count(const std::string& text, const std::string& part);

struct ProcessResult {
  int exit_status = -1;   // 0..255 when the program exited, -1 otherwise
  int signal = 0;         // the signal that ended it, if any
  bool timed_out = false; // killed after the time limit
  std::string out, err;
};

// Runs exe with args in cwd, stdin from /dev/null, with a time limit; the
// program is killed (with its process group) when it runs over.
ProcessResult RunProgram(const std::string& exe, const std::vector<std::string>& args,
                         const std::string& cwd, std::chrono::milliseconds limit,
                         const std::vector<std::string>& extra_env = {});

// A program left running in the background (a peer server); its stdout and
// stderr go to log_path. Killed with its process group on destruction.
class BackgroundProcess {
 public:
  BackgroundProcess(const std::string& exe, const std::vector<std::string>& args,
                    const std::string& cwd, const std::string& log_path,
                    const std::vector<std::string>& extra_env = {});
  ~BackgroundProcess();
  BackgroundProcess(const BackgroundProcess&) = delete;
  BackgroundProcess& operator=(const BackgroundProcess&) = delete;
  pid_t pid() const { return pid_; }
  bool Running();
  // Sends sig and waits up to limit for the exit; returns the exit status
  // (0..255), 128+signal when killed by one, or -1 on time-out.
  int Stop(int sig, std::chrono::milliseconds limit);

 private:
  pid_t pid_ = -1;
  int status_ = -1;
};

// A named pipe held open for writing and never written to: a program given
// it as standard input finds it open and silent, as a terminal nobody types
// at ("/bin/sh -c 'exec \"$0\" < \"$1\"' PROGRAM PIPE"). Closed on destruction.
class SilentPipe {
 public:
  SilentPipe();
  ~SilentPipe();
  SilentPipe(const SilentPipe&) = delete;
  SilentPipe& operator=(const SilentPipe&) = delete;
  const std::string& path() const { return path_; }

 private:
  TempDir dir_;
  std::string path_;
  int fd_ = -1;
};

// Polls cond every 20 ms until it holds or limit passes.
bool WaitFor(const std::function<bool()>& cond, std::chrono::milliseconds limit);

// A login role of the test's own with a schema of the same name in one
// database of the postgres fixture, so that test binaries running at once
// keep to names of their own: PostgreSQL's default search path ("$user")
// finds unqualified tables in the role's schema. Made as the postgres user
// through the fixture's trusted socket folder; the schema, everything in it
// and the role are dropped on destruction.
class PgRoleSchema {
 public:
  // prefix: letters, digits, "_"; the name adds the process id and a count.
  PgRoleSchema(const std::string& prefix, const std::string& database);
  ~PgRoleSchema();
  PgRoleSchema(const PgRoleSchema&) = delete;
  PgRoleSchema& operator=(const PgRoleSchema&) = delete;
  bool ok() const { return ok_; }
  const std::string& name() const { return name_; }  // role and schema
  const std::string& password() const { return password_; }
  // Runs sql as the postgres user in the database (psql, unaligned, tuples
  // only); the output, or "ERROR: ..." text with ok false.
  std::string Admin(const std::string& sql, bool* ok = nullptr) const;
  // Runs sql as the role, in its schema.
  std::string AsRole(const std::string& sql, bool* ok = nullptr) const;
  // Creates the product database's tables of tests/support/product_schema.sql
  // (GeoObjects, Layers, Icons, CurrentOperations, Cars) in the schema,
  // owned by the role; the psql error text when that fails, else "".
  std::string CreateProductSchema() const;

 private:
  std::string database_, name_, password_;
  bool ok_ = false;
};

// A TCP port on 127.0.0.1 that was free when asked. Another process may take
// it before the caller binds it: for a port that must stay closed use
// RefusingPort.
int FreePort();

// A TCP port on 127.0.0.1 that refuses every connect for as long as the
// object lives: it is held bound without a listener, so nobody else can
// take it in the meantime.
class RefusingPort {
 public:
  enum Hold {
    kExclusive,
    // Held with SO_REUSEADDR: the program under test, binding it the same
    // way, can take it over and listen; until then connects are refused.
    kForServerUnderTest,
  };
  explicit RefusingPort(Hold hold = kExclusive);
  ~RefusingPort();
  RefusingPort(const RefusingPort&) = delete;
  RefusingPort& operator=(const RefusingPort&) = delete;
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// A TCP relay on 127.0.0.1 to target_host:target_port, for a peer that
// stops answering while its connections stay open: every accepted
// connection gets its own connection to the target; while held, nothing
// is passed on in either direction (the bytes wait), after Release it
// flows again. Connects are accepted while held.
class TcpRelay {
 public:
  TcpRelay(const std::string& target_host, int target_port);
  ~TcpRelay();
  TcpRelay(const TcpRelay&) = delete;
  TcpRelay& operator=(const TcpRelay&) = delete;
  int port() const { return port_; }
  void Hold();
  void Release();
  // Connections accepted so far.
  int accepted() const;

 private:
  void Run();
  struct State;
  std::unique_ptr<State> state_;
  int port_ = 0;
};

}  // namespace korda::test
