#include "services/KD112/poller.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <utility>

#include "frame/failure_notice.h"
#include "frame/host_probe.h"
#include "frame/odbc_connection.h"
#include "frame/service_hooks.h"
#include "frame/trace_line.h"
#include "services/KD112/alarm_file.h"
#include "services/KD112/alarm_text.h"
#include "services/KD112/settings.h"
#include "services/KD112/trevin_dialect.h"
#include "services/common/local_time.h"
#include "services/common/text_helpers.h"

namespace {

const char kTag[] = "Main: ";
const int kRowsPerPass = 100;
const int kTextBuffer = 1024;

// True while PollThread runs a pass. An atomic, as the stop check reads it
// on the control handler's thread, which takes no lock a paused thread may
// hold.
std::atomic<bool> pass_in_progress{false};

// The connect's login time-out (OdbcConnection's SQL_LOGIN_TIMEOUT) and the
// probe's, and room for writing a pass's files.
const unsigned kLoginMs = 15000;
const unsigned kProbeMs = 2000;
const unsigned kFilesMs = 5000;

// Rows without a usable ID cannot be reset: each (JID, DTREG) of them is
// spooled once per process instead of at every pass. Only PollThread uses it.
std::set<std::pair<std::string, std::string>> spooled_without_id;

std::string TextColumn(SQLHSTMT stmt, SQLUSMALLINT column) {
  char buffer[kTextBuffer] = {0};
  SQLLEN indicator = 0;
  SQLRETURN rc = SQLGetData(stmt, column, SQL_C_CHAR, buffer, sizeof buffer, &indicator);
  if (!SqlSucceeded(rc) || indicator == SQL_NULL_DATA) return std::string();
  return buffer;
}

ALARMRECORD ReadRow(SQLHSTMT stmt) {
  ALARMRECORD record;
  SQLINTEGER id = 0;
  SQLLEN indicator = 0;
  if (!SqlSucceeded(SQLGetData(stmt, 1, SQL_C_SLONG, &id, 0, &indicator)) || indicator == SQL_NULL_DATA) id = 0;
  record.PID = id;
  std::string name = TextColumn(stmt, 3);
  Trim(name);
  name = RemoveSpecialCharacters(name);
  record.NAME = Trim(name);
  std::string jid = TextColumn(stmt, 2);
  Trim(jid);
  jid = EraseAll(RemoveSpecialCharacters(jid), Settings.JDOMAIN);
  record.JID = Trim(jid);
  std::string dtreg = LocalToUtcText(TextColumn(stmt, 4).c_str(), 0);
  record.DTREG = Trim(dtreg);
  std::string descr = TextColumn(stmt, 5);
  record.DESCR = Trim(descr);
  std::string lat = TextColumn(stmt, 6);
  record.LAT = std::strtod(Trim(lat).c_str(), nullptr) / 100;
  std::string lng = TextColumn(stmt, 7);
  record.LNG = std::strtod(Trim(lng).c_str(), nullptr) / 100;
  return record;
}

}  // namespace

int PollPause(int read_timeout) { return read_timeout > 0 ? read_timeout : 3000; }

std::string AlarmSelectStatement(const char* field, const char* limit, int rows) {
  char tail[64];
  std::snprintf(tail, sizeof tail, limit, rows);
  return std::string("Select ID,JID,DESCR,DTREG,FIREPORTSPROT,LAT,LON from OBJECTS where JID is not NULL and ") +
         field + " = 1 order by DESCR " + tail;
}

std::string AlarmResetStatement(const char* field, const std::vector<int>& ids) {
  std::string list = "(";
  for (size_t i = 0; i < ids.size(); ++i) {
    if (i > 0) list += ", ";
    list += std::to_string(ids[i]) + "\n";
  }
  list += ")";
  return std::string("Update OBJECTS SET ") + field + " = 0 where ID in " + list;
}

namespace {

// Why the alarm database refuses, once per way of refusing: its host's
// silence included.
FailureNotice& DatabaseNotice() {
  static FailureNotice& notice = *new FailureNotice;  // never destroyed: threads may print at exit
  return notice;
}

void SayDatabase(const OdbcConnection& db, bool connected) {
  const KD112SETTINGS& s = Settings;
  std::string line = DatabaseConnectNotice(DatabaseNotice(), db, connected, s.TREVINMCHSSERVER, s.TREVINMCHSPORT,
                                           s.TREVINMCHSDATABASE);
  if (!line.empty()) TraceAlways(kTag, "%s", line.c_str());
}

void SayHostSilent() {
  const KD112SETTINGS& s = Settings;
  std::string line = DatabaseProbeNotice(DatabaseNotice(), s.TREVINMCHSSERVER, s.TREVINMCHSPORT, s.TREVINMCHSDATABASE);
  if (!line.empty()) TraceAlways(kTag, "%s", line.c_str());
}

}  // namespace

int ReadAlarmObjects() {
  const KD112SETTINGS& s = Settings;
  // The column name goes into both statements.
  if (!IsPlainColumnName(s.ALARMFIELD)) {
    TraceAlways(kTag, "ALARMFIELD [%s] is no plain column name: no alarms are read\n", s.ALARMFIELD);
    return 0;
  }
  if (!hostconnect_resolving(s.TREVINMCHSSERVER, s.TREVINMCHSPORT, 2)) {
    TraceLine(s.DBGLEVEL, kTag, "Not connect with Server MCHS [%s:%d]!\n", s.TREVINMCHSSERVER, s.TREVINMCHSPORT);
    SayHostSilent();
    return -1;
  }
  OdbcConnection db;
  if (db.Connect(s.TREVINMCHSSERVER, s.TREVINMCHSDATABASE, s.AUTHUSERNAME, s.AUTHUSERPASSWORD, s.TREVINMCHSPORT,
                 kTrevinConnectionKind) != 0) {
    db.Disconnect();
    TraceLine(s.DBGLEVEL, kTag, "Not connect with database Trevin MCHS!\n");
    SayDatabase(db, false);
    return -2;
  }
  SayDatabase(db, true);
  TraceLine(s.DBGLEVEL, kTag, "Connection with database Trevin MCHS is good!\n");

  std::vector<int> spooled_ids;
  std::string select = AlarmSelectStatement(s.ALARMFIELD, kTrevinRowLimit, kRowsPerPass);
  if (db.Execute(select.c_str())) {
    while (SQLFetch(db.stmt) == SQL_SUCCESS) {
      ALARMRECORD record = ReadRow(db.stmt);
      if (record.PID <= 0) {
        if (!spooled_without_id.insert({record.JID, record.DTREG}).second) continue;
        TraceAlways(kTag, "Object [%s] has no ID: its alarm of [%s] is sent once, its flag stays\n",
                    record.JID.c_str(), record.DTREG.c_str());
      }
      if (WriteAlarmFile(record) == 1) {
        if (record.PID > 0) spooled_ids.push_back(record.PID);
      } else if (record.PID <= 0) {
        spooled_without_id.erase({record.JID, record.DTREG});
      }
    }
  }
  SQLCloseCursor(db.stmt);

  if (!spooled_ids.empty()) {
    std::string reset = AlarmResetStatement(s.ALARMFIELD, spooled_ids);
    TraceLine(s.DBGLEVEL, kTag, "%s\n", reset.c_str());
    if (db.Execute(reset.c_str())) TraceLine(s.DBGLEVEL, kTag, "Update is good!\n");
    SQLCloseCursor(db.stmt);
  }
  db.Disconnect();
  return 0;
}

DWORD WINAPI PollThread(LPVOID) {
  for (;;) {
    // The pass is announced before the flag is looked at, and StopService
    // looks at the pass after setting the flag: either the stop waits for
    // this pass, or the pass does not begin. A pass cut between its files
    // and its flag reset would send its alarms twice after the next start.
    pass_in_progress.store(true);
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (StopFlag) break;
    ReadAlarmObjects();
    pass_in_progress.store(false);
    Sleep(static_cast<DWORD>(PollPause(Settings.READTIMEOUT)));
  }
  pass_in_progress.store(false);
  return 0;
}

bool PollPassInProgress() { return pass_in_progress.load(); }

unsigned PollPassLimitMs() {
  // The select and the reset each end at the query time-out.
  unsigned statements = 2u * static_cast<unsigned>(GetOdbcQueryTimeout()) * 1000u;
  return kProbeMs + kLoginMs + statements + kFilesMs;
}
