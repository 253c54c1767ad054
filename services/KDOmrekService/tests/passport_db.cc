#include "services/KDOmrekService/tests/passport_db.h"

#include <stdexcept>

#include "services/KDOmrekService/tests/cp1251.h"
#include "services/KDOmrekService/tests/passport_tables.h"

namespace omrek_test {

namespace {

std::string Diagnostics(SQLSMALLINT type, SQLHANDLE handle) {
  std::string text;
  for (SQLSMALLINT record = 1;; ++record) {
    SQLCHAR state[6] = {0}, message[512] = {0};
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    if (!SqlSucceeded(SQLGetDiagRec(type, handle, record, state, &native, message, sizeof message, &length))) break;
    text += reinterpret_cast<char*>(state) + std::string(" ") + reinterpret_cast<char*>(message) + "; ";
  }
  return text;
}

const Column& ColumnByAlias(const std::string& alias) {
  for (const Column& column : kColumns) {
    if (alias == column.alias) return column;
  }
  throw std::runtime_error("no pkb column " + alias);
}

std::string Literal(const Column& column, const std::optional<std::string>& value) {
  if (!value) return "NULL";
  if (column.kind == 'i' || column.kind == 'f') return *value;
  return Quoted(*value);
}

}  // namespace

std::string Quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    out += c;
    if (c == '\'') out += '\'';
  }
  return out + "'";
}

Sql::Sql(const std::string& connection) {
  if (db_.DriverConnect(connection.c_str()) != 0) {
    throw std::runtime_error("test connect failed: " + Diagnostics(SQL_HANDLE_DBC, db_.dbc));
  }
}

void Sql::Exec(const std::string& text) {
  SQLRETURN rc = SQLExecDirect(db_.stmt, reinterpret_cast<SQLCHAR*>(const_cast<char*>(text.c_str())), SQL_NTS);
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
  if (rows.empty() || rows[0].empty()) return std::nullopt;
  return rows[0][0];
}

PassportDatabases::PassportDatabases() : pg(korda::test::Postgres()), database(pg.database1251) {
  source = std::make_unique<korda::test::PgRoleSchema>("omreksrc", database);
  product = std::make_unique<korda::test::PgRoleSchema>("omrekkd", database);
  if (!source->ok() || !product->ok()) throw std::runtime_error("the test's roles and schemas were not made");
}

std::string PassportDatabases::ConnectionString(const korda::test::PgRoleSchema& role) const {
  return "DRIVER={PostgreSQL ANSI};SERVER=" + pg.host + ";PORT=" + pg.port + ";DATABASE=" + database +
         ";UID=" + role.name() + ";PWD=" + role.password() + ";ConnSettings={SET client_encoding TO 'WIN1251'};";
}

Sql& PassportDatabases::source_sql() {
  if (!source_sql_) source_sql_ = std::make_unique<Sql>(ConnectionString(*source));
  return *source_sql_;
}

Sql& PassportDatabases::product_sql() {
  if (!product_sql_) product_sql_ = std::make_unique<Sql>(ConnectionString(*product));
  return *product_sql_;
}

void PassportDatabases::CreatePkb(bool timestamp_updated) {
  std::string text = "CREATE TABLE pkb (";
  for (const Column& column : kColumns) {
    if (column.number > 1) text += ", ";
    const char* type = column.kind == 'i' ? "integer" : column.kind == 'f' ? "real" : "varchar(1024)";
    if (timestamp_updated && column.number == 11) type = "timestamp";
    text += "\"" + ToCp1251(column.name) + "\" " + type;
  }
  source_sql().Exec(text + ")");
}

void PassportDatabases::InsertPkb(const PkbRow& row) {
  std::string names, values;
  for (const auto& [alias, value] : row) {
    const Column& column = ColumnByAlias(alias);
    if (!names.empty()) {
      names += ", ";
      values += ", ";
    }
    names += "\"" + ToCp1251(column.name) + "\"";
    values += Literal(column, value);
  }
  source_sql().Exec("INSERT INTO pkb (" + names + ") VALUES (" + values + ")");
}

void PassportDatabases::InsertPkbRows(int first, int count, const std::string& updated) {
  std::string name = ToCp1251(ColumnByAlias("name").name);
  std::string date = ToCp1251(ColumnByAlias("updated").name);
  std::string floors = ToCp1251(ColumnByAlias("floors").name);
  source_sql().Exec("INSERT INTO pkb (\"Recnum\", \"" + name + "\", \"" + date + "\", \"" + floors +
                    "\") SELECT n, 'School ' || n, " + Quoted(updated) + ", n % 9 FROM generate_series(" +
                    std::to_string(first) + ", " + std::to_string(first + count - 1) + ") AS n");
}

void PassportDatabases::CreateGeoObjects(const std::string& date_type) {
  product_sql().Exec("DROP TABLE IF EXISTS \"GeoObjects\"");
  product_sql().Exec(
      "CREATE TABLE \"GeoObjects\" (\"Id\" serial PRIMARY KEY, \"LayerId\" integer, \"OriginId\" varchar(255), "
      "\"OriginData\" text, \"UTCLastUpdate\" " +
      date_type + ")");
}

int PassportDatabases::AddGeoObject(int layer, const std::string& origin_id, const std::optional<std::string>& data,
                                    const std::optional<std::string>& updated) {
  auto id = product_sql().Value(
      "INSERT INTO \"GeoObjects\" (\"LayerId\", \"OriginId\", \"OriginData\", \"UTCLastUpdate\") VALUES (" +
      std::to_string(layer) + ", " + Quoted(origin_id) + ", " + (data ? Quoted(*data) : "NULL") + ", " +
      (updated ? Quoted(*updated) : "NULL") + ") RETURNING \"Id\"");
  return std::stoi(id.value());
}

}  // namespace omrek_test
