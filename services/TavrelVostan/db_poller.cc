#include "services/TavrelVostan/db_poller.h"

#include <cstdio>
#include <memory>
#include <set>

#include "frame/failure_notice.h"
#include "frame/odbc_connection.h"
#include "frame/service_hooks.h"
#include "frame/trace_line.h"
#include "services/TavrelVostan/object_cache.h"
#include "services/TavrelVostan/settings.h"
#include "services/common/cp1251_to_utf8.h"
#include "services/common/utf8_to_cp1251.h"
#include "services/common/xml_text.h"

namespace {

const char kTag[] = "KD Thread: ";

// The column buffers of a pass, reused for every row; on the heap, since
// the document alone is 800 KB.
struct ColumnBuffers {
  char originId[2048];
  char name[8192];
  char originData[819200];
  char iconName[1024];
  char lastUtc[32];
  char layerName[1024];
};

void GetText(SQLHSTMT stmt, SQLUSMALLINT column, char* buffer, SQLLEN size) {
  buffer[0] = '\0';  // a NULL text reads as empty
  SQLLEN length = 0;
  SQLRETURN rc = SQLGetData(stmt, column, SQL_C_CHAR, buffer, size, &length);
  if (!SqlSucceeded(rc)) buffer[0] = '\0';
  buffer[size - 1] = '\0';
}

int32_t GetLong(SQLHSTMT stmt, SQLUSMALLINT column) {
  SQLINTEGER value = 0;
  SQLLEN length = 0;
  SQLRETURN rc = SQLGetData(stmt, column, SQL_C_LONG, &value, sizeof value, &length);
  if (!SqlSucceeded(rc) || length == SQL_NULL_DATA) return 0;
  return value;
}

double GetDouble(SQLHSTMT stmt, SQLUSMALLINT column) {
  double value = 0;
  SQLLEN length = 0;
  SQLRETURN rc = SQLGetData(stmt, column, SQL_C_DOUBLE, &value, sizeof value, &length);
  if (!SqlSucceeded(rc) || length == SQL_NULL_DATA) return 0;
  return value;
}

// How a read of the rows ended.
enum class ReadEnd {
  kComplete,        // the statement ran and the fetch loop ended with SQL_NO_DATA
  kFailed,          // the statement failed
  kBrokeOff,        // the fetch loop ended with an error
  kUntranslatable,  // either, for a character the client encoding lacks
};

// A text of the driver's encoding in UTF-8: windows-1251 as it is, or UTF-8
// as windows-1251 carries it ("?" for what the code page lacks), so that both
// reads of a pass give the same texts.
std::string FromDriver(const char* text, bool utf8) {
  return utf8 ? Cp1251ToUtf8(Utf8ToCp1251(text).c_str()) : Cp1251ToUtf8(text);
}

// The failure of the statement or fetch that stmt last ran: kUntranslatable
// when the server could not carry a character into the client encoding.
ReadEnd Failure(OdbcConnection& conn, ReadEnd end) {
  conn.NoteFailure(conn.stmt);
  const std::string state = conn.failedState;
  return state == "22P05" || state == "22021" ? ReadEnd::kUntranslatable : end;
}

// Reads the rows into the cache, their texts in the client encoding
// windows-1251 or (utf8) UTF-8.
ReadEnd ReadRows(OdbcConnection& conn, const std::string& statement, ColumnBuffers& b, std::set<uint64_t>& seen,
                 bool utf8) {
  SQLRETURN rc = SQLExecDirect(conn.stmt, (SQLCHAR*)statement.c_str(), SQL_NTS);
  if (!SqlSucceeded(rc)) {
    ReadEnd end = Failure(conn, ReadEnd::kFailed);
    if (Settings.DBGLEVEL > 4) conn.PrintDiagnostics("SQLExecDirect", conn.stmt, SQL_HANDLE_STMT);
    SQLCloseCursor(conn.stmt);
    return end;
  }
  for (;;) {
    rc = SQLFetch(conn.stmt);
    if (!FetchHasRow(rc)) break;
    CacheRow row;
    row.id = static_cast<uint64_t>(static_cast<int64_t>(GetLong(conn.stmt, 1)));
    GetText(conn.stmt, 2, b.originId, sizeof b.originId);
    GetText(conn.stmt, 3, b.name, sizeof b.name);
    GetText(conn.stmt, 4, b.originData, sizeof b.originData);
    row.latitude = GetDouble(conn.stmt, 5);
    row.longitude = GetDouble(conn.stmt, 6);
    GetText(conn.stmt, 7, b.iconName, sizeof b.iconName);
    GetText(conn.stmt, 8, b.lastUtc, sizeof b.lastUtc);
    row.layerId = static_cast<uint64_t>(static_cast<int64_t>(GetLong(conn.stmt, 9)));
    GetText(conn.stmt, 10, b.layerName, sizeof b.layerName);
    // Characters that no XML may carry are removed here, once per pass,
    // and not in the answers: a getGeoObjects answer is built from the
    // cached texts as they are and stays on its fast path. The document's
    // references to such characters go too, so its items come out clean.
    row.originId = XmlAllowedUtf8(FromDriver(b.originId, utf8));
    row.name = XmlAllowedUtf8(FromDriver(b.name, utf8));
    row.originData = WithoutForbiddenUtf8(FromDriver(b.originData, utf8));
    row.iconName = XmlAllowedUtf8(FromDriver(b.iconName, utf8));
    row.layerName = XmlAllowedUtf8(FromDriver(b.layerName, utf8));
    row.lastUtc = XmlAllowedUtf8(b.lastUtc);
    row.visible = IsObjectVisible(b.lastUtc, row.layerId, Settings.TTLOBJECTINDAYS);
    // Parsed before the lock is taken: readers wait only for the store.
    row.items = ParseOriginDataXml(row.originData.c_str());
    seen.insert(row.id);
    StoreCacheRow(std::move(row));
  }
  ReadEnd end = rc == SQL_NO_DATA ? ReadEnd::kComplete : Failure(conn, ReadEnd::kBrokeOff);
  if (end != ReadEnd::kComplete && Settings.DBGLEVEL > 4)
    conn.PrintDiagnostics("SQLFetch", conn.stmt, SQL_HANDLE_STMT);
  SQLCloseCursor(conn.stmt);
  return end;
}

// One pass over the rows; true when it was complete. PostgreSQL fails the
// whole statement for one character of one row that windows-1251 lacks (a
// UTF8 database): that pass is read again in UTF-8 and such characters
// become "?", as a SQL Server driver gives them, so one row never stops
// every refresh.
bool ReadPass(OdbcConnection& conn, const std::string& statement, ColumnBuffers& b, std::set<uint64_t>& seen) {
  ReadEnd end = ReadRows(conn, statement, b, seen, false);
  if (end == ReadEnd::kUntranslatable && Settings.TYPE == kOdbcPostgres) {
    TraceLine(Settings.DBGLEVEL, kTag,
              "A geo-object holds a character that windows-1251 lacks: read again in UTF-8, with \"?\" for it\n");
    seen.clear();
    if (conn.Execute("SET client_encoding TO 'UTF8'")) {
      end = ReadRows(conn, statement, b, seen, true);
    } else {
      if (Settings.DBGLEVEL > 4) conn.PrintDiagnostics("SET client_encoding", conn.stmt, SQL_HANDLE_STMT);
      end = ReadEnd::kFailed;
    }
  }
  if (end == ReadEnd::kBrokeOff)
    TraceLine(Settings.DBGLEVEL, kTag, "Reading the geo-objects broke off: no record is dropped\n");
  else if (end != ReadEnd::kComplete)
    TraceLine(Settings.DBGLEVEL, kTag, "Reading the geo-objects failed: the cache keeps its records\n");
  return end == ReadEnd::kComplete;
}

// The period, in steps, so that a stop is seen within a second.
void SleepPeriod() {
  for (int32_t step = 0; step < Settings.TIMEOUTINSECONDS * 10 && !StopFlag; ++step) Sleep(100);
}

}  // namespace

std::string BuildGeoObjectsStatement(const char* schema) {
  std::string objects = ProductTable(schema, "GeoObjects");
  std::string layers = ProductTable(schema, "Layers");
  std::string icons = ProductTable(schema, "Icons");
  return "Select a.\"Id\" as AID, a.\"OriginId\" as OID,a.\"Name\" as ANAME,a.\"OriginData\" as DATA, "
         "a.\"Latitude\" as Lat, a.\"Longitude\" as Lng, c.\"IconName\" as IconURL, a.\"UTCLastUpdate\" as "
         "LastUTC,b.\"Id\" as BID, b.\"Name\" as BNAME from " +
         objects + " a LEFT JOIN " + layers + " b ON a.\"LayerId\" = b.\"Id\"  LEFT JOIN " + icons +
         " c ON a.\"Type\"= c.\"Id\" where a.\"Enable\"= 1 order by a.\"LayerId\",a.\"Name\" ";
}

namespace {

FailureNotice& ProductDatabaseNotice() {
  static FailureNotice* notice = new FailureNotice;  // the spool's thread may outlive main
  return *notice;
}

}  // namespace

void SayProductDatabase(const OdbcConnection& conn, bool connected) {
  std::string line = DatabaseConnectNotice(ProductDatabaseNotice(), conn, connected, Settings.KDSERVER,
                                           Settings.KDPORT, Settings.KDDATABASE);
  if (!line.empty()) TraceAlways(kTag, "%s", line.c_str());
}

void SayProductDatabaseUnanswered() {
  // The poller connects without the probe: its refusal, when it has one,
  // already says this outage.
  std::string line = DatabaseProbeNoticeBesideConnects(ProductDatabaseNotice(), Settings.KDSERVER,
                                                       Settings.KDPORT, Settings.KDDATABASE);
  if (!line.empty()) TraceAlways(kTag, "%s", line.c_str());
}

DWORD WINAPI DbPollerThread(LPVOID) {
  std::unique_ptr<ColumnBuffers> buffers(new ColumnBuffers);
  while (!StopFlag) {
    OdbcConnection conn;
    if (conn.Connect(Settings.KDSERVER, Settings.KDDATABASE, Settings.AUTHUSERNAME, Settings.AUTHUSERPASSWORD,
                     Settings.KDPORT, Settings.TYPE) != 0) {
      TraceLine(Settings.DBGLEVEL, kTag, "Not connect with database '%s'!\n", Settings.KDDATABASE);
      SayProductDatabase(conn, false);
      conn.Disconnect();
      SleepPeriod();
      continue;
    }
    SayProductDatabase(conn, true);
    TraceLine(Settings.DBGLEVEL, kTag, "Connection with database '%s' is good!\n", Settings.KDDATABASE);
    if (!IsSchemaName(Settings.KDSCHEMA)) {
      TraceAlways(kTag, "KDSCHEMA is not a schema name: the geo-objects are not read\n");
      FinishCachePass(false, {});
    } else {
      std::string statement = BuildGeoObjectsStatement(Settings.KDSCHEMA);
      if (Settings.DBGLEVEL > 4) {
        FILE* dump = std::fopen(korda::NativePath("getdata.sql").c_str(), "wb");
        if (!dump) {
          TraceAlways(kTag, "getdata.sql cannot be created: the poller ends\n");
          conn.Disconnect();
          return static_cast<DWORD>(-1);
        }
        std::fwrite(statement.data(), 1, statement.size(), dump);
        std::fclose(dump);
      }
      std::set<uint64_t> seen;
      bool complete = ReadPass(conn, statement, *buffers, seen);
      FinishCachePass(complete, seen);
    }
    conn.Disconnect();
    TraceLine(Settings.DBGLEVEL, kTag, "Disconnection from database '%s' is good!\n", Settings.KDDATABASE);
    SleepPeriod();
  }
  return 1;
}
