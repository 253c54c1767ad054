#include "frame/odbc_connection.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <netinet/in.h>
#include <stddef.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "frame/failure_notice.h"
#include "frame/host_probe.h"
#include "cp1251.h"
#include "testsupport.h"

namespace {

using korda::test::ToCp1251;

// What PrintDiagnostics printed, header and records apart.
struct Printed {
  std::string header;
  std::vector<std::string> records;
};
Printed printed;

void Capture(bool header, const char* line) {
  if (header) {
    printed.header += line;
  } else {
    printed.records.push_back(line);
  }
}

std::string Records() {
  std::string all;
  for (const std::string& r : printed.records) all += r;
  return all;
}

int OpenDescriptors() {
  int count = 0;
  if (DIR* dir = opendir("/proc/self/fd")) {
    while (readdir(dir)) count++;
    closedir(dir);
  }
  return count;
}

class OdbcConnectionTest : public testing::Test {
 protected:
  void SetUp() override {
    pg_ = korda::test::Postgres();
    port_ = static_cast<uint16_t>(std::atoi(pg_.port.c_str()));
    printed = Printed();
    SetOdbcDiagnosticsPrinter(Capture);
  }
  void TearDown() override { SetOdbcDiagnosticsPrinter(nullptr); }

  int ConnectPostgres(OdbcConnection& db, const char* password = nullptr) {
    return db.Connect(pg_.host.c_str(), pg_.database.c_str(), pg_.user.c_str(),
                      password ? password : pg_.password.c_str(), port_, kOdbcPostgres);
  }
  std::string ScalarText(OdbcConnection& db, const char* sql) {
    if (!SqlSucceeded(SQLExecDirect(db.stmt, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql)), SQL_NTS))) {
      return "<failed>";
    }
    char value[256] = {0};
    SQLLEN indicator = 0;
    SQLBindCol(db.stmt, 1, SQL_C_CHAR, value, sizeof value, &indicator);
    std::string result = FetchHasRow(SQLFetch(db.stmt)) ? value : "<no row>";
    SQLCloseCursor(db.stmt);
    SQLFreeStmt(db.stmt, SQL_UNBIND);
    return result;
  }

  korda::test::PgSettings pg_;
  uint16_t port_ = 0;
};

TEST_F(OdbcConnectionTest, ConnectsRunsAndDisconnects) {
  OdbcConnection db;
  ASSERT_EQ(ConnectPostgres(db), 0);
  EXPECT_EQ(db.connected, 1);
  EXPECT_NE(db.env, nullptr);
  EXPECT_NE(db.dbc, nullptr);
  EXPECT_NE(db.stmt, nullptr);
  EXPECT_EQ(std::string(db.connStr), "DRIVER={PostgreSQL ANSI};Server=" + pg_.host + ";Port=" + pg_.port +
                                         ";DATABASE=" + pg_.database + ";UID=" + pg_.user + ";Pwd=" + pg_.password);
  EXPECT_GT(db.completedLen, 0);

  EXPECT_TRUE(db.Execute("SELECT 1"));
  SQLCloseCursor(db.stmt);
  EXPECT_FALSE(db.Execute("SELEKT 1"));
  EXPECT_EQ(GetSqlErrorClass(db.stmt), 0);  // a PostgreSQL error is never 1105
  EXPECT_FALSE(db.Execute(nullptr));

  EXPECT_EQ(db.Disconnect(), 0);
  EXPECT_EQ(db.connected, 0);
  EXPECT_EQ(db.env, nullptr);
  EXPECT_EQ(db.dbc, nullptr);
  EXPECT_EQ(db.stmt, nullptr);
  EXPECT_FALSE(db.Execute("SELECT 1"));
  EXPECT_EQ(db.Disconnect(), 0);  // twice is harmless
}

TEST_F(OdbcConnectionTest, BoundParameterStatement) {
  OdbcConnection db;
  ASSERT_EQ(ConnectPostgres(db), 0);
  char text[] = "korda";
  SQLLEN text_length = SQL_NTS;
  ASSERT_TRUE(SqlSucceeded(SQLBindParameter(db.stmt, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 255, 0, text,
                                            0, &text_length)));
  ASSERT_TRUE(db.Execute("SELECT CAST(? AS text) || '-' || 42"));
  char value[64] = {0};
  SQLLEN indicator = 0;
  SQLBindCol(db.stmt, 1, SQL_C_CHAR, value, sizeof value, &indicator);
  ASSERT_TRUE(FetchHasRow(SQLFetch(db.stmt)));
  EXPECT_STREQ(value, "korda-42");
  EXPECT_FALSE(FetchHasRow(SQLFetch(db.stmt)));  // SQL_NO_DATA ends the loop
}

TEST_F(OdbcConnectionTest, TruncatedColumnStillCountsAsARow) {
  OdbcConnection db;
  ASSERT_EQ(ConnectPostgres(db), 0);
  ASSERT_TRUE(db.Execute("SELECT 'abcdef'::text"));
  char small[4] = {0};
  SQLLEN indicator = 0;
  SQLBindCol(db.stmt, 1, SQL_C_CHAR, small, sizeof small, &indicator);
  SQLRETURN rc = SQLFetch(db.stmt);
  EXPECT_EQ(rc, SQL_SUCCESS_WITH_INFO);
  EXPECT_TRUE(FetchHasRow(rc));
  EXPECT_TRUE(db.FetchHasRow(rc));
  EXPECT_STREQ(small, "abc");
  db.PrintDiagnostics("SQLFetch", db.stmt, SQL_HANDLE_STMT);
  ASSERT_FALSE(printed.records.empty());
  EXPECT_EQ(printed.records[0].compare(0, 8, "01004:1:"), 0) << printed.records[0];
}

TEST_F(OdbcConnectionTest, WrongPasswordFailsWithDiagnostics) {
  OdbcConnection db;
  EXPECT_EQ(ConnectPostgres(db, "not-the-password"), -1);
  EXPECT_EQ(db.connected, 0);
  db.PrintDiagnostics("SQLDriverConnect", db.dbc, SQL_HANDLE_DBC);
  EXPECT_EQ(printed.header, "\nThe driver reported the following diagnostics whilst running SQLDriverConnect\n\n");
  EXPECT_NE(Records().find("08001:1:"), std::string::npos) << Records();
  EXPECT_EQ(Records().find("not-the-password"), std::string::npos);
  EXPECT_EQ(db.Disconnect(), 0);  // frees what the failed connect allocated
  EXPECT_EQ(db.env, nullptr);
  EXPECT_EQ(db.dbc, nullptr);
}

TEST_F(OdbcConnectionTest, ConnectionStringPerKindAndFailingDrivers) {
  korda::test::RefusingPort refusing;  // stays closed while the drivers try it
  int closed = refusing.port();
  struct Case {
    int kind;
    std::string text;
    const char* state;  // expected in the diagnostics
  };
  const std::string p = std::to_string(closed);
  // A password the drivers' messages do not hold (those are withheld).
  const Case cases[] = {
      {kOdbcSqlServer, "DRIVER={SQL Server};Server=127.0.0.1," + p + ";DATABASE=korda;UID=u;Pwd=Pw-q7",
       "08001"},
      {kOdbcPostgres,
       "DRIVER={PostgreSQL ANSI};Server=127.0.0.1;Port=" + p + ";DATABASE=korda;UID=u;Pwd=Pw-q7", "08001"},
      {kOdbcFirebird,
       "DRIVER={FireBird/InterBase(r) driver};DBNAME=127.0.0.1:korda;UID=u;Pwd=Pw-q7;Port=" + p,
       "Can't open lib 'FireBird/InterBase(r) driver'"},  // no such driver here
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    printed = Printed();
    OdbcConnection db;
    EXPECT_EQ(db.Connect("127.0.0.1", "korda", "u", "Pw-q7", static_cast<uint16_t>(closed), c.kind), -1);
    EXPECT_EQ(std::string(db.connStr), c.text);
    EXPECT_EQ(db.connected, 0);
    db.PrintDiagnostics("SQLDriverConnect", db.dbc, SQL_HANDLE_DBC);
    EXPECT_NE(Records().find(c.state), std::string::npos) << Records();
    EXPECT_EQ(printed.header, "\nThe driver reported the following diagnostics whilst running SQLDriverConnect\n\n");
    // Records are numbered from 1 without a gap; FreeTDS reports several.
    if (c.kind == kOdbcSqlServer) {
      EXPECT_GE(printed.records.size(), 2u) << Records();
    }
    for (size_t i = 0; i < printed.records.size(); i++) {
      EXPECT_TRUE(std::regex_search(printed.records[i], std::regex("^[0-9A-Z]{5}:" + std::to_string(i + 1) + ":-?[0-9]+:")))
          << printed.records[i];
    }
  }
}

TEST_F(OdbcConnectionTest, UnknownKindAndNullSettingsCallNoDriver) {
  struct Case {
    const char *server, *database, *user, *password;
    int kind;
    int result;
  };
  const Case cases[] = {
      {nullptr, "d", "u", "p", 1, -1}, {"s", nullptr, "u", "p", 1, -2}, {"s", "d", nullptr, "p", 1, -3},
      {"s", "d", "u", nullptr, 1, -4}, {nullptr, nullptr, nullptr, nullptr, 1, -1},
      {"127.0.0.1", "d", "u", "p", 3, -1}, {"127.0.0.1", "d", "u", "p", -1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "kind " << c.kind << " result " << c.result);
    OdbcConnection db;
    EXPECT_EQ(db.Connect(c.server, c.database, c.user, c.password, 5432, c.kind), c.result);
    EXPECT_EQ(db.env, nullptr);
    EXPECT_EQ(db.dbc, nullptr);
    EXPECT_EQ(db.connected, 0);
  }
  OdbcConnection db;
  EXPECT_EQ(db.DriverConnect(""), -1);
  EXPECT_EQ(db.DriverConnect(nullptr), -1);
  EXPECT_EQ(db.env, nullptr);
}

TEST_F(OdbcConnectionTest, SettingsThatDoNotFitOrWouldChangeTheStringAreRefused) {
  const std::string long_value(254, 'x');
  struct Case {
    std::string server, database, user, password;
  };
  const Case cases[] = {
      {long_value, "d", "u", "p"},
      {"127.0.0.1", "d", "u", long_value},
      {"127.0.0.1", "d", "u", std::string(200, 'p')},                 // 255 characters and more in all
      {"127.0.0.1", "d", "u", "secret;Server=elsewhere"},              // would add an attribute
      {"127.0.0.1", "d;UID=postgres", "u", "p"},
      {"127.0.0.1", "d", "u", "{braced}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.password.substr(0, 30));
    OdbcConnection db;
    EXPECT_EQ(db.Connect(c.server.c_str(), c.database.c_str(), c.user.c_str(), c.password.c_str(), port_,
                         kOdbcPostgres),
              -1);
    EXPECT_STREQ(db.connStr, "");
    EXPECT_EQ(db.env, nullptr);  // refused before anything is allocated
  }
  // A password with a brace inside (not first) is written as it stands.
  OdbcConnection db;
  db.Connect("127.0.0.1", "d", "u", "a}b{c", 1, kOdbcPostgres);
  EXPECT_STREQ(db.connStr, "DRIVER={PostgreSQL ANSI};Server=127.0.0.1;Port=1;DATABASE=d;UID=u;Pwd=a}b{c");
}

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

TEST_F(OdbcConnectionTest, AFailedConnectKeepsTheDriversReasonWithoutThePassword) {
  korda::test::RefusingPort refusing;
  const uint16_t closed = static_cast<uint16_t>(refusing.port());
  const std::string host = pg_.host, database = pg_.database, user = pg_.user;
  struct Case {
    const char* name;
    std::string server, user, password;
    uint16_t port;
    int kind;
    std::string reason;  // a part of ConnectFailure, "" for a connect that works
    std::string secret;  // never in it, any case
  };
  const Case cases[] = {
      {"works", host, user, pg_.password, port_, kOdbcPostgres, "", ""},
      {"closed port", "127.0.0.1", user, "Pw-closed-7", closed, kOdbcPostgres,
       "SQLSTATE 08001: ", "Pw-closed-7"},
      {"wrong password", host, user, "Not-The-Pw-4", port_, kOdbcPostgres, "password authentication failed",
       "Not-The-Pw-4"},
      // The driver names the user: with the password as user name in
      // another case the message holds it.
      {"echoed password", host, "Secret9X", "secret9x", port_, kOdbcPostgres,
       "SQLSTATE 08001: (the message is withheld: it holds the password)", "secret9x"},
      // After a connect of the process that worked, the driver gives the
      // user's windows-1251 bytes read as Latin-1, in UTF-8.
      {"echoed password in windows-1251 letters", host, ToCp1251("СЕКРЕТ9Х"), ToCp1251("секрет9х"), port_,
       kOdbcPostgres, "SQLSTATE 08001: (the message is withheld: it holds the password)", ToCp1251("СЕКРЕТ9Х")},
      {"unwritable setting", host, user, "a;b", port_, kOdbcPostgres,
       "a setting holds ';' or begins with '{'", ""},
      {"unknown kind", host, user, "pw", port_, 7, "no driver for database kind 7", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OdbcConnection db;
    int result =
        db.Connect(c.server.c_str(), database.c_str(), c.user.c_str(), c.password.c_str(), c.port, c.kind);
    EXPECT_EQ(result == 0, c.reason.empty());
    if (c.reason.empty()) {
      EXPECT_EQ(db.ConnectFailure(), "");
    } else {
      EXPECT_NE(db.ConnectFailure().find(c.reason), std::string::npos) << db.ConnectFailure();
      EXPECT_EQ(db.ConnectFailure().find('\n'), std::string::npos) << db.ConnectFailure();
    }
    if (!c.secret.empty()) {
      EXPECT_EQ(Lower(db.ConnectFailure()).find(Lower(c.secret)), std::string::npos);
      EXPECT_EQ(db.ConnectFailure().find(c.secret), std::string::npos);
    }
    db.Disconnect();
  }
}

// The diagnostics follow the rule of the connect's reason: a record whose
// message holds the password, in any case and wherever the print cuts it,
// shows its state and numbers but not its text.
TEST_F(OdbcConnectionTest, DiagnosticsWithholdAMessageThatHoldsThePassword) {
  const std::string withheld = "(the message is withheld: it holds the password)\n";
  // The driver names the user, who is the password in another case: in
  // ASCII, and in windows-1251 letters, which the "C" locale this test
  // runs in does not fold.
  const std::pair<std::string, std::string> users[] = {{"Secret9X", "secret9x"},
                                                       {ToCp1251("СЕКРЕТ9Х"), ToCp1251("секрет9х")}};
  for (const auto& user : users) {
    SCOPED_TRACE(user.first);
    printed = Printed();
    OdbcConnection db;
    ASSERT_EQ(db.Connect(pg_.host.c_str(), pg_.database.c_str(), user.first.c_str(), user.second.c_str(), port_,
                         kOdbcPostgres),
              -1);
    db.PrintDiagnostics("SQLDriverConnect", db.dbc, SQL_HANDLE_DBC);
    EXPECT_EQ(printed.header,
              "\nThe driver reported the following diagnostics whilst running SQLDriverConnect\n\n");
    ASSERT_FALSE(printed.records.empty());
    EXPECT_EQ(printed.records[0].rfind("08001:1:", 0), 0u) << Records();
    EXPECT_NE(Records().find(withheld), std::string::npos) << Records();
    EXPECT_EQ(Records().find(user.first), std::string::npos) << Records();
    EXPECT_EQ(Lower(Records()).find("secret9x"), std::string::npos) << Records();
  }
  printed = Printed();
  OdbcConnection db;
  ASSERT_EQ(ConnectPostgres(db), 0);
  std::string upper = pg_.password;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct Case {
    const char* name;
    std::string raised;  // the text of the statement's error
    bool hidden;
  };
  const Case cases[] = {
      {"password in another case", "no table " + upper, true},
      {"no password", "no table korda", false},
      {"longer than the print, password at its end", std::string(400, 'x') + upper, true},
      {"longer than the print, no password", std::string(400, 'x'), false},
  };
  std::vector<Case> all(std::begin(cases), std::end(cases));
  // The password across the 255 characters printed of a record, wherever
  // the driver's own words before the text put the cut.
  for (size_t before = 220; before <= 260; before += 4) {
    all.push_back({"across the cut", std::string(before, 'y') + upper, true});
  }
  for (const Case& c : all) {
    SCOPED_TRACE(testing::Message() << c.name << ", " << c.raised.size() << " characters");
    printed = Printed();
    EXPECT_FALSE(db.Execute(("DO $k$BEGIN RAISE EXCEPTION '%', $t$" + c.raised + "$t$; END$k$").c_str()));
    db.PrintDiagnostics("SQLExecDirect", db.stmt, SQL_HANDLE_STMT);
    ASSERT_FALSE(printed.records.empty());
    EXPECT_EQ(printed.records[0].rfind("P0001:1:", 0), 0u) << Records();
    EXPECT_EQ(Records().find(withheld) != std::string::npos, c.hidden) << Records();
    // Not even the start of the password is printed.
    EXPECT_EQ(Lower(Records()).find(Lower(pg_.password.substr(0, 8))), std::string::npos) << Records();
    if (!c.hidden) {
      EXPECT_NE(Records().find(c.raised.substr(0, 200)), std::string::npos) << Records();
    }
    SQLFreeStmt(db.stmt, SQL_CLOSE);
  }
}

// A password in windows-1251 letters, held by a statement's error in
// another case, is withheld whichever encoding the connection talks: the
// driver hands the server's text over in the client encoding, windows-1251
// or UTF-8 (the "PostgreSQL ANSI" driver's choice in the "C" locale).
TEST_F(OdbcConnectionTest, DiagnosticsWithholdAPasswordInCyrillicLettersInEitherEncoding) {
  korda::test::PgRoleSchema role("cyr", pg_.database1251);
  ASSERT_TRUE(role.ok());
  const std::string withheld = "(the message is withheld: it holds the password)\n";
  const struct {
    const char* what;
    std::string password;  // UTF-8 here, windows-1251 in the settings
    std::string raised;    // UTF-8: the text of the statement's error
    bool hidden;
  } cases[] = {
      {"other case", "Пароль9Ж", "no table пАРОЛЬ9ж", true},
      {"Ё and Ї", "Ёжик9Ї", "no table ёЖИК9ї here", true},
      {"another word", "Пароль9Ж", "no table пАРОЛЬ8ж", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A WIN1251 database keeps the password's windows-1251 bytes, which
    // the driver sends.
    bool ok = false;
    std::string out = role.Admin("SET client_encoding TO 'WIN1251'; ALTER ROLE " + role.name() + " PASSWORD '" +
                                     ToCp1251(c.password) + "';",
                                 &ok);
    ASSERT_TRUE(ok) << out;
    OdbcConnection db;
    ASSERT_EQ(db.Connect(pg_.host.c_str(), pg_.database.c_str(), role.name().c_str(), ToCp1251(c.password).c_str(),
                         port_, kOdbcPostgres),
              0)
        << db.ConnectFailure();
    std::string hex;
    for (unsigned char byte : c.raised) {
      char two[3];
      std::snprintf(two, sizeof two, "%02x", byte);
      hex += two;
    }
    for (const std::string encoding : {"WIN1251", "UTF8"}) {
      SCOPED_TRACE(encoding);
      ASSERT_TRUE(db.Execute(("SET client_encoding TO '" + encoding + "'").c_str()));
      SQLFreeStmt(db.stmt, SQL_CLOSE);
      printed = Printed();
      EXPECT_FALSE(db.Execute(("DO $k$BEGIN RAISE EXCEPTION '%', convert_from(decode('" + hex +
                               "', 'hex'), 'UTF8'); END$k$")
                                  .c_str()));
      db.PrintDiagnostics("SQLExecDirect", db.stmt, SQL_HANDLE_STMT);
      ASSERT_FALSE(printed.records.empty());
      EXPECT_EQ(printed.records[0].rfind("P0001:1:", 0), 0u) << Records();
      const std::string sent = encoding == "UTF8" ? c.raised : ToCp1251(c.raised);
      EXPECT_EQ(Records().find(sent) != std::string::npos, !c.hidden) << Records();
      EXPECT_EQ(Records().find(withheld) != std::string::npos, c.hidden) << Records();
      SQLFreeStmt(db.stmt, SQL_CLOSE);
    }
  }
}

TEST_F(OdbcConnectionTest, TheConnectNoticeSaysAFailureOnceAndTheEndOfIt) {
  korda::test::RefusingPort refusing;
  const uint16_t closed = static_cast<uint16_t>(refusing.port());
  const std::string peer = "database '" + pg_.database + "' at 127.0.0.1:" + std::to_string(closed);
  FailureNotice notice;
  std::vector<std::string> lines;
  for (int pass = 0; pass < 3; ++pass) {
    OdbcConnection db;
    bool connected = db.Connect("127.0.0.1", pg_.database.c_str(), pg_.user.c_str(), pg_.password.c_str(),
                                closed, kOdbcPostgres) == 0;
    lines.push_back(DatabaseConnectNotice(notice, db, connected, "127.0.0.1", closed, pg_.database.c_str()));
  }
  for (int pass = 0; pass < 2; ++pass) {
    OdbcConnection db;
    bool connected = ConnectPostgres(db) == 0;
    lines.push_back(DatabaseConnectNotice(notice, db, connected, "127.0.0.1", closed, pg_.database.c_str()));
  }
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0].rfind(peer + ": connect failed: SQLSTATE 08001: ", 0), 0u) << lines[0];
  EXPECT_EQ(lines[1], "");
  EXPECT_EQ(lines[2], "");
  EXPECT_EQ(lines[3], peer + " connects again\n");
  EXPECT_EQ(lines[4], "");
}

// A host that does not answer the probe before a connect is a refusing
// database of its own reason under the same notice: said once, a driver's
// refusal after it said too, and the end of both.
TEST_F(OdbcConnectionTest, AProbeThatFailsIsSaidUnderTheSameNotice) {
  korda::test::RefusingPort refusing;
  const uint16_t closed = static_cast<uint16_t>(refusing.port());
  const std::string at = "127.0.0.1:" + std::to_string(closed);
  const std::string peer = "database '" + pg_.database + "' at " + at;
  FailureNotice notice(0);  // every change said, however soon it comes
  std::vector<std::string> lines;
  for (int pass = 0; pass < 3; ++pass) {
    ASSERT_FALSE(hostconnect_resolving("127.0.0.1", closed, 2));
    lines.push_back(DatabaseProbeNotice(notice, "127.0.0.1", closed, pg_.database.c_str()));
  }
  {
    OdbcConnection db;
    bool connected = ConnectPostgres(db, "Wrong-Pw") == 0;
    lines.push_back(DatabaseConnectNotice(notice, db, connected, "127.0.0.1", closed, pg_.database.c_str()));
  }
  lines.push_back(DatabaseProbeNotice(notice, "127.0.0.1", closed, pg_.database.c_str()));
  for (int pass = 0; pass < 2; ++pass) {
    OdbcConnection db;
    bool connected = ConnectPostgres(db) == 0;
    lines.push_back(DatabaseConnectNotice(notice, db, connected, "127.0.0.1", closed, pg_.database.c_str()));
  }
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(lines[0], peer + ": connect failed: " + at + " does not answer\n");
  EXPECT_EQ(lines[1], "");
  EXPECT_EQ(lines[2], "");
  EXPECT_EQ(lines[3].rfind(peer + ": connect failed: SQLSTATE 08001: ", 0), 0u) << lines[3];
  EXPECT_EQ(lines[4], peer + ": connect failed: " + at + " does not answer\n");
  EXPECT_EQ(lines[5], peer + " connects again\n");
  EXPECT_EQ(lines[6], "");
}

// A program that also connects without the probe: one outage gives the
// probe's line and the driver's refusal once each, then nothing while they
// take turns, pass after pass; the probe is said again once the connects
// have worked and it stays.
TEST_F(OdbcConnectionTest, AProbeBesideConnectsIsNotSaidWhileTheirFailureStands) {
  korda::test::RefusingPort refusing;
  const int closed = refusing.port();
  const std::string at = "127.0.0.1:" + std::to_string(closed);
  const std::string peer = "database '" + pg_.database + "' at " + at;
  FailureNotice notice;  // the programs' quiet minute
  auto probe = [&] { return DatabaseProbeNoticeBesideConnects(notice, "127.0.0.1", closed, pg_.database.c_str()); };
  auto connect = [&](int port) {
    OdbcConnection db;
    bool connected = db.Connect(pg_.host.c_str(), pg_.database.c_str(), pg_.user.c_str(), pg_.password.c_str(), port,
                                kOdbcPostgres) == 0;
    return DatabaseConnectNotice(notice, db, connected, "127.0.0.1", closed, pg_.database.c_str());
  };
  EXPECT_EQ(probe(), peer + ": connect failed: " + at + " does not answer\n");
  const std::string refused = connect(closed);
  EXPECT_EQ(refused.rfind(peer + ": connect failed: SQLSTATE 08001: ", 0), 0u) << refused;
  for (int pass = 0; pass < 3; ++pass) {
    SCOPED_TRACE(pass);
    EXPECT_EQ(probe(), "");
    EXPECT_EQ(probe(), "");
    EXPECT_EQ(connect(closed), "");
    EXPECT_EQ(connect(closed), "");
  }
  EXPECT_EQ(connect(port_), peer + " connects again\n");
  // Said within the minute: again at its second pass in a row.
  EXPECT_EQ(probe(), "");
  EXPECT_EQ(probe(), peer + ": connect failed: " + at + " does not answer\n");
  EXPECT_EQ(probe(), "");
}

TEST_F(OdbcConnectionTest, ConnectingAgainReleasesTheEarlierConnection) {
  OdbcConnection warmup;  // let the driver manager load its libraries first
  ASSERT_EQ(ConnectPostgres(warmup), 0);
  warmup.Disconnect();
  int before = OpenDescriptors();
  {
    OdbcConnection db;
    for (int i = 0; i < 30; i++) ASSERT_EQ(ConnectPostgres(db), 0);  // never disconnected between
    EXPECT_EQ(ScalarText(db, "SELECT 'still here'"), "still here");
    EXPECT_EQ(db.Reconnect(), 0);
    EXPECT_EQ(ScalarText(db, "SELECT 'again'"), "again");
  }  // and released by the destructor
  for (int i = 0; i < 30; i++) {
    OdbcConnection db;
    ASSERT_EQ(ConnectPostgres(db), 0);
  }
  EXPECT_LE(OpenDescriptors(), before + 1);
}

TEST_F(OdbcConnectionTest, KilledBackendFailsAndTheObjectCanStillBeDisconnected) {
  OdbcConnection victim, killer;
  ASSERT_EQ(ConnectPostgres(victim), 0);
  ASSERT_EQ(ConnectPostgres(killer), 0);
  std::string pid = ScalarText(victim, "SELECT pg_backend_pid()");
  ASSERT_EQ(ScalarText(killer, ("SELECT pg_terminate_backend(" + pid + ")").c_str()), "1");
  bool gone = korda::test::WaitFor(
      [&] { return ScalarText(killer, ("SELECT count(*) FROM pg_stat_activity WHERE pid = " + pid).c_str()) == "0"; },
      std::chrono::seconds(60));
  ASSERT_TRUE(gone);

  EXPECT_FALSE(victim.Execute("SELECT 1"));
  victim.PrintDiagnostics("SQLExecDirect", victim.stmt, SQL_HANDLE_STMT);
  EXPECT_FALSE(printed.records.empty());
  EXPECT_EQ(victim.Disconnect(), 0);
  EXPECT_EQ(victim.dbc, nullptr);
}

TEST_F(OdbcConnectionTest, ThreadsConnectSideBySide) {
  std::atomic<int> connected{0};
  std::vector<std::thread> workers;
  for (int t = 0; t < 4; t++) {
    workers.emplace_back([&] {
      for (int i = 0; i < 5; i++) {
        OdbcConnection db;
        if (ConnectPostgres(db) == 0 && db.Execute("SELECT 1")) connected++;
        db.Disconnect();
      }
    });
  }
  for (auto& w : workers) w.join();
  EXPECT_EQ(connected.load(), 20);
}

// A database whose answers stop coming while the connection stays open: the
// statement returns after the time-out, failed, and the object connects
// again once the answers flow.
TEST_F(OdbcConnectionTest, StatementWhoseAnswerNeverComesReturnsAfterTheTimeOut) {
  korda::test::TcpRelay relay(pg_.host, port_);
  constexpr int kTimeout = 3;
  SetOdbcQueryTimeout(kTimeout);
  OdbcConnection db;
  int connected = db.Connect(pg_.host.c_str(), pg_.database.c_str(), pg_.user.c_str(), pg_.password.c_str(),
                             static_cast<uint16_t>(relay.port()), kOdbcPostgres);
  SetOdbcQueryTimeout(60);
  ASSERT_EQ(connected, 0);
  ASSERT_TRUE(db.Execute("SELECT 1"));
  SQLFreeStmt(db.stmt, SQL_CLOSE);
  // Idle for longer than the time-out: that is no statement waiting.
  std::this_thread::sleep_for(std::chrono::seconds(kTimeout + 2));
  ASSERT_TRUE(db.Execute("SELECT 1"));
  SQLFreeStmt(db.stmt, SQL_CLOSE);
  // After a silence longer than the time-out, an answer that comes within
  // the time-out of its statement is waited for (the silence counts from
  // the statement's send, not from the last answer).
  std::this_thread::sleep_for(std::chrono::seconds(kTimeout + 2));
  relay.Hold();
  bool late_answer = false;
  std::thread late([&] { late_answer = db.Execute("SELECT 1"); });
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  relay.Release();
  late.join();
  EXPECT_TRUE(late_answer) << db.failedState << " " << db.failedText;
  SQLFreeStmt(db.stmt, SQL_CLOSE);
  if (!late_answer) {
    ASSERT_EQ(db.Reconnect(), 0);
  }
  relay.Hold();
  std::atomic<bool> done{false};
  bool succeeded = true;
  auto start = std::chrono::steady_clock::now();
  std::thread statement([&] {
    succeeded = db.Execute("SELECT 2");
    db.NoteFailure(db.stmt);
    done = true;
  });
  bool returned = korda::test::WaitFor([&] { return done.load(); }, std::chrono::seconds(kTimeout + 60));
  auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  if (!returned) relay.Release();  // lets the thread end; the test has failed already
  statement.join();
  ASSERT_TRUE(returned) << "no return after " << took.count() << " ms";
  EXPECT_FALSE(succeeded);
  EXPECT_GE(took.count(), kTimeout * 1000 - 500);
  EXPECT_FALSE(IsDataFault(db.failedState)) << db.failedState << " " << db.failedText;
  std::printf("time-out after %lld ms: %s %s\n", static_cast<long long>(took.count()), db.failedState,
              db.failedText);

  relay.Release();
  ASSERT_EQ(db.Reconnect(), 0);
  EXPECT_TRUE(db.Execute("SELECT 3"));
}

// A plain socket of the process that waits in recv for an answer that does
// not come; returns once the socket is shut down or closed.
class SilentSocket {
 public:
  // address: "127.0.0.1" or "::1". ok() is false when nothing could listen
  // or connect there (with a listener of our own: listen).
  SilentSocket(const std::string& address, int port, bool listen) {
    bool v6 = address.find(':') != std::string::npos;
    sockaddr_storage to{};
    socklen_t length;
    if (v6) {
      auto* a = reinterpret_cast<sockaddr_in6*>(&to);
      a->sin6_family = AF_INET6;
      a->sin6_port = htons(static_cast<uint16_t>(port));
      inet_pton(AF_INET6, address.c_str(), &a->sin6_addr);
      length = sizeof *a;
    } else {
      auto* a = reinterpret_cast<sockaddr_in*>(&to);
      a->sin_family = AF_INET;
      a->sin_port = htons(static_cast<uint16_t>(port));
      inet_pton(AF_INET, address.c_str(), &a->sin_addr);
      length = sizeof *a;
    }
    if (listen) {
      listener_ = socket(to.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
      int one = 1;
      if (v6) setsockopt(listener_, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
      if (bind(listener_, reinterpret_cast<sockaddr*>(&to), length) != 0 || ::listen(listener_, 4) != 0)
        return;
    }
    fd_ = socket(to.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (connect(fd_, reinterpret_cast<sockaddr*>(&to), length) != 0) return;
    ok_ = true;
    reader_ = std::thread([this] {
      char byte;
      (void)!recv(fd_, &byte, 1, 0);
      returned_ = true;
    });
  }
  ~SilentSocket() {
    if (fd_ >= 0) shutdown(fd_, SHUT_RDWR);
    if (reader_.joinable()) reader_.join();
    if (fd_ >= 0) close(fd_);
    if (listener_ >= 0) close(listener_);
  }
  bool ok() const { return ok_; }
  bool returned() const { return returned_; }

 private:
  int listener_ = -1, fd_ = -1;
  bool ok_ = false;
  std::atomic<bool> returned_{false};
  std::thread reader_;
};

// The watchdog shuts down only what the driver made to the database's
// address and port: a silent socket of the process to the same port on
// another address, or to the database itself but made by other code before
// the connect, is left waiting.
TEST_F(OdbcConnectionTest, WatchdogLeavesSocketsTheDriverDidNotMake) {
  ASSERT_EQ(pg_.host, "127.0.0.1");
  struct Case {
    const char* what;
    const char* address;
    bool listen;
  } cases[] = {
      {"[::1] on the database's port", "::1", true},
      {"the database's own address and port", "127.0.0.1", false},
  };
  constexpr int kTimeout = 2;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SilentSocket silent(c.address, port_, c.listen);
    if (!silent.ok()) {
      std::printf("skipped: nothing at %s port %d\n", c.address, port_);
      continue;
    }
    SetOdbcQueryTimeout(kTimeout);
    OdbcConnection db;
    int connected = ConnectPostgres(db);
    SetOdbcQueryTimeout(60);
    ASSERT_EQ(connected, 0);
    ASSERT_TRUE(db.Execute("SELECT 1"));
    SQLFreeStmt(db.stmt, SQL_CLOSE);
    std::this_thread::sleep_for(std::chrono::seconds(kTimeout + 3));
    EXPECT_FALSE(silent.returned());
    EXPECT_TRUE(db.Execute("SELECT 1"));
    SQLFreeStmt(db.stmt, SQL_CLOSE);
  }
}

// Each connection keeps the time-out it was made with: a connection with a
// long one waits for its answer while another to the same port, with a
// short one, is ended after its own.
TEST_F(OdbcConnectionTest, EachConnectionKeepsItsOwnTimeOut) {
  korda::test::TcpRelay relay(pg_.host, port_);
  auto connect = [&](OdbcConnection& db, int timeout) {
    SetOdbcQueryTimeout(timeout);
    int connected = db.Connect(pg_.host.c_str(), pg_.database.c_str(), pg_.user.c_str(), pg_.password.c_str(),
                               static_cast<uint16_t>(relay.port()), kOdbcPostgres);
    SetOdbcQueryTimeout(60);
    return connected;
  };
  OdbcConnection quick, patient;
  ASSERT_EQ(connect(quick, 2), 0);
  ASSERT_EQ(connect(patient, 60), 0);
  relay.Hold();
  std::atomic<bool> quick_done{false}, patient_done{false};
  bool quick_ok = true, patient_ok = false;
  std::thread a([&] {
    quick_ok = quick.Execute("SELECT 1");
    quick_done = true;
  });
  std::thread b([&] {
    patient_ok = patient.Execute("SELECT 2");
    patient_done = true;
  });
  bool ended = korda::test::WaitFor([&] { return quick_done.load(); }, std::chrono::seconds(60));
  // Past the short time-out by more than two checks of the watchdog.
  std::this_thread::sleep_for(std::chrono::seconds(3));
  bool patient_waited = !patient_done.load();
  relay.Release();
  a.join();
  b.join();
  EXPECT_TRUE(ended);
  EXPECT_FALSE(quick_ok);
  EXPECT_TRUE(patient_waited);
  EXPECT_TRUE(patient_ok) << patient.failedState;
}

// Where a seccomp profile refuses process_vm_readv (and, further, pipes),
// the watchdog says so once on the error stream at the first connect and
// still ends a statement whose answer does not come.
class RefusedCallsTest : public OdbcConnectionTest {
 protected:
  // Every thread of the process gets EPERM from the calls from now on.
  static bool Refuse(const std::vector<long>& calls) {
    std::vector<sock_filter> filter;
    filter.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)));
    for (long call : calls) {
      filter.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(call), 0, 1));
      filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EPERM & SECCOMP_RET_DATA)));
    }
    filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    sock_fprog program{static_cast<unsigned short>(filter.size()), filter.data()};
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_TSYNC, &program) == 0;
  }

  // Connects twice through a relay with the error stream in a file, then
  // holds the relay under a statement; returns what the stream got.
  std::string StuckStatementEnds(const std::vector<long>& refused, bool idle_first) {
    korda::test::TcpRelay relay(pg_.host, port_);
    korda::test::TempDir dir;
    EXPECT_TRUE(Refuse(refused));
    std::fflush(stderr);
    int saved = dup(2);
    int file = open(dir.File("stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(file, 2);
    close(file);
    constexpr int kTimeout = 3;
    SetOdbcQueryTimeout(kTimeout);
    OdbcConnection first, db;
    auto connect = [&](OdbcConnection& c) {
      return c.Connect(pg_.host.c_str(), pg_.database.c_str(), pg_.user.c_str(), pg_.password.c_str(),
                       static_cast<uint16_t>(relay.port()), kOdbcPostgres);
    };
    int connected = connect(first) | connect(db);
    SetOdbcQueryTimeout(60);
    std::fflush(stderr);
    dup2(saved, 2);
    close(saved);
    EXPECT_EQ(connected, 0);
    if (connected != 0) return "";
    EXPECT_TRUE(db.Execute("SELECT 1"));
    SQLFreeStmt(db.stmt, SQL_CLOSE);
    if (idle_first) {
      // Idle past the time-out: still no statement waiting.
      std::this_thread::sleep_for(std::chrono::seconds(kTimeout + 2));
      EXPECT_TRUE(db.Execute("SELECT 1"));
      SQLFreeStmt(db.stmt, SQL_CLOSE);
    }
    relay.Hold();
    std::atomic<bool> done{false};
    bool succeeded = true;
    std::thread statement([&] {
      succeeded = db.Execute("SELECT 2");
      done = true;
    });
    bool returned = korda::test::WaitFor([&] { return done.load(); }, std::chrono::seconds(kTimeout + 60));
    relay.Release();
    statement.join();
    EXPECT_TRUE(returned);
    EXPECT_FALSE(succeeded);
    return korda::test::ReadFile(dir.File("stderr"));
  }

  static int Count(const std::string& text, const std::string& part) {
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
  }
};

TEST_F(RefusedCallsTest, WithoutProcessVmReadvThePollSetIsReadThroughAPipe) {
  std::string said = StuckStatementEnds({SYS_process_vm_readv}, true);
  EXPECT_EQ(1, Count(said, "statement watchdog: process_vm_readv is refused")) << said;
  EXPECT_EQ(1, Count(said, "through a pipe")) << said;
}

TEST_F(RefusedCallsTest, WithoutPipesEitherAPollAfterASendCounts) {
  std::string said = StuckStatementEnds({SYS_process_vm_readv, SYS_pipe2}, false);
  EXPECT_EQ(1, Count(said, "statement watchdog: process_vm_readv is refused")) << said;
  EXPECT_EQ(1, Count(said, "no pipe can be made")) << said;
}

TEST(OdbcCodes, DataFaultsAreTheClassesOfTheValues) {
  const std::pair<const char*, bool> cases[] = {
      {"22008", true},  {"22001", true},  {"23514", true},  {"23505", true}, {"08S01", false},
      {"08001", false}, {"HYT00", false}, {"HYT01", false}, {"42P01", false}, {"57014", false},
      {"", false},      {nullptr, false},
  };
  for (const auto& [state, expected] : cases) {
    SCOPED_TRACE(state ? state : "(null)");
    EXPECT_EQ(IsDataFault(state), expected);
  }
}

TEST(OdbcCodes, FetchHasRowAndSqlSucceeded) {
  const std::pair<SQLRETURN, bool> cases[] = {
      {SQL_SUCCESS, true},         {SQL_SUCCESS_WITH_INFO, true}, {SQL_NO_DATA, false},  {SQL_ERROR, false},
      {SQL_INVALID_HANDLE, false}, {SQL_STILL_EXECUTING, false},  {SQL_NEED_DATA, false}, {7, false},
  };
  OdbcConnection db;
  for (const auto& [rc, expected] : cases) {
    SCOPED_TRACE(rc);
    EXPECT_EQ(FetchHasRow(rc), expected);
    EXPECT_EQ(db.FetchHasRow(rc), expected);
    EXPECT_EQ(SqlSucceeded(rc), expected);
    EXPECT_EQ(db.Succeeded(rc), expected);
  }
  EXPECT_EQ(GetSqlErrorClass(nullptr), -1);
  EXPECT_EQ(db.Disconnect(), 0);  // never connected
  EXPECT_EQ(db.connected, 0);
}

}  // namespace
