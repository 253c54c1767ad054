// The product database of the PelmarkService tests: GeoObjects and
// CurrentOperations (with the rows "getStations" and "getWhoIsInWP") in the
// schema of a login role of the test's own, in the fixture's windows-1251
// database.
#pragma once

#include <cstdio>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "test_sql.h"
#include "services/PelmarkService/settings.h"
#include "testsupport.h"

namespace pelmark_test {

// AddGeoObject files its rows under this layer by default, and both forms of the settings name it,
// so a row meant to fall outside the configured layer needs another number passed in.
constexpr int kSchoolLayer = 3;

// Cuts a value off at kSettingChars - 1 characters and always ends it with a zero. The pointer
// carries no size, so the field must have room for kSettingChars characters.
inline void Copy(char* field, const std::string& value) { std::snprintf(field, kSettingChars, "%s", value.c_str()); }

class SchoolDatabase {
 public:
  SchoolDatabase() : pg_(korda::test::Postgres()) {
    // The role comes first because the connection below logs in with its name and password.
    role_ = std::make_unique<korda::test::PgRoleSchema>("pelmark", pg_.database1251);
    if (!role_->ok()) throw std::runtime_error("the test's role and schema were not made");
    // With client_encoding set to WIN1251, the server takes the bytes of each statement as
    // windows-1251 and sends text back in it, so Cyrillic passed through sql_ must already be in
    // that code page.
    sql_ = std::make_unique<korda::test::Sql>(
        "DRIVER={PostgreSQL ANSI};SERVER=" + pg_.host + ";PORT=" + pg_.port + ";DATABASE=" + pg_.database1251 +
        ";UID=" + role_->name() + ";PWD=" + role_->password() + ";ConnSettings={SET client_encoding TO 'WIN1251'};");
    sql_->Exec(
        "CREATE TABLE \"GeoObjects\" (\"Id\" serial PRIMARY KEY, \"LayerId\" integer, \"OriginId\" varchar(255), "
        "\"OriginData\" text, \"UTCLastUpdate\" timestamp)");
    sql_->Exec(
        "CREATE TABLE \"CurrentOperations\" (\"Operation\" varchar(128), \"ReceiveTimeUTC\" timestamp, "
        "\"SavedTimeUTC\" timestamp)");
    // Both times start as NULL, so a time found here later was written after the setup.
    sql_->Exec("INSERT INTO \"CurrentOperations\" VALUES ('getStations', NULL, NULL), ('getWhoIsInWP', NULL, NULL)");
  }

  // The settings of the product database side, as loadparams would set them.
  void FillSettings(PELMARKSETTINGS& s) const {
    Copy(s.KdServer, pg_.host);
    s.KdPort = static_cast<uint16_t>(std::stoi(pg_.port));
    s.KdType = 1;
    Copy(s.KdDatabase, pg_.database1251);
    Copy(s.KdAuthUserName, role_->name());
    Copy(s.KdAuthUserPassword, role_->password());
    // The schema is given by the role's name, as in SenderSection; the two must change together.
    Copy(s.KdSchema, role_->name());
    s.LayerId = kSchoolLayer;
  }
  // The Setup.ini lines of the same.
  std::string SenderSection() const {
    return "[SENDER]\r\nKDSERVER=" + pg_.host + "\r\nKDPORT=" + pg_.port + "\r\nTYPE=1\r\nKDDATABASE=" +
           pg_.database1251 + "\r\nKDAUTHUSERNAME=" + role_->name() + "\r\nKDAUTHUSERPASSWORD=" + role_->password() +
           "\r\nKDSCHEMA=" + role_->name() + "\r\nLAYERID=" + std::to_string(kSchoolLayer) + "\r\n";
  }

  // Without data the column gets SQL NULL, not an empty text. UTCLastUpdate is left out of the
  // insert and so starts as NULL. The returned serial Id is the key for Data, DataAsUtf8 and
  // Updated.
  int AddGeoObject(const std::string& origin_id, const std::optional<std::string>& data = std::nullopt,
                   int layer = kSchoolLayer) {
    auto id = sql_->Value("INSERT INTO \"GeoObjects\" (\"LayerId\", \"OriginId\", \"OriginData\") VALUES (" +
                          std::to_string(layer) + ", " + korda::test::Quoted(origin_id) + ", " +
                          (data ? korda::test::Quoted(*data) : "NULL") + ") RETURNING \"Id\"");
    // Throws if the insert gave back no Id.
    return std::stoi(id.value());
  }
  std::optional<std::string> Data(int id) {
    return sql_->Value("SELECT \"OriginData\" FROM \"GeoObjects\" WHERE \"Id\" = " + std::to_string(id));
  }
  // The document as psql reads it in UTF-8 (the server converts it).
  std::string DataAsUtf8(int id) {
    bool ok = false;
    std::string out = role_->AsRole("SET client_encoding TO 'UTF8'; SELECT \"OriginData\" FROM \"GeoObjects\" "
                                    "WHERE \"Id\" = " + std::to_string(id) + ";", &ok);
    // A failure comes back as text, so a test comparing the document shows psql's output in its
    // mismatch.
    if (!ok) return "psql failed: " + out;
    // Drops only the one newline that ends psql's output: "a\n\n" becomes "a\n", keeping the
    // document's own.
    if (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }
  std::optional<std::string> Updated(int id) {
    return sql_->Value("SELECT \"UTCLastUpdate\" FROM \"GeoObjects\" WHERE \"Id\" = " + std::to_string(id));
  }
  // ReceiveTimeUTC and SavedTimeUTC of an operation row.
  std::pair<std::optional<std::string>, std::optional<std::string>> Operation(const std::string& name) {
    auto rows = sql_->Query("SELECT \"ReceiveTimeUTC\", \"SavedTimeUTC\" FROM \"CurrentOperations\" WHERE "
                            "\"Operation\" = " + korda::test::Quoted(name));
    // An operation without a row gives two empty optionals, not an error.
    if (rows.empty()) return {};
    return {rows[0][0], rows[0][1]};
  }
  korda::test::Sql& sql() { return *sql_; }
  const std::string& name() const { return role_->name(); }

 private:
  korda::test::PgSettings pg_;
  // Members are destroyed in reverse order, so the connection in sql_ goes before the role it is
  // logged in as; keep sql_ declared after role_.
  std::unique_ptr<korda::test::PgRoleSchema> role_;
  std::unique_ptr<korda::test::Sql> sql_;
};

}  // namespace pelmark_test
