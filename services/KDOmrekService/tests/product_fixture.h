// A test of the writer or the pass: the product database with an empty
// GeoObjects and the settings that reach it, set as loadparams would; its
// working folder (where a pass appends saverequest.txt) is a temporary one.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "frame/service_hooks.h"
#include "platform/win32/win32.h"
#include "services/KDOmrekService/passport_writer.h"
#include "services/KDOmrekService/settings.h"
#include "services/KDOmrekService/tests/passport_db.h"
#include "setup_ini.h"

namespace omrek_test {

constexpr int kLayer = 7;

inline void Copy(char* field, const std::string& value) { std::snprintf(field, kSettingChars, "%s", value.c_str()); }

class ProductDatabaseTest : public korda::test::InTempFolder {
 protected:
  static void SetUpTestSuite() { InitializeCriticalSection(&TraceLock); }

  // True for a product database in UTF-8.
  virtual bool Utf8Product() const { return false; }

  void SetUp() override {
    InTempFolder::SetUp();
    db_ = std::make_unique<PassportDatabases>(Utf8Product());
    db_->CreateGeoObjects();
    Settings = OMREKSETTINGS();
    OMREKSETTINGS& s = Settings;
    Copy(s.KdServer, db_->pg.host);
    s.KdPort = static_cast<uint16_t>(std::stoi(db_->pg.port));
    s.KdType = 1;
    Copy(s.KdDatabase, db_->product_database);
    Copy(s.KdAuthUserName, db_->product->name());
    Copy(s.KdAuthUserPassword, db_->product->password());
    Copy(s.KdSchema, db_->product->name());
    s.LayerId = kLayer;
    StopFlag = 0;
  }

  // Runs the writer on this thread, as a writer of the pool would.
  void Write(int recnum, const std::string& document, const char* date) {
    auto* passport = new PASSPORTUPDATE;
    passport->document = document;
    passport->recnum = recnum;
    passport->has_update_date = date != nullptr;
    if (date) passport->update_date = date;
    EXPECT_EQ(UpdateGeoObject(passport), 0u);
  }

  std::optional<std::string> Data(int id) {
    return db_->product_sql().Value("SELECT \"OriginData\" FROM \"GeoObjects\" WHERE \"Id\" = " + std::to_string(id));
  }
  std::optional<std::string> Date(int id) {
    return db_->product_sql().Value("SELECT \"UTCLastUpdate\" FROM \"GeoObjects\" WHERE \"Id\" = " +
                                    std::to_string(id));
  }

  std::unique_ptr<PassportDatabases> db_;
};

}  // namespace omrek_test
