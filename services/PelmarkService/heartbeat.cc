/*
 * Records in the product database when each of the two school-server request kinds last went out
 * and last got a reply. The thread routine stamps both rows in turn, then sleeps. Each stamp opens
 * its own connection, looks the row up by operation name and writes only when the lookup found
 * one. The times come from the process-wide request and reply stamps that the exchange and parsing
 * code sets.
 */
#include "services/PelmarkService/heartbeat.h"

#include <cstdio>
#include <string>

#include "frame/host_probe.h"
#include "frame/odbc_connection.h"
#include "frame/service_hooks.h"
#include "frame/trace_line.h"
#include "services/PelmarkService/geo_object_writer.h"
#include "services/PelmarkService/school_data.h"
#include "services/PelmarkService/settings.h"

namespace {

// Fixed width of 23 characters, such as "2024-03-05 07:08:09.045", which fits the size of 32 bound
// below.
std::string TimeText(const SYSTEMTIME& t) {
  char text[64];
  std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u.%03u", t.wYear, t.wMonth, t.wDay, t.wHour,
                t.wMinute, t.wSecond, t.wMilliseconds);
  return text;
}

void ReportProbe(const char* line) { TraceAlways("host check", "%s", line); }

// ODBC takes a non-const pointer; it points into text, so text must outlive the call.
SQLCHAR* Sql(const std::string& text) { return reinterpret_cast<SQLCHAR*>(const_cast<char*>(text.c_str())); }

void Stamp(int which) {
  const PELMARKSETTINGS& s = Settings;
  if (!GetRequestSent()) return;
  std::string lookup = SchoolStatementText(kFindOperation, s.KdType, s.KdSchema, s.LayerId);
  if (lookup.empty()) return;
  // A schema name cannot be a bound parameter, so it is checked before any statement runs.
  if (!IsValidSchemaSetting(s.KdSchema)) {
    TraceLine(s.DbgLevel, "server", "KDSCHEMA '%s' is not a schema name: nothing is written\n", s.KdSchema);
    return;
  }
  if (!hostconnect_resolving(s.KdServer, s.KdPort, 2, ReportProbe)) {
    SayProductDatabaseUnanswered();
    return;
  }
  OdbcConnection db;
  if (db.Connect(s.KdServer, s.KdDatabase, s.KdAuthUserName, s.KdAuthUserPassword, s.KdPort, s.KdType) != 0) {
    TraceLine(s.DbgLevel, "server", "Not connect with database !\n");
    SayProductDatabase(db, false);
    return;
  }
  SayProductDatabase(db, true);
  TraceLine(s.DbgLevel, "server", "Connection with database  is good!\n");
  std::string operation = which == 0 ? "getStations" : "getWhoIsInWP";
  SYSTEMTIME request = GetSchoolTime(which == 0 ? kStationsRequest : kWhoIsInRequest);
  SYSTEMTIME reply = GetSchoolTime(which == 0 ? kStationsReply : kWhoIsInReply);

  // The driver reads bound buffers and lengths at execution, so both must still be alive then; the
  // stamp binds this length again.
  SQLLEN operation_length = SQL_NTS;
  SQLBindParameter(db.stmt, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 128, 0,
                   const_cast<char*>(operation.c_str()), 0, &operation_length);
  // Rows are only counted; a failed lookup counts as none and skips the stamp.
  int rows = 0;
  if (SqlSucceeded(SQLExecDirect(db.stmt, Sql(lookup), SQL_NTS))) {
    while (FetchHasRow(SQLFetch(db.stmt))) ++rows;
  }
  SQLCloseCursor(db.stmt);
  // The same handle runs the stamp next, with a different parameter list.
  SQLFreeStmt(db.stmt, SQL_RESET_PARAMS);
  if (rows > 0) {
    std::string received = TimeText(request);
    std::string saved = TimeText(reply);
    // A zero date means no reply yet and goes as NULL, not as "0000-00-00 00:00:00.000".
    bool saved_null = reply.wYear == 0 && reply.wMonth == 0 && reply.wDay == 0;
    SQLLEN received_length = SQL_NTS, saved_length = saved_null ? SQL_NULL_DATA : SQL_NTS;
    std::string stamp = SchoolStatementText(kStampOperation, s.KdType, s.KdSchema, s.LayerId);
    SQLBindParameter(db.stmt, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 32, 0,
                     const_cast<char*>(received.c_str()), 0, &received_length);
    SQLBindParameter(db.stmt, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 32, 0, const_cast<char*>(saved.c_str()),
                     0, &saved_length);
    SQLBindParameter(db.stmt, 3, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 128, 0,
                     const_cast<char*>(operation.c_str()), 0, &operation_length);
    // A refused stamp (a zero receive time, say) leaves the row as it was.
    SQLExecDirect(db.stmt, Sql(stamp), SQL_NTS);
    SQLCloseCursor(db.stmt);
    SQLFreeStmt(db.stmt, SQL_RESET_PARAMS);
  }
  db.Disconnect();
}

}  // namespace

void UpdateCurrentOperations(int which) {
  try {
    Stamp(which);
  } catch (...) {
    // The pass ends quietly; the next one comes in 30 s.
  }
}

DWORD WINAPI WorkWithCurrentOperations(LPVOID) {
  while (!StopFlag) {
    UpdateCurrentOperations(0);
    UpdateCurrentOperations(1);
    Sleep(30000);
  }
  return 0;
}
