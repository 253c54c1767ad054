/*
 * Writes the outcome of a card attempt to the product database on a statement handle that the
 * caller owns. UpdateGeoObject builds an XML document, stores it with the time in the geo-object's
 * row, then looks for the heartbeat row and updates it only if the select finds one. These
 * statements share the one handle, so before each the old cursor is closed and the old parameters
 * are dropped. The builders return text only: the schema name becomes part of it, while values
 * travel as bound parameters.
 */
#include "services/KD112/geo_stamp.h"

#include <cstdio>
#include <sstream>

#include <pugixml.hpp>

#include "frame/odbc_connection.h"
#include "frame/trace_line.h"
#include "services/KD112/settings.h"
#include "services/common/xml_text.h"

namespace {

// "Дата обновления" in windows-1251: the documents are windows-1251 text.
const char kUpdateCaption[] = "\xC4\xE0\xF2\xE0 \xEE\xE1\xED\xEE\xE2\xEB\xE5\xED\xE8\xFF";
const char kOperation[] = "cardKDChanged";
// Goes out in the same batch as the UPDATE, so that SQL Server reads 2024-03-05 as 5 March
// whatever the login's language.
const char kDateFormat[] = "set dateformat YMD ";

// Gives the marker an explicit type. Every kind but 0 gets text, so both callers turn away kinds
// other than 0 and 1 first.
const char* Cast(int kind) { return kind == 0 ? "CAST(? as varchar(255))" : "CAST(? as text)"; }

// The driver keeps both addresses and reads them at execution, so text and indicator must live
// until then.
void BindText(SQLHSTMT stmt, SQLUSMALLINT number, SQLSMALLINT sql_type, SQLULEN size, const char* text,
              SQLLEN* indicator) {
  SQLBindParameter(stmt, number, SQL_PARAM_INPUT, SQL_C_CHAR, sql_type, size, 0, const_cast<char*>(text), 0,
                   indicator);
}

void Run(SQLHSTMT stmt, const std::string& text) {
  SQLExecDirect(stmt, reinterpret_cast<SQLCHAR*>(const_cast<char*>(text.c_str())), SQL_NTS);
  SQLCloseCursor(stmt);
}

}  // namespace

std::string GeoDocument(const char* dtreg) {
  pugi::xml_document doc;
  // pugixml writes a default declaration of its own when the document has none. The encoding named
  // here is a mere attribute and converts nothing.
  pugi::xml_node declaration = doc.append_child(pugi::node_declaration);
  declaration.append_attribute("version") = "1.0";
  declaration.append_attribute("encoding") = "WINDOWS-1251";
  declaration.append_attribute("standalone") = "yes";
  pugi::xml_node key = doc.append_child("data").append_child("info").append_child("key");
  key.append_attribute("name") = kUpdateCaption;
  key.append_attribute("code") = "Update";
  key.text() = XmlAllowedAnsi(dtreg ? dtreg : "").c_str();
  std::ostringstream out;
  // The bytes are windows-1251 already: pugixml passes them through.
  doc.save(out, "  ", pugi::format_indent, pugi::encoding_utf8);
  return out.str();
}

// Markers in order: time, document, row id. Unlike the heartbeat builders, this one accepts any
// kind and adds the date format for 0 only.
std::string GeoObjectUpdateStatement(int kind, const char* schema) {
  return std::string(kind == 0 ? kDateFormat : "") + "UPDATE " + ProductTable(schema, "GeoObjects") +
         " SET \"UTCLastUpdate\"=?,\"OriginData\"=? where \"Id\"=?";
}

std::string HeartbeatSelectStatement(int kind, const char* schema) {
  if (kind != 0 && kind != 1) return std::string();
  return "Select \"ReceiveTimeUTC\",\"SavedTimeUTC\"  from " + ProductTable(schema, "CurrentOperations") +
         " where \"Operation\" = " + Cast(kind);
}

std::string HeartbeatUpdateStatement(int kind, const char* schema) {
  if (kind != 0 && kind != 1) return std::string();
  return std::string(kind == 0 ? kDateFormat : "") + "UPDATE " + ProductTable(schema, "CurrentOperations") +
         " SET \"ReceiveTimeUTC\"=?,\"SavedTimeUTC\"=? where \"Operation\" = " + Cast(kind);
}

void UpdateGeoObject(const char* jid, const char* dtreg, SQLHSTMT stmt, int32_t row_id, const SYSTEMTIME& card_time) {
  try {
    if (!jid || !dtreg || row_id == 0 || !stmt || !IsSchemaName(Settings.KDSCHEMA)) return;
    const int kind = Settings.TYPE;
    const char* schema = Settings.KDSCHEMA;

    // Built from the caller's dtreg, before that pointer moves to the converted text, so the time
    // inside is converted once.
    std::string document = ProductDatabaseText(GeoDocument(dtreg));
    const std::string stamp = ProductDatabaseText(dtreg);
    dtreg = stamp.c_str();
    SQLLEN nts = SQL_NTS, document_nts = SQL_NTS, id_length = 0, operation_nts = SQL_NTS, saved_indicator = SQL_NTS;
    SQLINTEGER id = row_id;
    SQLFreeStmt(stmt, SQL_RESET_PARAMS);
    BindText(stmt, 1, SQL_VARCHAR, 32, dtreg, &nts);
    BindText(stmt, 2, SQL_LONGVARCHAR, document.empty() ? 8000 : document.size(), document.c_str(), &document_nts);
    SQLBindParameter(stmt, 3, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &id, 0, &id_length);
    // The state is read before the cursor is closed.
    SQLRETURN rc = SQLExecDirect(
        stmt, reinterpret_cast<SQLCHAR*>(const_cast<char*>(GeoObjectUpdateStatement(kind, schema).c_str())), SQL_NTS);
    // SQL_NO_DATA means that no row has this id, which is not reported. Even a failed update goes
    // on to the heartbeat.
    if (!SqlSucceeded(rc) && rc != SQL_NO_DATA)
      TraceLine(Settings.DBGLEVEL, "Korda : ", "%s\n", GeoObjectWriteFailure("update", jid, stmt).c_str());
    SQLCloseCursor(stmt);

    std::string select = HeartbeatSelectStatement(kind, schema);
    if (select.empty()) return;
    SQLFreeStmt(stmt, SQL_RESET_PARAMS);
    BindText(stmt, 1, SQL_VARCHAR, 128, kOperation, &operation_nts);
    int rows = 0;
    if (SqlSucceeded(SQLExecDirect(stmt, reinterpret_cast<SQLCHAR*>(const_cast<char*>(select.c_str())), SQL_NTS)))
      while (SQLFetch(stmt) == SQL_SUCCESS) rows++;
    SQLCloseCursor(stmt);
    if (rows == 0) return;

    char saved[64] = "";
    // An all-zero date means no card time: the indicator then makes the driver send NULL and
    // ignore the buffer. Otherwise 5 March 2024, 7:08:09 and 45 ms becomes 2024-03-05
    // 07:08:09.045, 23 characters for a parameter size of 32.
    bool has_card = card_time.wYear != 0 || card_time.wMonth != 0 || card_time.wDay != 0;
    if (has_card)
      std::snprintf(saved, sizeof saved, "%04u-%02u-%02u %02u:%02u:%02u.%03u", unsigned(card_time.wYear),
                    unsigned(card_time.wMonth), unsigned(card_time.wDay), unsigned(card_time.wHour),
                    unsigned(card_time.wMinute), unsigned(card_time.wSecond), unsigned(card_time.wMilliseconds));
    else
      saved_indicator = SQL_NULL_DATA;
    nts = SQL_NTS;
    operation_nts = SQL_NTS;
    SQLFreeStmt(stmt, SQL_RESET_PARAMS);
    BindText(stmt, 1, SQL_VARCHAR, 32, dtreg, &nts);
    BindText(stmt, 2, SQL_VARCHAR, 32, saved, &saved_indicator);
    BindText(stmt, 3, SQL_VARCHAR, 128, kOperation, &operation_nts);
    Run(stmt, HeartbeatUpdateStatement(kind, schema));
    // The bound addresses are locals of this call, so the caller's handle must not keep them.
    SQLFreeStmt(stmt, SQL_RESET_PARAMS);
  } catch (...) {
  }
}
