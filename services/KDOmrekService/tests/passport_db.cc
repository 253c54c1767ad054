/*
 * Sets up the PostgreSQL tables and rows that the tests read and write. Statements are put
 * together as text, with the Cyrillic column names taken from kColumns and converted to
 * windows-1251. The constructor makes one role with its schema for each side, and each side's
 * connection opens at first use. A table has to be created before rows go into it.
 */
#include "services/KDOmrekService/tests/passport_db.h"

#include <stdexcept>

#include "cp1251.h"
#include "services/KDOmrekService/tests/passport_tables.h"

namespace omrek_test {

using korda::test::ToCp1251;

namespace {

const Column& ColumnByAlias(const std::string& alias) {
  for (const Column& column : kColumns) {
    if (alias == column.alias) return column;
  }
  throw std::runtime_error("no pkb column " + alias);
}

// Numbers go into the statement as given, so the caller must pass a valid SQL numeral. Date texts
// are quoted like other texts, and PostgreSQL accepts such a literal for a varchar as well as a
// timestamp column.
std::string Literal(const Column& column, const std::optional<std::string>& value) {
  if (!value) return "NULL";
  if (column.kind == 'i' || column.kind == 'f') return *value;
  return Quoted(*value);
}

}  // namespace

// Members initialise in declaration order, so pg must stay declared before the two database names,
// and database before product_database.
PassportDatabases::PassportDatabases(bool utf8_product)
    : pg(korda::test::Postgres()), database(pg.database1251), product_database(utf8_product ? pg.database : database) {
  source = std::make_unique<korda::test::PgRoleSchema>("omreksrc", database);
  product = std::make_unique<korda::test::PgRoleSchema>("omrekkd", product_database);
  if (!source->ok() || !product->ok()) throw std::runtime_error("the test's roles and schemas were not made");
}

std::string PassportDatabases::ConnectionString(const korda::test::PgRoleSchema& role) const {
  // The role is recognised by its address, not its name: a copy of the product role would be sent
  // to the source database.
  const std::string& in = &role == product.get() ? product_database : database;
  return "DRIVER={PostgreSQL ANSI};SERVER=" + pg.host + ";PORT=" + pg.port + ";DATABASE=" + in +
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
    // Column 11 is the update date.
    if (timestamp_updated && column.number == 11) type = "timestamp";
    text += "\"" + ToCp1251(column.name) + "\" " + type;
  }
  source_sql().Exec(text + ")");
}

// Names and values grow in step, in the map's alias order. Columns left out become NULL, as the
// table has no defaults; an empty row would give a statement PostgreSQL rejects.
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
  // generate_series includes both ends, hence the - 1: first 1 and count 300 give 1 to 300, and
  // count 0 gives no rows. Floors cycle through 0 to 8, so record 10 has 1.
  source_sql().Exec("INSERT INTO pkb (\"Recnum\", \"" + name + "\", \"" + date + "\", \"" + floors +
                    "\") SELECT n, 'School ' || n, " + Quoted(updated) + ", n % 9 FROM generate_series(" +
                    std::to_string(first) + ", " + std::to_string(first + count - 1) + ") AS n");
}

void PassportDatabases::CreateGeoObjects(const std::string& date_type) {
  // Dropping first lets a test call this again with another date type; rows already there are
  // lost.
  product_sql().Exec("DROP TABLE IF EXISTS \"GeoObjects\"");
  product_sql().Exec(
      "CREATE TABLE \"GeoObjects\" (\"Id\" serial PRIMARY KEY, \"LayerId\" integer, \"OriginId\" varchar(255), "
      "\"OriginData\" text, \"UTCLastUpdate\" " +
      date_type + ")");
}

int PassportDatabases::AddGeoObject(int layer, const std::string& origin_id, const std::optional<std::string>& data,
                                    const std::optional<std::string>& updated) {
  // RETURNING hands back the serial number from the insert itself, so no second query has to find
  // the row.
  auto id = product_sql().Value(
      "INSERT INTO \"GeoObjects\" (\"LayerId\", \"OriginId\", \"OriginData\", \"UTCLastUpdate\") VALUES (" +
      std::to_string(layer) + ", " + Quoted(origin_id) + ", " + (data ? Quoted(*data) : "NULL") + ", " +
      (updated ? Quoted(*updated) : "NULL") + ") RETURNING \"Id\"");
  return std::stoi(id.value());
}

}  // namespace omrek_test
