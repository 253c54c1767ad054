/*
 * Runs two polling loops that write to the product database over ODBC. A pass opens its own
 * connection and closes it at the end, so nothing of a connection carries over to the next pass.
 * One loop copies the exchange times into an existing row, the other moves object ids from the
 * device registry's queue into a table. Both use the same settings, stop flag and failure notice,
 * and swallow exceptions so that a failed pass does not end its thread.
 */
#include "services/Telvar/database_writers.h"

#include <cstdio>
#include <string>
#include <vector>

#include "frame/failure_notice.h"
#include "frame/host_probe.h"
#include "frame/odbc_connection.h"
#include "frame/service_hooks.h"
#include "services/Telvar/console.h"
#include "services/Telvar/device_registry.h"
#include "services/Telvar/exchange_times.h"
#include "services/Telvar/settings.h"

namespace {

const char kOperation[] = "Protocol_EGTS";

// Sleeps ms in short steps, ending early once StopFlag is set.
void SleepUnlessStopped(DWORD ms) {
  // StopFlag is looked at before each step of 100 ms, so a stop is noticed after about one step;
  // 5000 ms makes 50 of them.
  for (DWORD slept = 0; slept < ms && !StopFlag; slept += 100) Sleep(100);
}

// ODBC keeps the addresses of the text and the indicator and reads them at SQLExecute, so both
// must live until then. A null text becomes SQL NULL through the indicator alone.
bool BindText(SQLHSTMT stmt, SQLUSMALLINT number, const char* text, SQLULEN size, SQLLEN* indicator) {
  *indicator = text ? SQL_NTS : SQL_NULL_DATA;
  return SqlSucceeded(SQLBindParameter(stmt, number, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, size, 0,
                                       const_cast<char*>(text ? text : ""), 0, indicator));
}


bool ConnectProductDatabase(OdbcConnection& db) {
  return db.Connect(Settings.KDSERVER, Settings.KDDATABASE, Settings.KDAUTHUSERNAME, Settings.KDAUTHUSERPASSWORD,
                    Settings.KDPORT, Settings.TYPE) == 0;
}

// Once per way the product database refuses, the driver's reason or its
// host's silence, whatever DEBUG; once when it connects again. The writers
// share it.
FailureNotice& DatabaseNotice() {
  static FailureNotice& notice = *new FailureNotice;  // never destroyed: threads may print at exit
  return notice;
}

void SayDatabase(const OdbcConnection& db, bool connected) {
  std::string line = DatabaseConnectNotice(DatabaseNotice(), db, connected, Settings.KDSERVER, Settings.KDPORT,
                                           Settings.KDDATABASE);
  if (!line.empty()) ConsolePrint("%s", line.c_str());
}

// The probe before a connect; a host that does not answer is said as a
// connect that failed.
bool HostAnswers() {
  if (hostconnect(Settings.KDSERVER, Settings.KDPORT, 2)) return true;
  std::string line = DatabaseProbeNotice(DatabaseNotice(), Settings.KDSERVER, Settings.KDPORT, Settings.KDDATABASE);
  if (!line.empty()) ConsolePrint("%s", line.c_str());
  return false;
}

}  // namespace

std::string CurrentOperationsSelectText(int type, const std::string& schema) {
  const char* cast = type == 0 ? "CAST(? as varchar(255))" : type == 1 ? "CAST(? as text)" : nullptr;
  // The empty text makes UpdateCurrentOperations skip the SELECT; with no row counted it skips the
  // UPDATE too.
  if (!cast) return std::string();
  return "Select \"ReceiveTimeUTC\",\"SavedTimeUTC\"  from " + schema +
         ".\"CurrentOperations\" where \"Operation\" = " + cast;
}

std::string CurrentOperationsUpdateText(int type, const std::string& schema) {
  const char* cast = type == 0 ? "CAST(? as varchar(255))" : type == 1 ? "CAST(? as text)" : nullptr;
  if (!cast) return std::string();
  // SQL Server reads date text in the order of the login's language; fixing YMD in the same batch
  // makes the text of DatabaseTimeText unambiguous.
  return std::string(type == 0 ? "set dateformat YMD " : "") + "UPDATE " + schema +
         ".\"CurrentOperations\" SET \"ReceiveTimeUTC\"=?,\"SavedTimeUTC\"=? where \"Operation\" = " + cast;
}

std::size_t CarsBatchLimit(int type) { return type == 0 ? 500 : (type == 1 || type == 2) ? 1 : 0; }

std::string CarsInsertText(int type, std::size_t ids) {
  if (type == 0) {
    std::string batch;
    // Each round adds two parameters, so 3 ids give 6 question marks, to be bound in pairs of the
    // same id.
    for (std::size_t i = 0; i < ids; ++i)
      batch += "if not exists (select ID from Cars where ATNumber = ?) insert into cars ([ATNumber],[OID]) values (?,NULL) ";
    return batch;
  }
  if (ids != 1) return std::string();
  if (type == 1)
    return "INSERT INTO \"Cars\" (\"ATNumber\",\"OID\") SELECT CAST(? as text),NULL WHERE NOT EXISTS "
           "(SELECT 1 FROM \"Cars\" WHERE \"ATNumber\" = CAST(? as text))";
  if (type == 2)
    return "INSERT INTO Cars (ATNumber, OID) SELECT CAST(? as varchar(255)), NULL FROM RDB$DATABASE WHERE NOT "
           "EXISTS (SELECT 1 FROM Cars WHERE ATNumber = CAST(? as varchar(255)))";
  return std::string();
}

std::string DatabaseTimeText(const SYSTEMTIME& t) {
  char text[64];
  // A four-digit year gives 23 characters, such as 2024-03-05 07:08:09.045, which fits the size of
  // 32 given when the text is bound.
  std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u.%03u", t.wYear, t.wMonth, t.wDay, t.wHour,
                t.wMinute, t.wSecond, t.wMilliseconds);
  return text;
}

// Looks for the operation's row first and only updates it, so without such a row the pass leaves
// the table as it is.
void UpdateCurrentOperations() {
  try {
    if (Settings.KDSERVER[0] == '\0') return;
    SYSTEMTIME exchange, delivery;
    CopyExchangeTimes(&exchange, &delivery);
    if (IsZeroTime(exchange)) return;
    if (!HostAnswers()) return;
    OdbcConnection db;
    if (!ConnectProductDatabase(db)) {
      if (Settings.DEBUG >= 1) ConsolePrint("Not connect with database!\n");
      SayDatabase(db, false);
      db.Disconnect();
      return;
    }
    SayDatabase(db, true);
    if (Settings.DEBUG >= 1) ConsolePrint("Connection with database is good!\n");
    int rows = 0;
    std::string select = CurrentOperationsSelectText(Settings.TYPE, Settings.KDSCHEMA);
    SQLLEN operation_indicator = 0;
    if (!select.empty() &&
        SqlSucceeded(SQLPrepare(db.stmt, reinterpret_cast<SQLCHAR*>(const_cast<char*>(select.c_str())), SQL_NTS)) &&
        BindText(db.stmt, 1, kOperation, 128, &operation_indicator) && SqlSucceeded(SQLExecute(db.stmt))) {
      // Only the number of rows matters afterwards, which is why both columns may share one
      // buffer.
      while (FetchHasRow(SQLFetch(db.stmt))) {
        char column[128];
        SQLLEN length = 0;
        SQLGetData(db.stmt, 1, SQL_C_CHAR, column, sizeof column, &length);
        SQLGetData(db.stmt, 2, SQL_C_CHAR, column, sizeof column, &length);
        ++rows;
      }
      // The same statement handle prepares the UPDATE below, so the cursor has to be closed and
      // the old binding dropped first.
      SQLCloseCursor(db.stmt);
    }
    SQLFreeStmt(db.stmt, SQL_RESET_PARAMS);
    if (rows > 0) {
      std::string received = DatabaseTimeText(exchange);
      // While the delivery time is still zero this text is not used: NULL is bound in its place.
      std::string saved = DatabaseTimeText(delivery);
      std::string update = CurrentOperationsUpdateText(Settings.TYPE, Settings.KDSCHEMA);
      SQLLEN indicators[3] = {};
      if (SqlSucceeded(
              SQLPrepare(db.stmt, reinterpret_cast<SQLCHAR*>(const_cast<char*>(update.c_str())), SQL_NTS)) &&
          BindText(db.stmt, 1, received.c_str(), 32, &indicators[0]) &&
          BindText(db.stmt, 2, IsZeroTime(delivery) ? nullptr : saved.c_str(), 32, &indicators[1]) &&
          BindText(db.stmt, 3, kOperation, 128, &indicators[2])) {
        SQLExecute(db.stmt);
      }
      SQLCloseCursor(db.stmt);
    }
    db.Disconnect();
  } catch (...) {
  }
}

// Works on a copy of the queue's front, so the registry's lock is not held during database work.
// Sending an id again after a failure adds no second row, because each insert is guarded by a test
// for the number.
void AddCar() {
  try {
    if (Settings.KDSERVER[0] == '\0') return;
    ConsolePrint("------1\n");
    if (!HostAnswers()) return;
    OdbcConnection db;
    if (!ConnectProductDatabase(db)) {
      SayDatabase(db, false);
      db.Disconnect();
      return;
    }
    SayDatabase(db, true);
    ConsolePrint("------2\n");
    const int type = Settings.TYPE;
    const std::size_t limit = CarsBatchLimit(type);
    // A type without a statement gets an empty list; the loop below steps by limit and would not
    // advance with a limit of 0.
    std::vector<std::string> ids = limit ? PeekCarIds(kCarIdQueueLimit) : std::vector<std::string>();
    for (std::size_t first = 0; first < ids.size(); first += limit) {
      // With 1200 ids and a limit of 500 the chunks hold 500, 500 and 200 ids; with a limit of 1
      // each id gets its own statement.
      std::vector<std::string> chunk(ids.begin() + first, ids.begin() + std::min(ids.size(), first + limit));
      std::string batch;
      for (std::size_t i = 0; i < chunk.size(); ++i) {
        ConsolePrint("999999 \n");
        batch += CarsInsertText(type, 1);
        ConsolePrint("%s\n", batch.c_str());
      }
      // The handle serves one chunk after another. Its old bindings point into strings and
      // indicators of the previous round, which no longer exist, so they are reset before the next
      // prepare.
      SQLFreeStmt(db.stmt, SQL_CLOSE);
      SQLFreeStmt(db.stmt, SQL_RESET_PARAMS);
      // Sized once, before binding: growing it later would move the elements whose addresses ODBC
      // holds.
      std::vector<SQLLEN> indicators(chunk.size() * 2);
      bool ready = SqlSucceeded(
          SQLPrepare(db.stmt, reinterpret_cast<SQLCHAR*>(const_cast<char*>(batch.c_str())), SQL_NTS));
      for (std::size_t i = 0; ready && i < chunk.size(); ++i) {
        // Parameters count from 1, so id 0 takes numbers 1 and 2, id 1 takes 3 and 4.
        ready = BindText(db.stmt, static_cast<SQLUSMALLINT>(2 * i + 1), chunk[i].c_str(), 128, &indicators[2 * i]) &&
                BindText(db.stmt, static_cast<SQLUSMALLINT>(2 * i + 2), chunk[i].c_str(), 128,
                         &indicators[2 * i + 1]);
      }
      // Ids leave the queue only once their statement went through; after a
      // failure they wait at the front for the next pass.
      if (!ready || !SqlSucceeded(SQLExecute(db.stmt))) break;
      RemoveCarIds(chunk);
    }
    SQLCloseCursor(db.stmt);
    db.Disconnect();
    ConsolePrint("999999888 \n");
  } catch (...) {
  }
}

DWORD WINAPI WorkWithCurrentOperations(LPVOID) {
  while (!StopFlag) {
    UpdateCurrentOperations();
    // The pause starts when the pass has ended, so a slow pass pushes the next one back and passes
    // do not overlap.
    SleepUnlessStopped(30000);
  }
  return 0;
}

DWORD WINAPI CarsThread(LPVOID) {
  while (!StopFlag) {
    AddCar();
    SleepUnlessStopped(5000);
  }
  return 0;
}
