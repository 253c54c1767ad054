/*
 * Turns one measurement record into a small XML document and stores it, with the record's time, in
 * an existing GeoObjects row through ODBC. UpdateGeoObject drives the work: it looks up the rows
 * of an object id, keeps the last row id fetched, then updates that row with the texts the other
 * functions build. Lookup and update share the connection's one statement handle, so the cursor
 * and the bound parameters of the first must be released before the second.
 */
#include "services/KDRadiation/geo_writer.h"

#include <pugixml.hpp>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <sstream>

#include "frame/trace_line.h"
#include "services/KDRadiation/settings.h"

namespace {

// "Дата обновления" and "Значение (мк3в/ч)" (the digit 3 is the unit's as
// written) in windows-1251.
const char kUpdateCaption[] =
    "\xc4\xe0\xf2\xe0 \xee\xe1\xed\xee\xe2\xeb\xe5\xed\xe8\xff";
// The literal is split before the 3 because a hex escape takes every hex digit that follows, so
// \xea3 would be read as one oversized character.
const char kValueCaption[] = "\xc7\xed\xe0\xf7\xe5\xed\xe8\xe5 (\xec\xea" "3\xe2/\xf7)";

constexpr SQLULEN kIdColumn = 255;
constexpr SQLULEN kTimeColumn = 32;

void CloseCursor(OdbcConnection* connection) { SQLFreeStmt(connection->stmt, SQL_CLOSE); }

void TraceChild(const char* text, long id) { TraceAlways("child: ", "%s [%ld]\n", text, id); }

}  // namespace

std::string StringFromCStr(const char* text) { return text ? std::string(text) : std::string(); }

std::string GeoUpdateTime(const COORDRECORD& record) {
  char text[64];
  // Zero padding keeps the width fixed: 5 March 2024, 7:08:09 and 4 ms gives "2024-03-05
  // 07:08:09.004", 23 characters, within kTimeColumn.
  std::snprintf(text, sizeof text, "%.4d-%.2d-%.2d %.2d:%.2d:%.2d.%.3d", record.year, record.month, record.day,
                record.hour, record.minute, record.second, record.milliseconds);
  return text;
}

long long GeoValue(const COORDRECORD& record) {
  // The cast keeps the 16 bits and drops the sign: a speed of -1 is written as 65535.
  if (record.AnalogI.GetCount() == 0) return static_cast<uint16_t>(record.speed);
  // 1234.9 becomes 1234 and -7.8 becomes -7. The range test that follows is negated so that NaN
  // fails it too and ends at the negative limit, since converting such values to long long is
  // undefined.
  double value = std::trunc(record.AnalogI.GetAt(0).value);
  // Beyond what a reading can be; kept printable.
  if (!(value > -9.0e18 && value < 9.0e18)) return value > 0 ? 9000000000000000000LL : -9000000000000000000LL;
  return static_cast<long long>(value);
}

std::string GeoDocument(const COORDRECORD& record) {
  pugi::xml_document document;
  pugi::xml_node declaration = document.append_child(pugi::node_declaration);
  declaration.append_attribute("version") = "1.0";
  // This is only a label: pugixml converts by the encoding passed to save, not by this attribute.
  declaration.append_attribute("encoding") = "WINDOWS-1251";
  declaration.append_attribute("standalone") = "yes";
  pugi::xml_node info = document.append_child("data").append_child("info");
  pugi::xml_node update = info.append_child("key");
  update.append_attribute("name") = kUpdateCaption;
  update.append_attribute("code") = "Update";
  update.text() = StringFromCStr(GeoUpdateTime(record).c_str()).c_str();
  pugi::xml_node value = info.append_child("key");
  value.append_attribute("name") = kValueCaption;
  value.append_attribute("code") = "Value";
  value.text() = std::to_string(GeoValue(record)).c_str();
  std::ostringstream out;
  // Saved as the bytes are: the captions stay windows-1251.
  document.save(out, "  ", pugi::format_default, pugi::encoding_utf8);
  return out.str();
}

std::string GeoLookupText(int type, const char* scheme, int layer) {
  const char* tail = nullptr;
  if (type == kOdbcPostgres) tail = ".\"GeoObjects\" where \"OriginId\" = CAST(? as text) and \"LayerId\" = ";
  if (type == kOdbcSqlServer)
    tail = ".\"GeoObjects\" where \"OriginId\" = CAST(? as varchar(255)) and \"LayerId\" = ";
  // UpdateGeoObject takes the empty text as nothing to do and returns 0.
  if (!tail) return std::string();
  return "Select \"UTCLastUpdate\" as dd,\"Id\" from " + StringFromCStr(scheme) + tail + std::to_string(layer);
}

std::string GeoUpdateText(int type, const char* scheme) {
  // SQL Server reads a date text by the session's date format, so the order is set in the same
  // batch to match GeoUpdateTime.
  std::string text = type == kOdbcSqlServer ? "set dateformat YMD UPDATE " : "UPDATE ";
  return text + StringFromCStr(scheme) + ".\"GeoObjects\" SET \"UTCLastUpdate\"=?,\"OriginData\"=? where \"Id\"=?";
}

int UpdateGeoObject(const char* object_id, const COORDRECORD* record, OdbcConnection* connection) {
  if (!record || !object_id) return 0;
  if (!connection) return kGeoNoConnection;
  if (object_id[0] == '\0') return 0;
  SQLHSTMT stmt = connection->stmt;

  // ODBC reads bound buffers when the statement runs, so this copy and its length must outlive
  // SQLExecDirect.
  std::string id = object_id;
  SQLLEN id_length = SQL_NTS;
  SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_CHAR, kIdColumn, 0, &id[0], 0, &id_length);
  std::string lookup = GeoLookupText(GetDbType(), GetScheme(), GetLayerId());
  if (lookup.empty()) return 0;
  SQLRETURN rc = SQLExecDirect(stmt, reinterpret_cast<SQLCHAR*>(&lookup[0]), SQL_NTS);
  if (!SqlSucceeded(rc) && rc != SQL_NO_DATA) {
    if (GetDebugLevel() >= 5) connection->PrintDiagnostics("lookup", stmt, SQL_HANDLE_STMT);
    connection->NoteFailure(stmt);
    CloseCursor(connection);
    SQLFreeStmt(stmt, SQL_RESET_PARAMS);
    return kGeoLookupFailed;
  }
  int rows = 0;
  SQLINTEGER kept_id = 0;
  while (SqlSucceeded(rc) && FetchHasRow(SQLFetch(stmt))) {
    char date[128] = {};
    SQLLEN date_length = 0;
    SQLINTEGER row_id = 0;
    SQLLEN id_indicator = 0;
    SQLGetData(stmt, 1, SQL_C_CHAR, date, sizeof date, &date_length);
    SQLGetData(stmt, 2, SQL_C_LONG, &row_id, 0, &id_indicator);
    ++rows;
    // Each row overwrites the one before: ids 7 then 9 are both traced, but only 9 is updated. The
    // lookup has no ORDER BY, so the database decides which comes last.
    kept_id = row_id;
    TraceChild(date, static_cast<long>(row_id));
  }
  // An open cursor would make the next SQLExecDirect on this handle fail, and closing it leaves
  // parameters bound, hence the separate reset.
  CloseCursor(connection);
  SQLFreeStmt(stmt, SQL_RESET_PARAMS);

  std::string document;
  try {
    document = GeoDocument(*record);
  } catch (const std::bad_alloc&) {
    return kGeoNoDocument;
  }
  if (rows == 0) {
    // No failure, the message is done; but the station stays unseen until
    // its geo-object is added, so it is said at any debug level.
    TraceAlways("", "Station '%.100s': layer %d holds no geo-object with OriginId '%s': nothing written\n",
                record->ObjectID, GetLayerId(), object_id);
    return 0;
  }

  std::string time = GeoUpdateTime(*record);
  SQLLEN time_length = SQL_NTS, document_length = SQL_NTS, kept_length = 0;
  // The declared size follows the document's length in bytes; 8000 avoids declaring a zero size
  // for an empty text.
  SQLULEN document_column = document.empty() ? 8000 : document.size();
  SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_CHAR, kTimeColumn, 0, &time[0], 0, &time_length);
  SQLBindParameter(stmt, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_CHAR, document_column, 0, &document[0], 0,
                   &document_length);
  SQLBindParameter(stmt, 3, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 0, 0, &kept_id, 0, &kept_length);
  std::string update = GeoUpdateText(GetDbType(), GetScheme());
  rc = SQLExecDirect(stmt, reinterpret_cast<SQLCHAR*>(&update[0]), SQL_NTS);
  // Diagnostics belong to the latest call on the handle, so the failure is reported before the
  // cursor is closed.
  if (!SqlSucceeded(rc) && rc != SQL_NO_DATA)
    TraceLine(GetDebugLevel(), "child: ", "%s\n", GeoObjectWriteFailure("update", id, stmt).c_str());
  if (GetDebugLevel() >= 5) connection->PrintDiagnostics("update", stmt, SQL_HANDLE_STMT);
  if (!SqlSucceeded(rc) && rc != SQL_NO_DATA) connection->NoteFailure(stmt);
  CloseCursor(connection);
  SQLFreeStmt(stmt, SQL_RESET_PARAMS);
  // No row left to update (it went away since the lookup) is no failure.
  if (!SqlSucceeded(rc) && rc != SQL_NO_DATA) return kGeoUpdateFailed;
  return 0;
}
