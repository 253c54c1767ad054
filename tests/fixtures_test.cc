// Proves the test servers work for real: a windows-1251 text goes through
// ODBC into PostgreSQL and back, and a file is listed and fetched over FTP.
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <filesystem>
#include <string>

#include "testsupport.h"

using namespace korda::test;

namespace {

// Reads only the first diagnostic record of the handle. The buffers start zeroed, so when there is
// no record the result is a single space. state holds the five characters of an SQLSTATE and a
// closing zero.
std::string OdbcError(SQLSMALLINT type, SQLHANDLE h) {
  SQLCHAR state[6] = {0}, msg[512] = {0};
  SQLINTEGER native = 0;
  SQLSMALLINT len = 0;
  SQLGetDiagRec(type, h, 1, state, &native, msg, sizeof msg, &len);
  return std::string(reinterpret_cast<char*>(state)) + " " + reinterpret_cast<char*>(msg);
}

// libcurl may hand over one body in several pieces, so each is appended. Returning any other count
// than size * n would make the transfer fail with a write error.
size_t Collect(char* data, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

}  // namespace

TEST(PostgresFixture, BoundWindows1251TextRoundTrips) {
  for (bool db1251 : {false, true}) {
    SCOPED_TRACE(db1251 ? "WIN1251 database" : "UTF8 database");
    SQLHENV env;
    SQLHDBC dbc;
    SQLHSTMT st;
    ASSERT_TRUE(SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env)));
    // The version has to be set before a connection handle is allocated from this environment; the
    // driver manager refuses the allocation otherwise.
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc)));
    std::string cs = PgOdbcConnectionString(true);
    // The string names the windows-1251 database, so the UTF-8 pass swaps that name in place. If
    // the name were not in it, find would give npos and replace would throw.
    if (!db1251) cs.replace(cs.find(Postgres().database1251), Postgres().database1251.size(), Postgres().database);
    SQLRETURN rc = SQLDriverConnect(dbc, nullptr, (SQLCHAR*)cs.c_str(), SQL_NTS, nullptr, 0, nullptr,
                                    SQL_DRIVER_NOPROMPT);
    ASSERT_TRUE(SQL_SUCCEEDED(rc)) << OdbcError(SQL_HANDLE_DBC, dbc);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st)));
    // A temporary table belongs to its session, so the two passes and repeated runs never meet
    // each other's rows.
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(st, (SQLCHAR*)"CREATE TEMP TABLE t (v text)", SQL_NTS)));

    const std::string cp1251 = "\xcf\xf0\xe8\xe2\xe5\xf2";  // "Привет" in windows-1251
    // SQLExecute reads the text and this length through the bound pointers, so both must still be
    // alive and unchanged then.
    SQLLEN ind = SQL_NTS;
    ASSERT_TRUE(SQL_SUCCEEDED(SQLPrepare(st, (SQLCHAR*)"INSERT INTO t VALUES (CAST(? AS text))", SQL_NTS)));
    ASSERT_TRUE(SQL_SUCCEEDED(SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 255, 0,
                                               (SQLPOINTER)cp1251.c_str(), 0, &ind)));
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecute(st))) << OdbcError(SQL_HANDLE_STMT, st);
    // Drops the binding before ind is reused to receive the lengths of the fetched columns.
    SQLFreeStmt(st, SQL_RESET_PARAMS);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(st, (SQLCHAR*)"SELECT v, octet_length(v) FROM t", SQL_NTS)));
    ASSERT_TRUE(SQL_SUCCEEDED(SQLFetch(st)));
    char back[64] = {0};
    SQLINTEGER stored_len = 0;
    SQLGetData(st, 1, SQL_C_CHAR, back, sizeof back, &ind);
    SQLGetData(st, 2, SQL_C_SLONG, &stored_len, 0, &ind);
    EXPECT_EQ(cp1251, back);
    // UTF8 keeps two bytes per Cyrillic letter, WIN1251 one: proof of conversion.
    EXPECT_EQ(db1251 ? 6 : 12, stored_len);
    // Handles go child before parent, and the connection must be closed before its handle can be
    // freed.
    SQLFreeHandle(SQL_HANDLE_STMT, st);
    SQLDisconnect(dbc);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    SQLFreeHandle(SQL_HANDLE_ENV, env);
  }
}

TEST(FtpFixture, ListsAndFetchesAFile) {
  FtpSettings ftp = Ftp();
  // A folder of its own: other tests share the server's root.
  const std::string folder = ftp.root + "/fixtures_test";
  std::filesystem::create_directories(folder);
  WriteFile(folder + "/sample.txt", "radiation 12.5\r\n");
  // The closing slash makes curl treat the URL as a folder to list; a file name is appended to it
  // for the download.
  std::string base = "ftp://" + ftp.host + ":" + ftp.port + "/fixtures_test/";
  std::string userpwd = ftp.user + ":" + ftp.password;

  auto get = [&](const std::string& url, bool list, std::string& body) {
    CURL* c = curl_easy_init();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_USERPWD, userpwd.c_str());
    curl_easy_setopt(c, CURLOPT_DIRLISTONLY, list ? 1L : 0L);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, Collect);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(c, CURLOPT_TIMEOUT, 60L);
    CURLcode rc = curl_easy_perform(c);
    curl_easy_cleanup(c);
    return rc;
  };
  std::string listing, content;
  ASSERT_EQ(CURLE_OK, get(base, true, listing));
  EXPECT_NE(std::string::npos, listing.find("sample.txt"));
  ASSERT_EQ(CURLE_OK, get(base + "sample.txt", false, content));
  // Compared with its line end, so a transfer that changed CR LF would fail here.
  EXPECT_EQ("radiation 12.5\r\n", content);
  std::filesystem::remove_all(folder);
}
