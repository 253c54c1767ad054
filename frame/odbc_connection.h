// The one database object of the Windows services: builds the connection
// string from the program's settings, connects through the ODBC 3 driver
// manager without a dialog and owns one environment, connection and
// statement handle. Callers run their statements on `stmt` directly. An
// object belongs to the thread that created it.
#pragma once

#include <cstdint>
#include <string>

#include "platform/win32/win32.h"

#include <sql.h>
#include <sqlext.h>

class FailureNotice;

// Database kinds of the settings' TYPE value.
enum OdbcKind { kOdbcSqlServer = 0, kOdbcPostgres = 1, kOdbcFirebird = 2 };

class OdbcConnection {
 public:
  OdbcConnection();
  ~OdbcConnection();  // disconnects
  OdbcConnection(const OdbcConnection&) = delete;
  OdbcConnection& operator=(const OdbcConnection&) = delete;

  // 0 connected; -1 null server, -2 null database, -3 null user, -4 null
  // password (nothing is allocated then); otherwise the result of
  // DriverConnect: -1 for an unknown kind, settings that do not fit the
  // connection string or cannot be written in it (';' inside, '{' first),
  // or a failed connect. A previous connection of the object is released
  // first.
  int Connect(const char* server, const char* database, const char* user, const char* password,
              uint16_t port, int kind);
  // 0 connected, -1 failed (an empty text included), -1000 on an exception.
  // Handles of a failed attempt stay until Disconnect.
  int DriverConnect(const char* connection);
  // Frees what exists (each handle is cleared only when its release
  // succeeded); 0, or -3 after an exception. Safe on any object.
  int Disconnect();
  // Disconnect, then DriverConnect with the saved connection string.
  int Reconnect();
  // Runs text on the statement handle; false for a null text, no statement
  // handle or a failed statement.
  bool Execute(const char* text);
  bool Succeeded(SQLRETURN rc) const;
  bool FetchHasRow(SQLRETURN rc) const;
  // Prints every diagnostic record of handle (see SetOdbcDiagnosticsPrinter);
  // a message that holds the password of the object's last connect, in any
  // case, is printed as "(the message is withheld: it holds the password)".
  // Returns the result of the last record read.
  SQLRETURN PrintDiagnostics(const char* text, SQLHANDLE handle, SQLSMALLINT type);
  // Why the last Connect or DriverConnect failed, on one line: "SQLSTATE
  // <state>: <the driver's message>" of the connection's first diagnostic
  // record, or the wrapper's own reason; empty after a connect that worked.
  // A message that holds the password is withheld.
  const std::string& ConnectFailure() const { return connect_failure_; }
  // The same without what changes from one attempt to the next (numbers):
  // the same reason gives the same key.
  std::string ConnectFailureKey() const;
  // Keeps the SQLSTATE and text of the first diagnostic record of a
  // statement that failed (call it before the next call on the handle
  // clears them); both empty when it has none.
  void NoteFailure(SQLHSTMT handle);

  int32_t connected;
  SQLHENV env;
  SQLHDBC dbc;
  SQLSMALLINT lastRc;
  char connStr[255];  // holds the password: never print it
  SQLSMALLINT completedLen;
  SQLCHAR completed[256];  // the driver's completed string: never print it
  SQLHSTMT stmt;
  char failedState[6];    // of the last NoteFailure
  char failedText[256];

 private:
  // The database's address and port of the last Connect: the sockets to it
  // that its connect made are watched.
  int watch_port_;
  std::string watch_host_;
  std::string connect_failure_;
  std::string password_;  // of the last connect: kept out of what is printed
};

// The line a program prints after its own line of a failed connect, or
// after a connect that worked: "database '<database>' at <host>:<port>:
// connect failed: <ConnectFailure>" when notice says so, "database
// '<database>' at <host>:<port> connects again" when a failure said before
// has ended, else empty. connected: whether db's last connect worked.
std::string DatabaseConnectNotice(FailureNotice& notice, const OdbcConnection& db, bool connected,
                                  const char* host, int port, const char* database);
// The same notice when the probe of the database's host (hostconnect) made
// before the connect failed, so that no connect was tried: "database
// '<database>' at <host>:<port>: connect failed: <host>:<port> does not
// answer" when notice says so, else empty. A connect that works after it
// gives the "connects again" line as above.
std::string DatabaseProbeNotice(FailureNotice& notice, const char* host, int port, const char* database);
// The same for a program whose other connects to that database are made
// without the probe: while one of those fails, its line stands for the
// probe's failure, which is then neither said nor kept (else the two
// reasons of one outage would take turns on the console).
std::string DatabaseProbeNoticeBesideConnects(FailureNotice& notice, const char* host, int port,
                                              const char* database);

// True for SQL_SUCCESS and SQL_SUCCESS_WITH_INFO.
bool SqlSucceeded(SQLRETURN rc);
// The condition of a fetch loop: a row came for SQL_SUCCESS and
// SQL_SUCCESS_WITH_INFO only (never for an error or a broken handle).
bool FetchHasRow(SQLRETURN rc);
// -1 for a null handle; 1105 when the native error of the statement's first
// diagnostic record is 1105 (SQL Server: the file group is full), else 0.
int GetSqlErrorClass(SQLHSTMT stmt);
// The one line a program prints at every debug level above 0 when writing a
// geo-object failed: "<step> of geo-object [<key>] failed: SQLSTATE <state>"
// with the state of the statement's first diagnostic record ("?????" when
// there is none). The full records stay with PrintDiagnostics.
std::string GeoObjectWriteFailure(const char* step, const std::string& key, SQLHSTMT stmt);

// Whether a SQLSTATE says the data itself was refused (class 22, data
// exception; class 23, integrity constraint violation): the same statement
// with the same values will fail again. False for everything else, a lost
// connection (class 08) and a time-out (HYT00, HYT01) included.
bool IsDataFault(const char* sqlstate);

// The time-out in seconds that every statement of a connection made from
// now on runs with (SQL_ATTR_QUERY_TIMEOUT); 60 unless set, 0 none. A
// statement whose answer does not come within it fails like a lost
// connection. A driver that leaves the time-out to the server (which cannot
// act when the answers are lost on the way) is helped by a watchdog: a
// connection made with Connect that has waited that long for an answer is
// shut down, and the statement fails at once.
void SetOdbcQueryTimeout(int seconds);
int GetOdbcQueryTimeout();

// Where PrintDiagnostics writes: header is true for the heading line, false
// for one line per record. The default writes the heading to the error
// stream and the records to the console; a program that traces its lines
// installs its own printer once, before its threads start.
typedef void (*OdbcDiagnosticsPrinter)(bool header, const char* line);
void SetOdbcDiagnosticsPrinter(OdbcDiagnosticsPrinter printer);
