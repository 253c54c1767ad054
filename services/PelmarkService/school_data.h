// The records and shared state of the school bridge: the LOADFILE records,
// the school map of the last stations reply, the four request and reply
// times with the sent flag, and the locks over them.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <string>

#include "platform/win32/win32.h"

// One LOADFILE line: station id, the OriginId of the school's geo-object,
// and a note that is kept and not used.
struct LOADDATA {
  int id = 0;
  std::string originId;
  std::string note;
};

// One person inside a school; texts in upper case.
struct PEOPLE {
  std::string name;
  std::string status;
  std::string description;
  int64_t passTime = 0;  // epoch seconds of the last pass, 0 when none given
};

// status -> description -> persons in reply order; both levels in byte order.
typedef std::map<std::string, std::map<std::string, std::list<PEOPLE>>> PERSONMAP;

// One station of the school server.
struct SCHOOL {
  std::string name;  // upper case
  int id = 0;
  int amount = 0;
  LOADDATA load;  // empty when LOADFILE has no line for the id
  PERSONMAP persons;
};

// Both live until the process ends (never destroyed: school threads may
// outlive the stop), guarded by SchoolsLock.
extern std::map<int, LOADDATA>& gloaddata;
extern std::map<int, SCHOOL>& gschools;
extern CRITICAL_SECTION SchoolsLock;

// Creates SchoolsLock, TraceLock and the lock of the times, once per
// process; later calls do nothing.
void CreateSchoolLocks();

// The four times and the sent flag, under a lock of their own.
enum SchoolTime { kStationsRequest, kWhoIsInRequest, kStationsReply, kWhoIsInReply };
void StampSchoolTime(SchoolTime which);  // the current UTC time
SYSTEMTIME GetSchoolTime(SchoolTime which);
void ClearSchoolTimes();  // all four zero, the flag false
void SetRequestSent();
bool GetRequestSent();

// Empties gloaddata under SchoolsLock.
void ClearLoadData();

// A school's count and people as one who-is-inside reply gave them, taken
// under the lock of that reply's parse: what its document is built from.
struct SCHOOLSNAPSHOT {
  int amount = 0;
  PERSONMAP persons;
};

// What a school thread works on (heap record; the thread owns it, the
// writer frees it).
struct SCHOOLTASK {
  std::string path;  // INFOSCHOOLPATH + the station id
  int id = 0;
  int mode = 1;  // the who-is-inside request
  SCHOOLSNAPSHOT school;  // filled by the parse of the thread's reply
};
