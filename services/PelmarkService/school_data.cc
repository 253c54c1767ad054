/*
 * Keeps the school map, the LOADFILE records and the request times that the service's threads
 * share. SchoolsLock guards the two maps; a private lock guards the times and the sent flag.
 * CreateSchoolLocks has to run first, because the other functions enter locks that it initialises.
 */
#include "services/PelmarkService/school_data.h"

#include <cstring>
#include <mutex>

#include "frame/service_hooks.h"

std::map<int, LOADDATA>& gloaddata = *new std::map<int, LOADDATA>;
std::map<int, SCHOOL>& gschools = *new std::map<int, SCHOOL>;
CRITICAL_SECTION SchoolsLock;

namespace {

CRITICAL_SECTION TimesLock;
SYSTEMTIME Times[4];
bool RequestSentFlag = false;

}  // namespace

void CreateSchoolLocks() {
  static std::once_flag once;
  std::call_once(once, [] {
    InitializeCriticalSection(&TraceLock);
    InitializeCriticalSection(&SchoolsLock);
    InitializeCriticalSection(&TimesLock);
  });
}

void StampSchoolTime(SchoolTime which) {
  SYSTEMTIME now;
  GetSystemTime(&now);
  EnterCriticalSection(&TimesLock);
  Times[which] = now;
  LeaveCriticalSection(&TimesLock);
}

// Copies the time under the lock, so a caller gets one whole value even while another thread
// stamps the same slot.
SYSTEMTIME GetSchoolTime(SchoolTime which) {
  EnterCriticalSection(&TimesLock);
  SYSTEMTIME copy = Times[which];
  LeaveCriticalSection(&TimesLock);
  return copy;
}

void ClearSchoolTimes() {
  EnterCriticalSection(&TimesLock);
  std::memset(Times, 0, sizeof Times);
  RequestSentFlag = false;
  LeaveCriticalSection(&TimesLock);
}

void SetRequestSent() {
  EnterCriticalSection(&TimesLock);
  RequestSentFlag = true;
  LeaveCriticalSection(&TimesLock);
}

bool GetRequestSent() {
  EnterCriticalSection(&TimesLock);
  bool sent = RequestSentFlag;
  LeaveCriticalSection(&TimesLock);
  return sent;
}

void ClearLoadData() {
  EnterCriticalSection(&SchoolsLock);
  gloaddata.clear();
  LeaveCriticalSection(&SchoolsLock);
}
