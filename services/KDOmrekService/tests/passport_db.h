// The databases of the tests on the fixture's PostgreSQL cluster: the
// source table pkb and the product table GeoObjects, each in a schema of its
// own login role (so test binaries running at once never meet), both in the
// windows-1251 database (the long Cyrillic column names do not fit the
// 63-byte name limit in UTF-8).
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "test_sql.h"
#include "testsupport.h"

namespace omrek_test {

using korda::test::Quoted;
using korda::test::Sql;

// A value for one pkb column, by alias: a number or text (nullopt for NULL).
using PkbRow = std::map<std::string, std::optional<std::string>>;

struct PassportDatabases {
  // utf8_product puts the product schema in the UTF-8 database (as a
  // product database usually is), where windows-1251 texts are converted.
  explicit PassportDatabases(bool utf8_product = false);
  korda::test::PgSettings pg;
  std::unique_ptr<korda::test::PgRoleSchema> source;   // owns pkb
  std::unique_ptr<korda::test::PgRoleSchema> product;  // owns GeoObjects; its name is KDSCHEMA
  std::string database;          // of pkb (and of GeoObjects unless utf8_product)
  std::string product_database;  // of GeoObjects

  std::string ConnectionString(const korda::test::PgRoleSchema& role) const;
  // pkb with the 70 columns; timestamp_updated makes column 11 a timestamp.
  void CreatePkb(bool timestamp_updated = false);
  void InsertPkb(const PkbRow& row);
  // Many rows in one statement: recnum first .. first + count - 1, the same
  // update date in each.
  void InsertPkbRows(int first, int count, const std::string& updated);
  // GeoObjects ("Id", "LayerId", "OriginId", "OriginData", "UTCLastUpdate")
  // with the type given for "UTCLastUpdate".
  void CreateGeoObjects(const std::string& date_type = "timestamp");
  int AddGeoObject(int layer, const std::string& origin_id, const std::optional<std::string>& data = std::nullopt,
                   const std::optional<std::string>& updated = std::nullopt);
  Sql& source_sql();
  Sql& product_sql();

 private:
  std::unique_ptr<Sql> source_sql_, product_sql_;
};

}  // namespace omrek_test
