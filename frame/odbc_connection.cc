#include "frame/odbc_connection.h"

#include <atomic>
#include <cstdio>
#include <cstring>

namespace {

void DefaultPrinter(bool header, const char* line) {
  std::FILE* out = header ? stderr : stdout;
  std::fputs(line, out);
  std::fflush(out);
}

std::atomic<OdbcDiagnosticsPrinter> diagnostics_printer{DefaultPrinter};

// A value that plain "key=value;" formatting cannot carry: a ';' would end
// it early and start another attribute, a leading '{' opens a braced value.
bool Unwritable(const char* value) { return std::strchr(value, ';') != nullptr || value[0] == '{'; }

}  // namespace

OdbcConnection::OdbcConnection()
    : connected(0), env(SQL_NULL_HENV), dbc(SQL_NULL_HDBC), lastRc(0), completedLen(0), stmt(SQL_NULL_HSTMT) {
  connStr[0] = '\0';
  completed[0] = '\0';
}

OdbcConnection::~OdbcConnection() { Disconnect(); }

int OdbcConnection::Connect(const char* server, const char* database, const char* user, const char* password,
                            uint16_t port, int kind) {
  if (!server) return -1;
  if (!database) return -2;
  if (!user) return -3;
  if (!password) return -4;
  connStr[0] = '\0';
  connected = 0;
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
  return DriverConnect(connStr);
}

int OdbcConnection::DriverConnect(const char* connection) {
  try {
    // Connecting again must not leak the handles of an earlier attempt.
    if (env || dbc || stmt) Disconnect();
    if (!connection || !*connection) return -1;
    lastRc = SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
    if (!Succeeded(lastRc)) return -1;
    lastRc = SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    if (!Succeeded(lastRc)) return -1;
    lastRc = SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
    if (!Succeeded(lastRc)) return -1;
    SQLSetConnectAttr(dbc, SQL_LOGIN_TIMEOUT, reinterpret_cast<SQLPOINTER>(static_cast<intptr_t>(15)), 0);
    lastRc = SQLDriverConnect(dbc, GetDesktopWindow(), reinterpret_cast<SQLCHAR*>(const_cast<char*>(connection)),
                              SQL_NTS, completed, 255, &completedLen, SQL_DRIVER_NOPROMPT);
    if (!Succeeded(lastRc)) return -1;
    lastRc = SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt);
    connected = 1;
    return 0;
  } catch (...) {
    return -1000;
  }
}

int OdbcConnection::Disconnect() {
  try {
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
  SQLRETURN rc;
  SQLSMALLINT record = 1;
  do {
    SQLCHAR state[6] = {0};
    SQLINTEGER native = 0;
    SQLCHAR message[256] = {0};
    SQLSMALLINT length = 0;
    rc = SQLGetDiagRec(type, handle, record, state, &native, message, sizeof message, &length);
    if (SqlSucceeded(rc)) {
      std::snprintf(line, sizeof line, "%s:%ld:%ld:%s\n", reinterpret_cast<char*>(state),
                    static_cast<long>(record), static_cast<long>(native), reinterpret_cast<char*>(message));
      print(false, line);
    }
    record++;
  } while (rc == SQL_SUCCESS);
  return rc;
}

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
