#include "services/TavrelVostan/db_poller.h"

#include <cstdio>
#include <memory>
#include <set>

#include "frame/odbc_connection.h"
#include "frame/service_hooks.h"
#include "frame/trace_line.h"
#include "services/common/cp1251_to_utf8.h"
#include "services/TavrelVostan/object_cache.h"
#include "services/TavrelVostan/settings.h"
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

// Reads the rows into the cache; true when the pass was complete (the
// statement ran and the fetch loop ended with SQL_NO_DATA).
bool ReadRows(OdbcConnection& conn, const std::string& statement, ColumnBuffers& b, std::set<uint64_t>& seen) {
  SQLRETURN rc = SQLExecDirect(conn.stmt, (SQLCHAR*)statement.c_str(), SQL_NTS);
  if (!SqlSucceeded(rc)) {
    if (Settings.DBGLEVEL > 4) conn.PrintDiagnostics("SQLExecDirect", conn.stmt, SQL_HANDLE_STMT);
    TraceLine(Settings.DBGLEVEL, kTag, "Reading the geo-objects failed: the cache keeps its records\n");
    SQLCloseCursor(conn.stmt);
    return false;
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
    row.originId = XmlAllowedUtf8(Cp1251ToUtf8(b.originId));
    row.name = XmlAllowedUtf8(Cp1251ToUtf8(b.name));
    row.originData = WithoutForbiddenReferences(Cp1251ToUtf8(b.originData));
    row.iconName = XmlAllowedUtf8(Cp1251ToUtf8(b.iconName));
    row.layerName = XmlAllowedUtf8(Cp1251ToUtf8(b.layerName));
    row.lastUtc = XmlAllowedUtf8(b.lastUtc);
    row.visible = IsObjectVisible(b.lastUtc, row.layerId, Settings.TTLOBJECTINDAYS);
    // Parsed before the lock is taken: readers wait only for the store.
    row.items = ParseOriginDataXml(row.originData.c_str());
    seen.insert(row.id);
    StoreCacheRow(std::move(row));
  }
  bool complete = rc == SQL_NO_DATA;
  if (!complete) {
    if (Settings.DBGLEVEL > 4) conn.PrintDiagnostics("SQLFetch", conn.stmt, SQL_HANDLE_STMT);
    TraceLine(Settings.DBGLEVEL, kTag, "Reading the geo-objects broke off: no record is dropped\n");
  }
  SQLCloseCursor(conn.stmt);
  return complete;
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

DWORD WINAPI DbPollerThread(LPVOID) {
  std::unique_ptr<ColumnBuffers> buffers(new ColumnBuffers);
  while (!StopFlag) {
    OdbcConnection conn;
    if (conn.Connect(Settings.KDSERVER, Settings.KDDATABASE, Settings.AUTHUSERNAME, Settings.AUTHUSERPASSWORD,
                     Settings.KDPORT, Settings.TYPE) != 0) {
      TraceLine(Settings.DBGLEVEL, kTag, "Not connect with database '%s'!\n", Settings.KDDATABASE);
      conn.Disconnect();
      SleepPeriod();
      continue;
    }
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
      bool complete = ReadRows(conn, statement, *buffers, seen);
      FinishCachePass(complete, seen);
    }
    conn.Disconnect();
    TraceLine(Settings.DBGLEVEL, kTag, "Disconnection from database '%s' is good!\n", Settings.KDDATABASE);
    SleepPeriod();
  }
  return 1;
}
