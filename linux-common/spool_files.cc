// The spool files in work and the spool-reader loop.
#include "linux-common/spool_files.h"

#include <sys/stat.h>

#include <thread>

SpoolFileSet gfiles;

bool SpoolFileSet::Take(const std::string& folder, const char* name) {
  if (name == nullptr) return false;
  // Released on every way out, exceptions included.
  std::unique_lock<std::mutex> take(fmtx_, std::try_to_lock);
  if (!take.owns_lock()) return false;
  return TakeLocked(folder, name);
}

bool SpoolFileSet::Claim(const std::string& folder, const char* name) {
  if (name == nullptr) return false;
  std::lock_guard<std::mutex> take(fmtx_);
  return TakeLocked(folder, name);
}

bool SpoolFileSet::TakeLocked(const std::string& folder, const char* name) {
  // The look at the folder happens under the set's lock: an owner deletes its
  // file before it releases the name, so a file seen here while the name is
  // free cannot be one that its last owner has just deleted.
  std::lock_guard<std::mutex> lock(mutex_);
  if (names_.count(name) != 0) return false;
  struct stat st {};
  if (stat((folder + "/" + name).c_str(), &st) != 0) return false;
  names_.emplace(name, 1);
  return true;
}

void SpoolFileSet::Release(const char* name) {
  if (name == nullptr) return;
  std::lock_guard<std::mutex> lock(mutex_);
  names_.erase(name);
}

bool SpoolFileSet::Contains(const std::string& name) {
  std::lock_guard<std::mutex> lock(mutex_);
  return names_.count(name) != 0;
}

size_t SpoolFileSet::Size() {
  std::lock_guard<std::mutex> lock(mutex_);
  return names_.size();
}

void RemoveFromFiles(const char* name) { gfiles.Release(name); }

void RunSpoolReader(const std::atomic<bool>& terminated, const std::function<void()>& scan,
                    std::chrono::milliseconds pause) {
  if (terminated.load()) return;
  do {
    scan();
    std::this_thread::sleep_for(pause);
  } while (!terminated.load());
}
