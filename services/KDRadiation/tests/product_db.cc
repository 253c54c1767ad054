/*
 * Builds a GeoObjects table under a throwaway database role and lets a test add rows and read back
 * what was written to them. The constructor makes the role first, because the lazily opened
 * connection behind all the queries logs in with that role's name and password. The same
 * credentials go into the ini text.
 */
#include "services/KDRadiation/tests/product_db.h"

#include <cstdio>
#include <stdexcept>


namespace kdr_test {

ProductDb::ProductDb(const std::string& origin_data_type) : pg(korda::test::Postgres()) {
  role = std::make_unique<korda::test::PgRoleSchema>("kdrad", pg.database);
  if (!role->ok()) throw std::runtime_error("the test's role and schema were not made");
  sql().Exec(
      "CREATE TABLE \"GeoObjects\" (\"Id\" serial PRIMARY KEY, \"OriginId\" varchar(255), \"LayerId\" integer, "
      "\"UTCLastUpdate\" timestamp(3), \"OriginData\" " +
      origin_data_type + ")");
}

Sql& ProductDb::sql() {
  if (!sql_) {
    sql_ = std::make_unique<Sql>("DRIVER={PostgreSQL ANSI};SERVER=" + pg.host + ";PORT=" + pg.port +
                                 ";DATABASE=" + pg.database + ";UID=" + role->name() + ";PWD=" + role->password() +
                                 ";ConnSettings={SET client_encoding TO 'WIN1251'};");
  }
  return *sql_;
}

int ProductDb::AddGeoObject(int layer, const std::string& origin_id) {
  // OriginData and UTCLastUpdate stay NULL, so a row counts as unwritten until an update fills
  // them.
  auto id = sql().Value("INSERT INTO \"GeoObjects\" (\"OriginId\", \"LayerId\") VALUES (" + Quoted(origin_id) + ", " +
                        std::to_string(layer) + ") RETURNING \"Id\"");
  return std::stoi(id.value());
}

std::optional<std::string> ProductDb::Data(int id) {
  return sql().Value("SELECT \"OriginData\" FROM \"GeoObjects\" WHERE \"Id\" = " + std::to_string(id));
}

std::optional<std::string> ProductDb::Updated(int id) {
  // Formatted by the server to milliseconds, so tests can compare plain text such as 2016-03-01
  // 23:30:00.000.
  return sql().Value("SELECT to_char(\"UTCLastUpdate\", 'YYYY-MM-DD HH24:MI:SS.MS') FROM \"GeoObjects\" WHERE \"Id\" = " +
                     std::to_string(id));
}

std::string ProductDb::IniSection(int layer) const {
  // Every key follows a newline, which callers rely on when they search for "\nUSER=" to replace a
  // value.
  return "[Korda]\nSERVERIP=" + pg.host + "\nPORT=" + pg.port + "\nDATABASE=" + pg.database + "\nUSER=" +
         role->name() + "\nPASSWORD=" + role->password() + "\nTYPE=1\nSCHEME=" + role->name() +
         "\nLAYERID=" + std::to_string(layer) + "\n";
}

}  // namespace kdr_test
