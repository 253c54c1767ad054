/*
 * Puts one passport into its existing geo-object in the product database. UpdateGeoObject takes
 * the heap passport over, builds the lookup text, opens a connection of its own, fetches the
 * stored date and Id, asks PassportChanged, and hands the row to WritePassport. Lookup and update
 * run on the same statement handle, so the cursor and bindings of the first must be gone before
 * the second starts. The writers share the global settings and the notice kept by
 * SayProductDatabase.
 */
#include "services/KDOmrekService/passport_writer.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "frame/failure_notice.h"
#include "frame/odbc_connection.h"
#include "frame/service_hooks.h"
#include "frame/trace_line.h"
#include "services/KDOmrekService/settings.h"
#include "services/common/xml_text.h"

namespace {

// The ranges are spelled out instead of calling isalpha, so the answer does not follow the current
// locale and bytes above 0x7F are refused.
bool IsPlainNameStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool IsPlainNameChar(char c) { return IsPlainNameStart(c) || (c >= '0' && c <= '9'); }

// Year, month, day, hour, minute and second of a time text.
bool ReadTimeFields(const char* text, int fields[6]) {
  // All six fields must be read: "2024-05-01" alone gives 3 and so false. The array may then be
  // partly filled and must not be used.
  return std::sscanf(text, "%4d-%2d-%2d %2d:%2d:%2d", &fields[0], &fields[1], &fields[2], &fields[3],
                     &fields[4], &fields[5]) == 6;
}

// Statement diagnostics at the detailed debug levels only: at 50 ms passes
// they would otherwise flood the console.
void TraceStatementDiagnostics(OdbcConnection& db, const char* step) {
  if (Settings.DbgLevel >= 5) db.PrintDiagnostics(step, db.stmt, SQL_HANDLE_STMT);
}

// Binds the update's parameters in order (date, document, Id) and runs it.
void WritePassport(OdbcConnection& db, const PASSPORTUPDATE& passport, SQLINTEGER& id) {
  bool with_date = passport.has_update_date;
  bool with_document = !passport.document.empty();
  // Without this return BuildUpdateStatement would fall into its date-only branch, and the text
  // would hold two markers with only the Id bound.
  if (!with_date && !with_document) return;
  std::string text = BuildUpdateStatement(Settings.KdType, Settings.KdSchema, with_date, with_document);
  const std::string update_date = ProductDatabaseText(passport.update_date);
  const std::string document = ProductDatabaseText(passport.document);
  // Markers count from 1. With date and document the Id is parameter 3, with one of them it is
  // parameter 2, so the binding order must follow the order in BuildUpdateStatement.
  SQLUSMALLINT parameter = 1;
  // ODBC keeps the addresses of these lengths and of the two texts and reads them when the
  // statement executes, so they must live until after SQLExecDirect.
  SQLLEN date_length = static_cast<SQLLEN>(update_date.size());
  SQLLEN document_length = static_cast<SQLLEN>(document.size());
  SQLLEN id_length = 0;
  if (with_date) {
    SQLBindParameter(db.stmt, parameter++, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_CHAR, 32, 0,
                     const_cast<char*>(update_date.c_str()), date_length, &date_length);
  }
  if (with_document) {
    SQLBindParameter(db.stmt, parameter++, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_LONGVARCHAR,
                     static_cast<SQLULEN>(document_length), 0, const_cast<char*>(document.c_str()),
                     document_length, &document_length);
  }
  SQLBindParameter(db.stmt, parameter, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &id, 0, &id_length);
  SQLRETURN rc = SQLExecDirect(db.stmt, reinterpret_cast<SQLCHAR*>(const_cast<char*>(text.c_str())), SQL_NTS);
  // SQL_NO_DATA means that the update matched no row, for instance one deleted since the lookup,
  // and is not reported as a failure.
  if (!SqlSucceeded(rc) && rc != SQL_NO_DATA)
    TraceLine(Settings.DbgLevel, "childthread", "%s\n",
              GeoObjectWriteFailure("update", std::to_string(passport.recnum), db.stmt).c_str());
  TraceStatementDiagnostics(db, "update");
  SQLCloseCursor(db.stmt);
  // The bindings point at locals of this function and must not outlast it.
  SQLFreeStmt(db.stmt, SQL_RESET_PARAMS);
}

// Why the product database refuses, once per way of refusing; the writers
// share it.
void SayProductDatabase(const OdbcConnection& db, bool connected) {
  static FailureNotice& notice = *new FailureNotice;  // never destroyed: threads may print at exit
  const OMREKSETTINGS& s = Settings;
  std::string line = DatabaseConnectNotice(notice, db, connected, s.KdServer, s.KdPort, s.KdDatabase);
  if (!line.empty()) TraceAlways("child", "%s", line.c_str());
}

}  // namespace

// The schema becomes part of the statement text, because a marker cannot stand for a table name.
// Thus dbo and "my-schema" in quotes pass, while my-schema without quotes and a.b do not.
bool IsValidSchemaSetting(const char* schema) {
  if (!schema) return false;
  size_t length = std::strlen(schema);
  if (length == 0) return true;
  if (schema[0] == '"') {
    // Length 1 is a lone quote that would count as both ends, and length 2 is an empty quoted
    // name.
    if (length < 3 || schema[length - 1] != '"') return false;
    for (size_t i = 1; i + 1 < length; ++i) {
      // As a signed char, a byte from 0x80 up would be negative and fail the test against 0x20;
      // the cast lets such letters stand in a quoted name.
      unsigned char c = static_cast<unsigned char>(schema[i]);
      if (c == '"' || c == ';' || c == ' ' || c < 0x20 || c == 0x7F) return false;
    }
    return true;
  }
  if (!IsPlainNameStart(schema[0])) return false;
  for (size_t i = 1; i < length; ++i) {
    if (!IsPlainNameChar(schema[i])) return false;
  }
  return true;
}

// The table name is quoted because PostgreSQL folds unquoted names to lower case. Without a schema
// the connection's default decides where the table is looked up.
std::string GeoObjectsTableName(const char* schema) {
  if (!schema || !*schema) return "\"GeoObjects\"";
  return std::string(schema) + ".\"GeoObjects\"";
}

std::string BuildLookupStatement(int type, const char* schema, int layer_id) {
  const char* cast;
  // The record number is bound as an integer, and the cast turns it into text for the comparison
  // with "OriginId".
  if (type == kOdbcSqlServer) {
    cast = "CAST(? as varchar(255))";
  } else if (type == kOdbcPostgres) {
    cast = "CAST(? as text)";
  } else {
    return std::string();
  }
  char layer[16];
  std::snprintf(layer, sizeof layer, "%d", layer_id);
  return "Select \"UTCLastUpdate\" as dd,\"Id\" from " + GeoObjectsTableName(schema) + " where \"OriginId\" = " +
         cast + " and \"LayerId\" = " + layer;
}

std::string BuildUpdateStatement(int type, const char* schema, bool with_date, bool with_document) {
  // The batch makes SQL Server read the bound date text as year, month, day, whatever the login's
  // language is.
  std::string text = type == kOdbcSqlServer && with_date ? "set dateformat YMD " : "";
  text += "UPDATE " + GeoObjectsTableName(schema) + " SET ";
  if (with_date && with_document) {
    text += "\"UTCLastUpdate\"=?,\"OriginData\"=?";
  } else if (with_document) {
    text += "\"OriginData\"=?";
  } else {
    text += "\"UTCLastUpdate\"=?";
  }
  return text + " where \"Id\"=?";
}

bool PassportChanged(const char* stored_dd, const char* update_date) {
  if (!update_date || !stored_dd || !*stored_dd) return true;
  int stored[6], fresh[6];
  if (!ReadTimeFields(stored_dd, stored) || !ReadTimeFields(update_date, fresh)) return true;
  // Only equality counts, not order: an older passport date also leads to a write.
  return std::memcmp(stored, fresh, sizeof stored) != 0;
}

DWORD WINAPI UpdateGeoObject(LPVOID parameter) {
  // Ownership is taken before the first check, so the early returns free the passport too.
  std::unique_ptr<PASSPORTUPDATE> passport(static_cast<PASSPORTUPDATE*>(parameter));
  if (!passport || StopFlag) return 0;
  const OMREKSETTINGS& s = Settings;
  std::string lookup = BuildLookupStatement(s.KdType, s.KdSchema, s.LayerId);
  if (lookup.empty()) return 0;  // a product database of another kind is never written
  if (!IsValidSchemaSetting(s.KdSchema)) {
    TraceLine(s.DbgLevel, "childthread", "KDSCHEMA '%s' is not a schema name: nothing is written\n", s.KdSchema);
    return 0;
  }
  OdbcConnection db;
  if (db.Connect(s.KdServer, s.KdDatabase, s.KdAuthUserName, s.KdAuthUserPassword, s.KdPort, s.KdType) != 0) {
    TraceLine(s.DbgLevel, "child", "Not connect with database '%s'!\n", s.KdDatabase);
    SayProductDatabase(db, false);
    return 0;  // db disconnects on destruction
  }
  SayProductDatabase(db, true);
  TraceLine(s.DbgLevel, "childthread", "Connection with database '%s' is good!\n", s.KdDatabase);

  SQLINTEGER recnum = passport->recnum;
  SQLLEN recnum_length = 0;
  SQLBindParameter(db.stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &recnum, 0, &recnum_length);
  int rows = 0;
  char dd[128] = {0};
  SQLINTEGER id = 0;
  if (!SqlSucceeded(
          SQLExecDirect(db.stmt, reinterpret_cast<SQLCHAR*>(const_cast<char*>(lookup.c_str())), SQL_NTS))) {
    TraceStatementDiagnostics(db, "lookup");
  } else {
    // Each matching row is read, but dd and id keep the values of the last one, and those decide
    // and address the update.
    while (FetchHasRow(SQLFetch(db.stmt))) {
      // A NULL "dd" must read as empty, not as what an earlier row left.
      std::memset(dd, 0, sizeof dd);
      SQLLEN dd_length = 0, id_length = 0;
      SQLGetData(db.stmt, 1, SQL_C_CHAR, dd, sizeof dd, &dd_length);
      if (dd_length == SQL_NULL_DATA) dd[0] = '\0';
      SQLGetData(db.stmt, 2, SQL_C_SLONG, &id, 0, &id_length);
      ++rows;
      TraceLine(s.DbgLevel, "childthread", "%s [%ld]\n", dd, static_cast<long>(id));
    }
  }
  // An open cursor would make the next SQLExecDirect on this handle fail. After a failed lookup
  // there is none to close, and the call's result is ignored.
  SQLCloseCursor(db.stmt);
  SQLFreeStmt(db.stmt, SQL_RESET_PARAMS);
  // No row means no write, which also covers a failed lookup. A passport without an update date
  // passes null, which PassportChanged answers with true.
  if (rows > 0 &&
      PassportChanged(dd, passport->has_update_date ? passport->update_date.c_str() : nullptr)) {
    WritePassport(db, *passport, id);
  }
  return 0;
}
