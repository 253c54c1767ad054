#include "frame/odbc_connection.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "frame/failure_notice.h"
#include "frame/secret_text.h"
#include "platform/win32/portable.h"

namespace {

void DefaultPrinter(bool header, const char* line) {
  std::FILE* out = header ? stderr : stdout;
  std::fputs(line, out);
  std::fflush(out);
}

std::atomic<OdbcDiagnosticsPrinter> diagnostics_printer{DefaultPrinter};
std::atomic<int> query_timeout{60};

// The sockets each open connection's driver made, which one thread of the
// process checks twice a second; never destroyed, so the thread may outlive
// main. A connection's sockets are those to the database's address and port
// that appeared during its connect: connects never wait for one another,
// so two side by side may both see each other's socket. Such a socket is
// told apart where one of the two has no other; otherwise the longer of
// their time-outs holds for it, so that none is broken early.
struct Watchdog {
  std::mutex lock;  // guards watched and running
  struct Watched {
    const OdbcConnection* owner;
    std::vector<korda::TcpWatch> sockets;  // new during its connect
    long timeout_ms;                       // the connection's, from its connect
  };
  std::vector<Watched> watched;
  bool running = false;
};

Watchdog& TheWatchdog() {
  static Watchdog* watchdog = new Watchdog;
  return *watchdog;
}

bool Holds(const std::vector<korda::TcpWatch>& sockets, const korda::TcpWatch& socket) {
  for (const korda::TcpWatch& s : sockets)
    if (korda::SameTcpConnection(s, socket)) return true;
  return false;
}

// Each watched socket with the time-out that holds for it.
std::vector<std::pair<korda::TcpWatch, long>> Assigned(std::vector<Watchdog::Watched> entries) {
  // A connection left with one socket owns it: no other connection does.
  for (bool changed = true; changed;) {
    changed = false;
    for (const Watchdog::Watched& sure : entries) {
      if (sure.sockets.size() != 1) continue;
      for (Watchdog::Watched& other : entries) {
        if (&other == &sure) continue;
        for (size_t i = 0; i < other.sockets.size(); ++i) {
          if (!korda::SameTcpConnection(other.sockets[i], sure.sockets[0])) continue;
          other.sockets.erase(other.sockets.begin() + static_cast<long>(i));
          changed = true;
          break;
        }
      }
    }
  }
  std::vector<std::pair<korda::TcpWatch, long>> assigned;
  for (const Watchdog::Watched& entry : entries) {
    for (const korda::TcpWatch& socket : entry.sockets) {
      bool seen = false;
      for (auto& a : assigned) {
        if (!korda::SameTcpConnection(a.first, socket)) continue;
        a.second = std::max(a.second, entry.timeout_ms);
        seen = true;
      }
      if (!seen) assigned.emplace_back(socket, entry.timeout_ms);
    }
  }
  return assigned;
}

void WatchLoop() {
  Watchdog& dog = TheWatchdog();
  for (;;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    std::vector<Watchdog::Watched> entries;
    {
      std::lock_guard<std::mutex> guard(dog.lock);
      entries = dog.watched;
    }
    // A socket counts as stuck only while a thread waits on it for an answer
    // that has not come for the time-out (korda::TcpAnswerOverdue).
    for (const auto& socket : Assigned(std::move(entries)))
      if (korda::TcpAnswerOverdue(socket.first, socket.second)) korda::BreakTcpConnection(socket.first);
  }
}

void Watch(const OdbcConnection* owner, const std::vector<korda::TcpWatch>& before,
           const std::vector<korda::TcpWatch>& after, int timeout) {
  Watchdog::Watched entry{owner, {}, timeout * 1000L};
  for (const korda::TcpWatch& socket : after)
    if (!Holds(before, socket)) entry.sockets.push_back(socket);
  Watchdog& dog = TheWatchdog();
  std::lock_guard<std::mutex> guard(dog.lock);
  if (!entry.sockets.empty()) dog.watched.push_back(entry);
  if (!dog.running) {
    // Once, at the first connect: what the watchdog cannot see here.
    std::string limits = korda::TcpWatchLimits();
    if (!limits.empty()) {
      std::fputs(limits.c_str(), stderr);
      std::fflush(stderr);
    }
    std::thread(WatchLoop).detach();
    dog.running = true;
  }
}

void Unwatch(const OdbcConnection* owner) {
  Watchdog& dog = TheWatchdog();
  std::lock_guard<std::mutex> guard(dog.lock);
  std::vector<Watchdog::Watched> kept;
  for (const Watchdog::Watched& entry : dog.watched)
    if (entry.owner != owner) kept.push_back(entry);
  dog.watched.swap(kept);
}

// A value that plain "key=value;" formatting cannot carry: a ';' would end
// it early and start another attribute, a leading '{' opens a braced value.
bool Unwritable(const char* value) { return std::strchr(value, ';') != nullptr || value[0] == '{'; }

// The value of the connection string's "Pwd=" attribute, any case.
std::string PasswordOf(const char* connection) {
  std::string text = connection ? connection : "";
  std::string lower = text;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (size_t at = lower.find("pwd="); at != std::string::npos; at = lower.find("pwd=", at + 1)) {
    if (at != 0 && lower[at - 1] != ';') continue;
    size_t end = text.find(';', at + 4);
    return text.substr(at + 4, end == std::string::npos ? std::string::npos : end - at - 4);
  }
  return "";
}

// Control characters as blanks: a driver may echo the password so.
std::string Blanked(const std::string& text) {
  std::string out = text;
  for (char& c : out) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 32 || u == 127) c = ' ';
  }
  return out;
}

const char kWithheld[] = "(the message is withheld: it holds the password)";

// Which of a handle's messages, in record order, are withheld: each that
// holds the password in any case (HoldsSecret: windows-1251 or UTF-8
// letters, whatever the locale), and each that a password running on from
// one record into the next touches (a driver may hand a long message out in
// pieces, a record each).
std::vector<bool> WithheldMessages(const std::vector<std::string>& messages, const std::string& password) {
  std::vector<bool> withheld(messages.size(), false);
  std::string secret = Blanked(password);
  while (!secret.empty() && secret.back() == ' ') secret.pop_back();
  if (secret.empty()) return withheld;
  std::string joined;
  std::vector<size_t> ends;
  for (const std::string& message : messages) {
    joined += Blanked(message);
    ends.push_back(joined.size());
  }
  for (const auto& place : SecretPlaces(joined, secret)) {
    size_t begin = 0;
    for (size_t i = 0; i < messages.size(); ++i) {
      if (place.first < ends[i] && place.second > begin) withheld[i] = true;
      begin = ends[i];
    }
  }
  return withheld;
}

bool HoldsPassword(const std::string& message, const std::string& password) {
  return WithheldMessages({message}, password)[0];
}

// "SQLSTATE <state>: <message>" of the first diagnostic record of a
// connection handle, on one line, without a message holding the password.
std::string ConnectDiagnostics(SQLHDBC dbc, const std::string& password) {
  SQLCHAR state[6] = {0};
  SQLINTEGER native = 0;
  SQLCHAR message[512] = {0};
  SQLSMALLINT length = 0;
  if (!dbc ||
      !SqlSucceeded(SQLGetDiagRec(SQL_HANDLE_DBC, dbc, 1, state, &native, message, sizeof message, &length)))
    return "the driver gave no reason";
  std::string text;
  for (const SQLCHAR* p = message; *p; ++p) {
    const bool blank = *p < 32 || *p == ' ';
    if (blank && (text.empty() || text.back() == ' ')) continue;
    text += blank ? ' ' : static_cast<char>(*p);
  }
  while (!text.empty() && text.back() == ' ') text.pop_back();
  if (HoldsPassword(text, password) || HoldsPassword(reinterpret_cast<char*>(message), password))
    text = kWithheld;
  return std::string("SQLSTATE ") + reinterpret_cast<char*>(state) + ": " + text;
}

}  // namespace

OdbcConnection::OdbcConnection()
    : connected(0),
      env(SQL_NULL_HENV),
      dbc(SQL_NULL_HDBC),
      lastRc(0),
      completedLen(0),
      stmt(SQL_NULL_HSTMT),
      watch_port_(0) {
  connStr[0] = '\0';
  completed[0] = '\0';
  failedState[0] = '\0';
  failedText[0] = '\0';
}

OdbcConnection::~OdbcConnection() { Disconnect(); }

int OdbcConnection::Connect(const char* server, const char* database, const char* user, const char* password,
                            uint16_t port, int kind) {
  connect_failure_ = "a setting of the database is missing";
  if (!server) return -1;
  if (!database) return -2;
  if (!user) return -3;
  if (!password) return -4;
  connStr[0] = '\0';
  connected = 0;
  watch_port_ = port;
  watch_host_ = server;
  bool writable = !Unwritable(server) && !Unwritable(database) && !Unwritable(user) && !Unwritable(password);
  int n = -1;
  if (writable) {
    switch (kind) {
      case kOdbcSqlServer:
        n = std::snprintf(connStr, sizeof connStr, "DRIVER={SQL Server};Server=%s,%d;DATABASE=%s;UID=%s;Pwd=%s",
                          server, port, database, user, password);
        break;
      case kOdbcPostgres:
        n = std::snprintf(connStr, sizeof connStr,
                          "DRIVER={PostgreSQL ANSI};Server=%s;Port=%d;DATABASE=%s;UID=%s;Pwd=%s", server, port,
                          database, user, password);
        break;
      case kOdbcFirebird:
        n = std::snprintf(connStr, sizeof connStr,
                          "DRIVER={FireBird/InterBase(r) driver};DBNAME=%s:%s;UID=%s;Pwd=%s;Port=%d", server,
                          database, user, password, port);
        break;
      default:
        break;
    }
  }
  // A string cut at the field's end would connect somewhere else or with a
  // wrong password: leave it empty so that the connect fails.
  if (n < 0 || static_cast<size_t>(n) >= sizeof connStr) connStr[0] = '\0';
  int result = DriverConnect(connStr);
  if (result != 0 && connStr[0] == '\0') {
    if (!writable) {
      connect_failure_ = "a setting holds ';' or begins with '{'";
    } else if (n < 0) {
      connect_failure_ = "no driver for database kind " + std::to_string(kind);
    } else {
      connect_failure_ = "the settings do not fit the connection string";
    }
  }
  return result;
}

int OdbcConnection::DriverConnect(const char* connection) {
  try {
    // Connecting again must not leak the handles of an earlier attempt.
    if (env || dbc || stmt) Disconnect();
    password_ = PasswordOf(connection);
    connect_failure_ = "no connection string";
    if (!connection || !*connection) return -1;
    connect_failure_ = "the ODBC driver manager gave no handle";
    lastRc = SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
    if (!Succeeded(lastRc)) return -1;
    lastRc = SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    if (!Succeeded(lastRc)) return -1;
    lastRc = SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
    if (!Succeeded(lastRc)) return -1;
    SQLSetConnectAttr(dbc, SQL_LOGIN_TIMEOUT, reinterpret_cast<SQLPOINTER>(static_cast<intptr_t>(15)), 0);
    const int timeout = query_timeout.load();
    const bool watch = timeout > 0 && watch_port_ > 0;
    std::vector<korda::TcpWatch> before;
    if (watch) before = korda::TcpConnectionsTo("", watch_port_);
    lastRc = SQLDriverConnect(dbc, GetDesktopWindow(), reinterpret_cast<SQLCHAR*>(const_cast<char*>(connection)),
                              SQL_NTS, completed, 255, &completedLen, SQL_DRIVER_NOPROMPT);
    if (!Succeeded(lastRc)) {
      connect_failure_ = ConnectDiagnostics(dbc, password_);
      return -1;
    }
    connect_failure_.clear();
    if (watch) Watch(this, before, korda::TcpConnectionsTo(watch_host_, watch_port_), timeout);
    lastRc = SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt);
    if (stmt) {
      SQLSetStmtAttr(stmt, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(static_cast<intptr_t>(timeout)), 0);
    }
    connected = 1;
    return 0;
  } catch (...) {
    connect_failure_ = "an exception in the connect";
    return -1000;
  }
}

int OdbcConnection::Disconnect() {
  try {
    Unwatch(this);
    if (stmt) {
      if (SQLFreeHandle(SQL_HANDLE_STMT, stmt) == SQL_SUCCESS) stmt = SQL_NULL_HSTMT;
    }
    if (dbc) {
      SQLDisconnect(dbc);
      if (SQLFreeHandle(SQL_HANDLE_DBC, dbc) == SQL_SUCCESS) dbc = SQL_NULL_HDBC;
    }
    if (env) {
      if (SQLFreeHandle(SQL_HANDLE_ENV, env) == SQL_SUCCESS) env = SQL_NULL_HENV;
    }
    connected = 0;
    return 0;
  } catch (...) {
    std::printf("catching in disconnect ...\r\n");
    return -3;
  }
}

int OdbcConnection::Reconnect() {
  Disconnect();
  return DriverConnect(connStr);
}

bool OdbcConnection::Execute(const char* text) {
  if (!text || !stmt) return false;
  return Succeeded(SQLExecDirect(stmt, reinterpret_cast<SQLCHAR*>(const_cast<char*>(text)), SQL_NTS));
}

bool OdbcConnection::Succeeded(SQLRETURN rc) const { return SqlSucceeded(rc); }

bool OdbcConnection::FetchHasRow(SQLRETURN rc) const { return ::FetchHasRow(rc); }

SQLRETURN OdbcConnection::PrintDiagnostics(const char* text, SQLHANDLE handle, SQLSMALLINT type) {
  OdbcDiagnosticsPrinter print = diagnostics_printer.load();
  char line[512];
  std::snprintf(line, sizeof line, "\nThe driver reported the following diagnostics whilst running %s\n\n",
                text ? text : "");
  print(true, line);
  struct Record {
    std::string state;
    long native;
    std::string message;  // as printed
  };
  std::vector<Record> records;
  std::vector<std::string> checked;  // the whole of each message
  SQLRETURN rc;
  SQLSMALLINT record = 1;
  do {
    SQLCHAR state[6] = {0};
    SQLINTEGER native = 0;
    SQLCHAR message[256] = {0};
    SQLSMALLINT length = 0;
    rc = SQLGetDiagRec(type, handle, record, state, &native, message, sizeof message, &length);
    if (SqlSucceeded(rc)) {
      records.push_back(
          {reinterpret_cast<char*>(state), static_cast<long>(native), reinterpret_cast<char*>(message)});
      checked.push_back(records.back().message);
      if (length >= static_cast<SQLSMALLINT>(sizeof message)) {
        // Only the start is printed, but the password may lie across the cut.
        std::vector<SQLCHAR> whole(std::min<size_t>(static_cast<size_t>(length) + 1, 32767), 0);
        SQLCHAR again[6] = {0};
        SQLINTEGER again_native = 0;
        SQLSMALLINT again_length = 0;
        if (SqlSucceeded(SQLGetDiagRec(type, handle, record, again, &again_native, whole.data(),
                                       static_cast<SQLSMALLINT>(whole.size()), &again_length)))
          checked.back() = reinterpret_cast<char*>(whole.data());
      }
    }
    record++;
  } while (rc == SQL_SUCCESS);
  const std::vector<bool> withheld = WithheldMessages(checked, password_);
  for (size_t i = 0; i < records.size(); ++i) {
    std::snprintf(line, sizeof line, "%s:%ld:%ld:%s\n", records[i].state.c_str(), static_cast<long>(i + 1),
                  records[i].native, withheld[i] ? kWithheld : records[i].message.c_str());
    print(false, line);
  }
  return rc;
}

void OdbcConnection::NoteFailure(SQLHSTMT handle) {
  failedState[0] = '\0';
  failedText[0] = '\0';
  if (!handle) return;
  SQLINTEGER native = 0;
  SQLSMALLINT length = 0;
  SQLRETURN rc = SQLGetDiagRec(SQL_HANDLE_STMT, handle, 1, reinterpret_cast<SQLCHAR*>(failedState), &native,
                               reinterpret_cast<SQLCHAR*>(failedText), sizeof failedText, &length);
  if (!SqlSucceeded(rc)) {
    failedState[0] = '\0';
    failedText[0] = '\0';
  }
  failedState[5] = '\0';
  failedText[sizeof failedText - 1] = '\0';
}

std::string OdbcConnection::ConnectFailureKey() const {
  std::string key;
  for (char c : connect_failure_)
    if (c < '0' || c > '9' || key.size() < 14) key += c;  // the SQLSTATE's digits stay
  return key;
}

namespace {

std::string HostAndPort(const char* host, int port) {
  return std::string(host ? host : "") + ":" + std::to_string(port);
}

// A key no driver's reason can have: each way of refusing keeps its own.
const char kProbeFailureKey[] = "probe: does not answer";

std::string DatabasePeer(const char* host, int port, const char* database) {
  return std::string("database '") + (database ? database : "") + "' at " + HostAndPort(host, port);
}

}  // namespace

std::string DatabaseConnectNotice(FailureNotice& notice, const OdbcConnection& db, bool connected,
                                  const char* host, int port, const char* database) {
  const std::string peer = DatabasePeer(host, port, database);
  if (connected) return notice.Worked() ? peer + " connects again\n" : std::string();
  if (!notice.Failed(db.ConnectFailureKey())) return std::string();
  return peer + ": connect failed: " + db.ConnectFailure() + "\n";
}

std::string DatabaseProbeNotice(FailureNotice& notice, const char* host, int port, const char* database) {
  if (!notice.Failed(kProbeFailureKey)) return std::string();
  return DatabasePeer(host, port, database) + ": connect failed: " + HostAndPort(host, port) +
         " does not answer\n";
}

std::string DatabaseProbeNoticeBesideConnects(FailureNotice& notice, const char* host, int port,
                                              const char* database) {
  const std::string current = notice.Current();
  if (!current.empty() && current != kProbeFailureKey) return std::string();
  return DatabaseProbeNotice(notice, host, port, database);
}

bool IsDataFault(const char* sqlstate) {
  if (!sqlstate) return false;
  return (sqlstate[0] == '2' && (sqlstate[1] == '2' || sqlstate[1] == '3'));
}

void SetOdbcQueryTimeout(int seconds) { query_timeout.store(seconds < 0 ? 0 : seconds); }

int GetOdbcQueryTimeout() { return query_timeout.load(); }

bool SqlSucceeded(SQLRETURN rc) { return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO; }

bool FetchHasRow(SQLRETURN rc) { return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO; }

int GetSqlErrorClass(SQLHSTMT stmt) {
  if (!stmt) return -1;
  SQLCHAR state[6] = {0};
  SQLINTEGER native = 0;
  SQLCHAR message[512] = {0};
  SQLSMALLINT length = 0;
  SQLGetDiagRec(SQL_HANDLE_STMT, stmt, 1, state, &native, message, sizeof message, &length);
  return native == 1105 ? 1105 : 0;
}

std::string GeoObjectWriteFailure(const char* step, const std::string& key, SQLHSTMT stmt) {
  SQLCHAR state[6] = "?????";
  SQLINTEGER native = 0;
  SQLCHAR message[16] = {0};
  SQLSMALLINT length = 0;
  // A message longer than the buffer still gives its state.
  if (!stmt || !SqlSucceeded(SQLGetDiagRec(SQL_HANDLE_STMT, stmt, 1, state, &native, message, sizeof message, &length)))
    std::memcpy(state, "?????", sizeof state);
  return std::string(step ? step : "") + " of geo-object [" + key + "] failed: SQLSTATE " +
         reinterpret_cast<const char*>(state);
}

void SetOdbcDiagnosticsPrinter(OdbcDiagnosticsPrinter printer) {
  diagnostics_printer.store(printer ? printer : DefaultPrinter);
}
