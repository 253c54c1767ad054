// In-process tests against the postgres fixture: a role and schema of the
// test's own with the product tables, and the program's settings aimed at
// them, in a working folder of the test's own.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "services/TavrelVostan/settings.h"
#include "testsupport.h"

class ProductDbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The program talks windows-1251 to the UTF8 database.
    setenv("PGCLIENTENCODING", "WIN1251", 1);
    pg_ = korda::test::Postgres();
    db_.reset(new korda::test::PgRoleSchema("tavrel", pg_.database));
    ASSERT_TRUE(db_->ok());
    ASSERT_EQ(db_->CreateProductSchema(), "");
    ASSERT_NE(getcwd(old_cwd_, sizeof old_cwd_), nullptr);
    ASSERT_EQ(chdir(dir_.path().c_str()), 0);
    TAVRELVOSTANSETTINGS& s = Settings;
    std::memset(&s, 0, sizeof s);
    Copy(s.KDSERVER, pg_.host);
    s.KDPORT = static_cast<uint16_t>(std::atoi(pg_.port.c_str()));
    s.TYPE = 1;
    s.TIMEOUTINSECONDS = 1;
    Copy(s.KDDATABASE, pg_.database);
    Copy(s.AUTHUSERNAME, db_->name());
    Copy(s.AUTHUSERPASSWORD, db_->password());
    Copy(s.KDSCHEMA, db_->name());
    s.TTLOBJECTINDAYS = 1;
  }
  void TearDown() override { ASSERT_EQ(chdir(old_cwd_), 0); }

  template <size_t N>
  static void Copy(char (&buffer)[N], const std::string& text) {
    std::snprintf(buffer, N, "%s", text.c_str());
  }

  // A UTF-8 text as an SQL expression of ASCII alone: psql inherits the
  // test's PGCLIENTENCODING (WIN1251), so literal UTF-8 bytes would be
  // read as windows-1251.
  static std::string Utf8(const std::string& text) {
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char c : text) {
      hex += digits[c >> 4];
      hex += digits[c & 15];
    }
    return "convert_from(decode('" + hex + "', 'hex'), 'UTF8')";
  }

  // Runs sql as the role in its schema; the output.
  std::string Sql(const std::string& sql) {
    bool ok = false;
    std::string out = db_->AsRole(sql, &ok);
    EXPECT_TRUE(ok) << sql.substr(0, 300) << "\n" << out;
    return out;
  }

  korda::test::PgSettings pg_;
  std::unique_ptr<korda::test::PgRoleSchema> db_;
  korda::test::TempDir dir_;
  char old_cwd_[4096];
};
