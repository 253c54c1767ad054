#include "services/KDOmrekService/passport_pass.h"

#include <cstdio>
#include <new>
#include <string>

#include "frame/failure_notice.h"
#include "frame/odbc_connection.h"
#include "frame/service_hooks.h"
#include "platform/win32/portable.h"
#include "platform/win32/win32.h"
#include "services/KDOmrekService/department_data.h"
#include "services/KDOmrekService/passport_document.h"
#include "services/KDOmrekService/row_cleaning.h"
#include "services/KDOmrekService/settings.h"
#include "services/KDOmrekService/source_statement.h"
#include "services/KDOmrekService/writer_pool.h"

namespace {

// Texts are read into 1024 bytes with a buffer length of 1023, so at most
// 1022 characters of a longer text are kept.
constexpr SQLLEN kTextBufferLength = 1023;

// Reads columns 1 to 70 into the reset row; a NULL keeps the reset value.
void ReadRow(SQLHSTMT stmt, DEPARTMENTDATA& row) {
  row = DEPARTMENTDATA();
  for (int i = 0; i < kSourceColumnCount; ++i) {
    const SourceColumn& column = kSourceColumns[i];
    SQLUSMALLINT number = static_cast<SQLUSMALLINT>(i + 1);
    SQLLEN indicator = 0;
    if (column.read == kReadInt) {
      SQLINTEGER value = 0;
      if (SqlSucceeded(SQLGetData(stmt, number, SQL_C_SLONG, &value, 0, &indicator)) &&
          indicator != SQL_NULL_DATA) {
        row.*column.int_field = value;
      }
    } else if (column.read == kReadFloat) {
      SQLREAL value = 0;
      if (SqlSucceeded(SQLGetData(stmt, number, SQL_C_FLOAT, &value, 0, &indicator)) &&
          indicator != SQL_NULL_DATA) {
        row.*column.float_field = value;
      }
    } else {
      char text[1024] = {0};
      if (SqlSucceeded(SQLGetData(stmt, number, SQL_C_CHAR, text, kTextBufferLength, &indicator)) &&
          indicator != SQL_NULL_DATA) {
        row.*column.text_field = text;
      }
    }
  }
}

// Hands the row's passport to a writer; a row whose document comes out
// empty has none.
void HandOver(const DEPARTMENTDATA& row) {
  std::string document = BuildPassportDocument(row);
  if (document.empty()) return;
  PASSPORTUPDATE* passport = new PASSPORTUPDATE;
  passport->document = std::move(document);
  passport->recnum = row.recnum;
  passport->has_update_date = row.updated.size() >= 2;
  if (passport->has_update_date) passport->update_date = row.updated;
  QueuePassport(passport);
}

// One line per pass in saverequest.txt, in local time.
void StampPass() {
  FILE* file = std::fopen(korda::NativePath("saverequest.txt").c_str(), "a+t");
  if (!file) return;
  SYSTEMTIME now;
  GetLocalTime(&now);
  std::fprintf(file, "%04u-%02u-%02u %02u:%02u:%02u\n", static_cast<unsigned>(now.wYear),
               static_cast<unsigned>(now.wMonth), static_cast<unsigned>(now.wDay), static_cast<unsigned>(now.wHour),
               static_cast<unsigned>(now.wMinute), static_cast<unsigned>(now.wSecond));
  std::fclose(file);
}

}  // namespace

namespace {

// Why the passport database refuses, once per way of refusing.
void SaySourceDatabase(const OdbcConnection& db, bool connected) {
  static FailureNotice& notice = *new FailureNotice;  // never destroyed: threads may print at exit
  const OMREKSETTINGS& s = Settings;
  std::string line = DatabaseConnectNotice(notice, db, connected, s.TrevinOmrekServer, s.TrevinOmrekPort,
                                           s.TrevinOmrekDatabase);
  if (line.empty()) return;
  std::printf("%s", line.c_str());
  std::fflush(stdout);
}

}  // namespace

int TransferPassports() {
  if (StopFlag) return -10;
  // The rows of the previous pass go to the writers first, so that the
  // queue never holds more than one pass.
  WaitUntilPassportsTaken();
  const OMREKSETTINGS& s = Settings;
  OdbcConnection db;
  if (db.Connect(s.TrevinOmrekServer, s.TrevinOmrekDatabase, s.AuthUserName, s.AuthUserPassword,
                 s.TrevinOmrekPort, kSourceDatabase.kind) != 0) {
    if (s.DbgLevel != 0) std::printf("Not connect with database TrevinOmrek!\n");
    if (db.dbc) db.PrintDiagnostics("connect to TrevinOmrek", db.dbc, SQL_HANDLE_DBC);
    SaySourceDatabase(db, false);
    db.Disconnect();
    return -15;
  }
  SaySourceDatabase(db, true);
  if (s.DbgLevel != 0) std::printf("Connection with database TrevinOmrek is good!\n");
  if (s.UseLoadFile == 1) LoadRecordNumbers();
  bool filtered = s.UseLoadFile == 1 && s.LoadFile[0] != '\0';
  std::string text = BuildSourceStatement(*kSourceDatabase.dialect, filtered ? &RecordNumbers : nullptr);
  if (SqlSucceeded(SQLExecDirect(db.stmt, reinterpret_cast<SQLCHAR*>(&text[0]), SQL_NTS))) {
    DEPARTMENTDATA row;
    // After a stop the writers would drop every passport: stop reading.
    while (!StopFlag && FetchHasRow(SQLFetch(db.stmt))) {
      try {
        ReadRow(db.stmt, row);
        CleanRow(row);
        HandOver(row);
      } catch (const std::bad_alloc&) {
        // No memory for this row's texts: the row is dropped, the next one read.
      }
    }
  } else {
    db.PrintDiagnostics("select from pkb", db.stmt, SQL_HANDLE_STMT);
  }
  SQLCloseCursor(db.stmt);
  db.Disconnect();
  StampPass();
  return 0;
}
