#include "services/KD112/spool.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>

#include "frame/directory.h"
#include "frame/md5.h"
#include "frame/service_hooks.h"
#include "frame/trace_line.h"
#include "services/KD112/alarm_file.h"
#include "services/KD112/card_sender.h"
#include "services/KD112/settings.h"
#include "services/KD112/walk_directory.h"
#include "services/common/helpers.h"

namespace {

const char kSave[] = "savealarms";
const char kWork[] = "workalarms";
const char kExpired[] = "expired";
const char kDamaged[] = "damaged";
const unsigned kRestartAge = 120;

// The names of the files that workers hold, and the number of workers.
std::mutex work_lock;
std::set<std::string> names_in_work;  // guarded by work_lock
// Raised under work_lock (the claim checks it against kMaxWorkers), lowered
// and read without it: the stop check reads it on the control handler's
// thread, which must not wait for a lock that a paused thread may hold.
std::atomic<int> workers{0};
int peak_workers = 0;  // guarded by work_lock

enum Claim { kClaimed, kNameBusy, kAllBusy };

Claim ClaimName(const std::string& name) {
  std::lock_guard<std::mutex> hold(work_lock);
  if (names_in_work.count(name)) return kNameBusy;
  if (workers.load() >= kMaxWorkers) return kAllBusy;
  names_in_work.insert(name);
  int now = ++workers;
  if (now > peak_workers) peak_workers = now;
  return kClaimed;
}

bool NameInWork(const std::string& name) {
  std::lock_guard<std::mutex> hold(work_lock);
  return names_in_work.count(name) != 0;
}

void ReleaseName(const std::string& name) {
  std::lock_guard<std::mutex> hold(work_lock);
  names_in_work.erase(name);
}

void ReleaseWorker() { workers--; }

std::string FileName(const std::string& path) {
  size_t slash = path.find_last_of('\\');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

void EnsureFolder(const std::string& folder) {
  if (!DirectoryExists(folder)) CreateDirectoryA(folder.c_str(), nullptr);
}

// Moves path into folder (beside the spool folders, under upper) keeping its
// name, or under a new name when that one is taken; false when it failed.
bool MoveInto(const std::string& path, const std::string& upper, const char* folder) {
  std::string target_folder = upper + "\\" + folder;
  EnsureFolder(target_folder);
  std::string target = target_folder + "\\" + FileName(path);
  for (int attempt = 0; attempt < 16; ++attempt) {
    if (MoveFileA(path.c_str(), target.c_str())) return true;
    if (GetLastError() != ERROR_ALREADY_EXISTS) return false;
    char random[129];
    MakeRandomName(random, 128);
    target = target_folder + "\\" + Md5Hex(random) + ".alm";
  }
  return false;
}

// Age in seconds from the file's creation time (moves keep it); -1 when the
// file cannot be opened. An exclusive open: no other open of the process
// stands while the age is taken.
long long FileAge(const std::string& path, HANDLE* held) {
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return -1;
  FILETIME created;
  SYSTEMTIME created_parts, now;
  if (!GetFileTime(file, &created, nullptr, nullptr) || !FileTimeToSystemTime(&created, &created_parts)) {
    CloseHandle(file);
    return -1;
  }
  GetSystemTime(&now);
  long long age = static_cast<long long>(SystemTimeToTime(now) - SystemTimeToTime(created_parts));
  if (age < 0) age = -age;
  if (held)
    *held = file;
  else
    CloseHandle(file);
  return age;
}

bool StartWorker(const std::string& path) {
  char* copy = new char[path.size() + 1];
  std::memcpy(copy, path.c_str(), path.size() + 1);
  HANDLE thread = CreateThread(nullptr, 0, ClientKDData112, copy, 0, nullptr);
  if (!thread) {
    delete[] copy;
    return false;
  }
  CloseHandle(thread);
  return true;
}

void WalkSpool(const char* folder, AlarmFileCallback callback) {
  char pattern[256];
  std::snprintf(pattern, sizeof pattern, "%s\\*%s", folder, ".alm");
  WalkDirectory(pattern, callback, 1, nullptr);
}

}  // namespace

unsigned AgeLimitSeconds(int send_timeout) {
  unsigned timeout = send_timeout < 1000 ? 30000u : static_cast<unsigned>(send_timeout);
  return timeout / 1000 * 10;
}

int RunningWorkers() { return workers.load(); }

int PeakWorkers() {
  std::lock_guard<std::mutex> hold(work_lock);
  return peak_workers;
}

void DoForFind(const char* path, void*) {
  try {
    if (StopFlag) return;  // a stop starts no card: the file waits for the next start
    EnsureFolder(kWork);
    std::string upper = GetUpperDirectory(path);
    if (upper.empty()) return;
    std::string name = FileName(path);
    std::string target = upper + "\\" + kWork + "\\" + name;
    Claim claim = ClaimName(name);
    if (claim == kAllBusy) return;  // taken at a later scan
    if (claim == kNameBusy) {
      // A worker holds a file of that name: this copy gets a name of its own.
      MoveInto(path, upper, kSave);
      return;
    }
    if (MoveFileA(path, target.c_str())) {
      if (StartWorker(target)) return;
    } else if (GetLastError() == ERROR_ALREADY_EXISTS) {
      // A file of that name lies in work without a worker (the clean-up
      // restarts it): this copy gets a new name and comes at a later scan.
      MoveInto(path, upper, kSave);
    }
    // Anything else (a file still being written, a folder above savealarms
    // without workalarms) stays for the next scan.
    ReleaseName(name);
    ReleaseWorker();
  } catch (...) {
    TraceLine(Settings.DBGLEVEL, "Search: ", "error in DoForFind\n");
  }
}

DWORD WINAPI ClientKDData112(LPVOID parameter) {
  std::unique_ptr<char[]> path(static_cast<char*>(parameter));
  std::string name = FileName(path.get());
  bool name_held = true;
  const char kTag[] = "Thread 112: ";
  try {
    TraceLine(Settings.DBGLEVEL, kTag, "Work with [%s]\n", path.get());
    std::string upper = GetUpperDirectory(path.get());
    std::unique_ptr<ALARMRECORD> record = ReadAlarmFile(path.get());
    if (!record) {
      // Its flag in the alarm database is already reset: kept for a look.
      TraceAlways(kTag, "No alarm in [%s]: moved to %s\n", path.get(), kDamaged);
      if (!upper.empty()) MoveInto(path.get(), upper, kDamaged);
    } else {
      int result = SendCardto112(record.get(), path.get());
      if (result == 0) {
        DeleteFileA(path.get());
      } else if (result == -8) {
        // Not sent: back in the spool, taken at the next start.
        if (!upper.empty()) MoveInto(path.get(), upper, kSave);
      } else if (result == -7) {
        TraceAlways(kTag, "No object of the cut JID [%s] in [%s]: moved to %s\n", record->JID.c_str(), path.get(),
                    kDamaged);
        if (!upper.empty()) MoveInto(path.get(), upper, kDamaged);
      } else if (!upper.empty()) {
        long long age = FileAge(path.get(), nullptr);
        if (age >= 0 && static_cast<unsigned long long>(age) > AgeLimitSeconds(Settings.SENDTIMEOUT)) {
          TraceAlways(kTag, "Alarm [%s] not sent for %lld s: moved to %s\n", path.get(), age, kExpired);
          MoveInto(path.get(), upper, kExpired);
        } else {
          MoveInto(path.get(), upper, kSave);
        }
        // The file is back in the spool: the scan may take it again.
        ReleaseName(name);
        name_held = false;
        // A stop waits for this worker: the pause ends with it.
        for (int i = 0; i < 50 && !StopFlag; ++i) Sleep(100);
      }
    }
    TraceLine(Settings.DBGLEVEL, kTag, "Released from [%s]\n", path.get());
  } catch (...) {
    TraceLine(Settings.DBGLEVEL, "thread 112", "error in ClientKDData112\n");
  }
  if (name_held) ReleaseName(name);
  ReleaseWorker();
  return 0;
}

void DoForFind2(const char* path, void*) {
  try {
    TraceLine(Settings.DBGLEVEL, "Work: ", "Check cleaning ...\n");
    std::string name = FileName(path);
    // Never touched while its worker sends it.
    if (NameInWork(name)) return;
    HANDLE file = INVALID_HANDLE_VALUE;
    long long age = FileAge(path, &file);
    if (age < 0) return;
    CloseHandle(file);
    std::string upper = GetUpperDirectory(path);
    if (upper.empty()) return;
    if (static_cast<unsigned long long>(age) > AgeLimitSeconds(Settings.SENDTIMEOUT)) {
      TraceAlways("Work: ", "Old file[%s] moved to %s\n", path, kExpired);
      MoveInto(path, upper, kExpired);
    } else if (age >= kRestartAge) {
      if (ClaimName(name) != kClaimed) return;
      Sleep(1000);
      if (StopFlag || !StartWorker(path)) {
        ReleaseName(name);
        ReleaseWorker();
        return;
      }
      Sleep(5000);
    }
  } catch (...) {
    TraceLine(Settings.DBGLEVEL, "Search: ", "error in DoForFind2\n");
  }
}

void CheckWorkAlarms() {
  WalkSpool(kWork, DoForFind2);
  Sleep(100);
}

DWORD WINAPI Send112Thread(LPVOID) {
  while (!StopFlag) {
    WalkSpool(kSave, DoForFind);
    Sleep(1000);
  }
  return 0;
}

DWORD WINAPI CleanupThread(LPVOID) {
  while (!StopFlag) {
    CheckWorkAlarms();
    for (int i = 0; i < 50 && !StopFlag; ++i) Sleep(100);
  }
  return 0;
}

namespace {
void MoveBack(const char* path, void*) {
  std::string upper = GetUpperDirectory(path);
  if (!upper.empty()) MoveInto(path, upper, kSave);
}
}  // namespace

void RecoverWorkAlarms() {
  char pattern[256];
  std::snprintf(pattern, sizeof pattern, "%s\\*%s", kWork, ".alm");
  WalkDirectory(pattern, MoveBack, 0, nullptr);
}
