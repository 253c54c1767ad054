/*
 * Runs SQL text over a single ODBC connection and returns results as text, with NULL as an empty
 * optional. Failures are thrown with the driver's diagnostics. All calls share one statement
 * handle, so each closes its cursor before it returns or throws.
 */
#include "test_sql.h"

#include <stdexcept>

namespace korda::test {

namespace {

std::string Diagnostics(SQLSMALLINT type, SQLHANDLE handle) {
  std::string text;
  // ODBC numbers diagnostic records from 1; the first failing call marks the end.
  for (SQLSMALLINT record = 1;; ++record) {
    SQLCHAR state[6] = {0}, message[512] = {0};
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    if (!SqlSucceeded(SQLGetDiagRec(type, handle, record, state, &native, message, sizeof message, &length))) break;
    text += reinterpret_cast<char*>(state) + std::string(" ") + reinterpret_cast<char*>(message) + "; ";
  }
  return text;
}

}  // namespace

// O'Neil becomes 'O''Neil'.
std::string Quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    out += c;
    if (c == '\'') out += '\'';
  }
  return out + "'";
}

Sql::Sql(const std::string& connection) {
  if (db_.DriverConnect(connection.c_str()) != 0)
    throw std::runtime_error("test connect failed: " + Diagnostics(SQL_HANDLE_DBC, db_.dbc));
}

void Sql::Exec(const std::string& text) {
  SQLRETURN rc = SQLExecDirect(db_.stmt, reinterpret_cast<SQLCHAR*>(const_cast<char*>(text.c_str())), SQL_NTS);
  // Read before the cursor is closed, since the next call on the handle discards the diagnostics.
  // SQL_NO_DATA is no failure: an UPDATE or DELETE that matches no row returns it.
  std::string diagnostics = SqlSucceeded(rc) || rc == SQL_NO_DATA ? "" : Diagnostics(SQL_HANDLE_STMT, db_.stmt);
  SQLCloseCursor(db_.stmt);
  if (!diagnostics.empty()) throw std::runtime_error("statement failed: " + diagnostics + " in " + text);
}

std::vector<std::vector<std::optional<std::string>>> Sql::Query(const std::string& text) {
  SQLRETURN rc = SQLExecDirect(db_.stmt, reinterpret_cast<SQLCHAR*>(const_cast<char*>(text.c_str())), SQL_NTS);
  if (!SqlSucceeded(rc)) {
    std::string diagnostics = Diagnostics(SQL_HANDLE_STMT, db_.stmt);
    SQLCloseCursor(db_.stmt);
    throw std::runtime_error("query failed: " + diagnostics + " in " + text);
  }
  SQLSMALLINT columns = 0;
  SQLNumResultCols(db_.stmt, &columns);
  std::vector<std::vector<std::optional<std::string>>> rows;
  while (FetchHasRow(SQLFetch(db_.stmt))) {
    std::vector<std::optional<std::string>> row;
    for (SQLSMALLINT c = 1; c <= columns; ++c) {
      std::string value;
      char buffer[4096];
      SQLLEN indicator = 0;
      bool null = false;
      for (;;) {
        // A long value comes in pieces, each ended by a zero byte, and SQL_SUCCESS marks the last:
        // 5000 characters arrive as 4095 and 905.
        SQLRETURN got = SQLGetData(db_.stmt, c, SQL_C_CHAR, buffer, sizeof buffer, &indicator);
        if (!SqlSucceeded(got)) break;
        if (indicator == SQL_NULL_DATA) {
          null = true;
          break;
        }
        value += buffer;
        if (got == SQL_SUCCESS) break;
      }
      row.push_back(null ? std::nullopt : std::optional<std::string>(value));
    }
    rows.push_back(row);
  }
  SQLCloseCursor(db_.stmt);
  return rows;
}

std::optional<std::string> Sql::Value(const std::string& text) {
  auto rows = Query(text);
  // No row and a NULL in the first column give the same result; use Query to tell them apart.
  if (rows.empty() || rows[0].empty()) return std::nullopt;
  return rows[0][0];
}

}  // namespace korda::test
