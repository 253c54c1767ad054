#include "services/TavrelVostan/operations_spool.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "frame/common.h"
#include "frame/service_hooks.h"
#include "frame/trace_line.h"
#include "services/TavrelVostan/db_poller.h"
#include "services/TavrelVostan/settings.h"
#include "services/common/text_helpers.h"

namespace {

const char kTag[] = "Spool: ";
const char kTimeSet[] = "!'\"/%^*()+?&;=";
const char kOperationSet[] = "!'\"/%^*()+-.,?&:;=";

// The day-log lock: made once, never destroyed (request threads may write
// while the process ends).
CRITICAL_SECTION* DayLogLock() {
  static CRITICAL_SECTION* lock = [] {
    CRITICAL_SECTION* section = new CRITICAL_SECTION;
    InitializeCriticalSection(section);
    return section;
  }();
  return lock;
}

std::atomic<unsigned> spool_counter{0};

void MakeFolder(const std::string& path) {
  if (!DirectoryExists(path)) CreateDirectoryA(path.c_str(), nullptr);
}

std::string RemoveBytes(std::string text, const char* set) {
  text.erase(std::remove_if(text.begin(), text.end(), [set](char c) { return std::strchr(set, c) != nullptr; }),
             text.end());
  return text;
}

std::string TimeText(const SYSTEMTIME& t) {
  char text[64];
  std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u.%03u", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute,
                t.wSecond, t.wMilliseconds);
  return text;
}

// The order key of a spool file name "DDMMYYYYhhmmssmmm_n.xtb": year, month,
// day, time, n; names of another form sort after every spool name.
std::string OrderKey(const std::string& path) {
  size_t slash = path.find_last_of("\\/");
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  size_t underscore = name.find('_');
  size_t dot = name.rfind('.');
  bool digits = name.size() > 17 && underscore == 17 && dot != std::string::npos && dot > underscore + 1;
  for (size_t i = 0; digits && i < dot; ++i)
    if (i != 17 && !std::isdigit(static_cast<unsigned char>(name[i]))) digits = false;
  if (!digits) return "9" + name;
  std::string n = name.substr(18, dot - 18);
  if (n.size() > 5) return "9" + name;
  return "0" + name.substr(4, 4) + name.substr(2, 2) + name.substr(0, 2) + name.substr(8, 9) +
         std::string(5 - n.size(), '0') + n;
}

void Collect(const char* path, void* context, int, char*) {
  static_cast<std::vector<std::string>*>(context)->push_back(path);
}

bool BindText(SQLHSTMT stmt, SQLUSMALLINT number, SQLULEN size, const std::string& text, SQLLEN* length) {
  *length = static_cast<SQLLEN>(text.size());
  return SqlSucceeded(SQLBindParameter(stmt, number, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_CHAR, size, 0,
                                       const_cast<char*>(text.c_str()), static_cast<SQLLEN>(text.size() + 1), length));
}

}  // namespace

std::string CleanSpoolTime(std::string text) {
  text = RemoveBytes(RemoveBytes(std::move(text), "\r\n"), kTimeSet);
  return Trim(text);
}

std::string CleanSpoolOperation(std::string text) {
  text = RemoveBytes(RemoveBytes(std::move(text), "\r\n"), kOperationSet);
  return Trim(text);
}

void WriteDayLogAndSpool(const char* name) {
  try {
    SYSTEMTIME t;
    GetSystemTime(&t);
    char part[16];
    std::string folder = "log";
    MakeFolder(folder);
    std::snprintf(part, sizeof part, "%.4d", t.wYear);
    MakeFolder(folder += std::string("\\") + part);
    std::snprintf(part, sizeof part, "%.2d", t.wMonth);
    MakeFolder(folder += std::string("\\") + part);
    std::snprintf(part, sizeof part, "%.2d", t.wDay);
    MakeFolder(folder += std::string("\\") + part);
    if (!name) return;

    char line[512];
    // CR LF as the Windows text-mode file has it, on every platform.
    std::snprintf(line, sizeof line, "%02u.%02u.%04u %02u:%02u:%02u.%03u   Method: (%s)\r\n", t.wDay, t.wMonth,
                  t.wYear, t.wHour, t.wMinute, t.wSecond, t.wMilliseconds, name);
    EnterCriticalSection(DayLogLock());
    FILE* log = std::fopen(korda::NativePath(folder + "\\day.log").c_str(), "ab");
    if (log) {
      std::fputs(line, log);
      std::fclose(log);
    }
    LeaveCriticalSection(DayLogLock());

    MakeFolder("todb");
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "%02u%02u%04u%02u%02u%02u%03u", t.wDay, t.wMonth, t.wYear, t.wHour, t.wMinute,
                  t.wSecond, t.wMilliseconds);
    std::string record = TimeText(t) + "<==>" + name;
    unsigned n = spool_counter.fetch_add(1);
    // Written aside, then moved under a name no file has: the spool thread
    // never sees a file half written, and two requests never share one.
    std::string temporary = "todb\\" + std::string(stamp) + "_" + std::to_string(n) + "_" +
                            std::to_string(static_cast<unsigned long>(GetCurrentThreadId())) + ".tmp";
    FILE* spool = std::fopen(korda::NativePath(temporary).c_str(), "wb");
    if (!spool) return;
    bool written = std::fwrite(record.data(), 1, record.size(), spool) == record.size();
    if (std::fclose(spool) != 0) written = false;
    if (!written) {
      DeleteFileA(temporary.c_str());
      return;
    }
    for (unsigned attempt = 0; attempt < 10000; ++attempt, n = spool_counter.fetch_add(1)) {
      std::string final_name = "todb\\" + std::string(stamp) + "_" + std::to_string(n % 10000) + ".xtb";
      if (MoveFileA(temporary.c_str(), final_name.c_str())) return;
      if (GetLastError() != ERROR_ALREADY_EXISTS) break;
    }
    DeleteFileA(temporary.c_str());
  } catch (...) {
  }
}

char* ReadWholeFile(const char* path, time_t* modified) {
  if (!path) return nullptr;
  std::string native = korda::NativePath(path);
  FILE* file = std::fopen(native.c_str(), "rb");
  if (!file) return nullptr;
  std::fseek(file, 0, SEEK_END);
  long size = std::ftell(file);
  std::fseek(file, 0, SEEK_SET);
  if (size < 0) {
    std::fclose(file);
    return nullptr;
  }
  char* text = new (std::nothrow) char[static_cast<size_t>(size) + 1]();
  if (!text) {
    std::fclose(file);
    return nullptr;
  }
  size_t read = std::fread(text, 1, static_cast<size_t>(size), file);
  struct stat status;
  if (modified && stat(native.c_str(), &status) == 0) *modified = status.st_mtime;
  std::fclose(file);
  if (read < static_cast<size_t>(size)) {
    DeleteFileA(path);
    delete[] text;
    return nullptr;
  }
  return text;
}

int UpdateCurrentOperations(const char* text, time_t, const char*, const char*, OdbcConnection* conn, int) {
  try {
    if (!conn || !text) return -1;
    std::vector<std::string> pieces = SplitString(text, "<==>");
    std::string time, operation;
    if (pieces.size() >= 2) {
      time = CleanSpoolTime(pieces[0]);
      operation = CleanSpoolOperation(pieces[1]);
    }
    if (time.empty() || operation.empty()) return 0;
    if (!conn->stmt) return -1;
    if (!IsSchemaName(Settings.KDSCHEMA)) {
      TraceAlways(kTag, "KDSCHEMA is not a schema name: the heartbeat waits\n");
      return -2;
    }
    std::string table = ProductTable(Settings.KDSCHEMA, "CurrentOperations");
    const char* cast = Settings.TYPE == 0 ? "CAST(? as varchar(255))" : "CAST(? as text)";
    if (Settings.TYPE != 0 && Settings.TYPE != 1) return 0;
    std::string select = "Select \"ReceiveTimeUTC\",\"SavedTimeUTC\"  from " + table + " where \"Operation\" = " + cast;
    SQLHSTMT stmt = conn->stmt;
    SQLLEN operation_length = 0;
    if (!BindText(stmt, 1, 128, operation, &operation_length)) return -2;
    SQLRETURN rc = SQLExecDirect(stmt, (SQLCHAR*)select.c_str(), SQL_NTS);
    if (!SqlSucceeded(rc)) {
      if (Settings.DBGLEVEL >= 5) conn->PrintDiagnostics("select", stmt, SQL_HANDLE_STMT);
      SQLCloseCursor(stmt);
      SQLFreeStmt(stmt, SQL_RESET_PARAMS);
      return -2;
    }
    int rows = 0;
    char column[128];
    SQLLEN length = 0;
    while (FetchHasRow(rc = SQLFetch(stmt))) {
      ++rows;
      SQLGetData(stmt, 1, SQL_C_CHAR, column, sizeof column, &length);
      SQLGetData(stmt, 2, SQL_C_CHAR, column, sizeof column, &length);
    }
    SQLCloseCursor(stmt);
    SQLFreeStmt(stmt, SQL_RESET_PARAMS);
    if (rc != SQL_NO_DATA) return -2;  // the fetch broke off: the row may be there
    if (rows == 0) return 0;

    SYSTEMTIME now;
    GetSystemTime(&now);
    std::string saved = TimeText(now);
    std::string update = std::string(Settings.TYPE == 0 ? "set dateformat YMD " : "") + "UPDATE " + table +
                         " SET \"ReceiveTimeUTC\"=?,\"SavedTimeUTC\"=? where \"Operation\" = " + cast;
    SQLLEN time_length = 0, saved_length = 0;
    if (!BindText(stmt, 1, 32, time, &time_length) || !BindText(stmt, 2, 32, saved, &saved_length) ||
        !BindText(stmt, 3, 128, operation, &operation_length)) {
      SQLFreeStmt(stmt, SQL_RESET_PARAMS);
      return -2;
    }
    rc = SQLExecDirect(stmt, (SQLCHAR*)update.c_str(), SQL_NTS);
    int result = 0;
    if (!SqlSucceeded(rc)) {
      result = GetSqlErrorClass(stmt) == 1105 ? 1105 : -2;
    }
    if (Settings.DBGLEVEL >= 5) conn->PrintDiagnostics("update", stmt, SQL_HANDLE_STMT);
    SQLCloseCursor(stmt);
    SQLFreeStmt(stmt, SQL_RESET_PARAMS);
    return result;
  } catch (...) {
    return -10;
  }
}

bool ApplySpoolFile(const char* path, OdbcConnection* conn) {
  if (!path || !conn) return false;
  time_t modified = 0;
  std::unique_ptr<char[]> text(ReadWholeFile(path, &modified));
  if (!text) return GetFileAttributesA(path) == INVALID_FILE_ATTRIBUTES;  // a short file is gone
  if (UpdateCurrentOperations(text.get(), modified, "", "", conn, 0) != 0) return false;
  DeleteFileA(path);
  return true;
}

std::vector<std::string> ListSpoolFiles() {
  std::vector<std::string> files;
  char flag[8] = "";
  WalkDirectory("todb\\*xtb", Collect, 1, &files, 0, flag);
  std::vector<std::pair<std::string, std::string>> keyed;
  for (const std::string& file : files) keyed.emplace_back(OrderKey(file), file);
  std::sort(keyed.begin(), keyed.end());
  files.clear();
  for (auto& entry : keyed) files.push_back(std::move(entry.second));
  return files;
}

int ScanSpoolFolder(OdbcConnection* conn) {
  for (const std::string& file : ListSpoolFiles()) {
    if (StopFlag) return 0;
    // The rest wait, so that a heartbeat row never goes back in time.
    if (!ApplySpoolFile(file.c_str(), conn)) return -1;
  }
  return 0;
}

DWORD WINAPI SpoolThread(LPVOID) {
  OdbcConnection conn;
  bool need_connection = true;
  while (!StopFlag) {
    if (!hostconnect(Settings.KDSERVER, Settings.KDPORT, 5)) {
      SayProductDatabaseUnanswered();
      conn.Disconnect();
      need_connection = true;
    } else if (need_connection) {
      if (conn.Connect(Settings.KDSERVER, Settings.KDDATABASE, Settings.AUTHUSERNAME, Settings.AUTHUSERPASSWORD,
                       Settings.KDPORT, Settings.TYPE) == 0) {
        need_connection = false;
        SayProductDatabase(conn, true);
      } else {
        SayProductDatabase(conn, false);
        conn.Disconnect();
      }
    }
    if (!need_connection && ScanSpoolFolder(&conn) != 0) {
      conn.Disconnect();
      need_connection = true;
    }
    Sleep(1000);
  }
  conn.Disconnect();
  return 0;
}
