#include "spool_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "linux-common/helpers.h"
#include "linux-common/spool_files.h"
#include "shared_sync.h"

namespace {

constexpr const char kTempPrefix[] = "incoming-";
constexpr const char kTempSuffix[] = ".part";
// Suffixed names come from a counter of this process, so a taken name costs
// one more link(), whatever the rate; another process writing into the same
// folder can only make it a few more.
constexpr int kNameTries = 64;
std::atomic<unsigned long> name_counter{0};

bool WriteAll(int fd, const char* buf, size_t len) {
  while (len > 0) {
    ssize_t n = write(fd, buf, len);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    buf += n;
    len -= static_cast<size_t>(n);
  }
  return true;
}

// The folder's descriptor, kept open for the syncs of its names.
class SpoolFolder {
 public:
  // 0, or an errno.
  int Sync() {
    std::lock_guard<std::mutex> lock(mutex_);
    struct stat now {};
    if (stat(kSpoolDir, &now) != 0) return errno;
    if (fd_ >= 0 && (now.st_dev != dev_ || now.st_ino != ino_)) {
      close(fd_);  // the folder was made anew
      fd_ = -1;
    }
    if (fd_ < 0) {
      fd_ = open(kSpoolDir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (fd_ < 0) return errno;
      dev_ = now.st_dev;
      ino_ = now.st_ino;
    }
    if (test_sync_) return test_sync_(fd_);
    // One fsync of the folder covers the names of every spool file linked
    // before it began.
    return fsync(fd_) == 0 ? 0 : errno;
  }
  void SetForTests(std::function<int(int)> sync) {
    std::lock_guard<std::mutex> lock(mutex_);
    test_sync_ = std::move(sync);
  }

 private:
  std::mutex mutex_;
  int fd_ = -1;
  dev_t dev_ = 0;
  ino_t ino_ = 0;
  std::function<int(int)> test_sync_;
};

SpoolFolder& Folder() {
  static SpoolFolder* folder = new SpoolFolder();  // lives until the process ends
  return *folder;
}

SharedSync& Durability() {
  static SharedSync* sync = new SharedSync([] { return Folder().Sync(); });
  return *sync;
}

// Links source (a path, or an unnamed file's /proc/self/fd entry with
// flags AT_SYMLINK_FOLLOW) to a free .dat name; the name (without the
// folder), or "".
std::string LinkIntoPlace(const std::string& source, int flags) {
  std::string stem = GetTime();
  std::string name = stem + ".dat";
  for (int attempt = 0; attempt < kNameTries; ++attempt) {
    if (linkat(AT_FDCWD, source.c_str(), AT_FDCWD, (std::string(kSpoolDir) + "/" + name).c_str(), flags) == 0)
      return name;
    if (errno != EEXIST) return "";
    name = stem + "_" + std::to_string(++name_counter) + ".dat";
  }
  return "";
}

// A file without a name in the spool folder: one change of the folder per
// frame (its link) instead of three, and nothing left behind by a crash.
// -1 where the file system or /proc cannot give one.
int OpenUnnamed() {
  static const bool procFds = access("/proc/self/fd", F_OK) == 0;
  return procFds ? open(kSpoolDir, O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600) : -1;
}

// After a failed sync: the frame gets a NAK, so its file goes, unless a
// reader has it already (then the frame may reach 112 twice, never zero times).
void Withdraw(const std::string& name) {
  if (!gfiles.Claim(kSpoolDir, name.c_str())) return;
  unlink((std::string(kSpoolDir) + "/" + name).c_str());
  gfiles.Release(name.c_str());
}

}  // namespace

int SaveSpoolFile(const char* buf, size_t len) {
  // Without an unnamed file: a temporary name that does not end in ".dat",
  // so no reader takes the file before it is complete.
  std::string tmp;
  std::string source;
  int fd = OpenUnnamed();
  if (fd >= 0) {
    source = "/proc/self/fd/" + std::to_string(fd);
  } else {
    tmp = std::string(kSpoolDir) + "/" + kTempPrefix + "XXXXXX" + kTempSuffix;
    fd = mkstemps(tmp.data(), sizeof kTempSuffix - 1);
    if (fd < 0) return -1;
    source = tmp;
  }
  if (!WriteAll(fd, buf, len)) {
    close(fd);
    if (!tmp.empty()) unlink(tmp.c_str());
    return -2;
  }
  // The content goes to the disk before the name exists: the file system
  // then records the file's blocks and its name in the same commit, which
  // the syncs below wait for together.
  sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
  // link() never replaces an existing name.
  std::string name = LinkIntoPlace(source, tmp.empty() ? AT_SYMLINK_FOLLOW : 0);
  if (!tmp.empty()) unlink(tmp.c_str());
  if (name.empty()) {
    close(fd);
    return -1;
  }
  // The name's shared sync begins after the link and runs while this file's
  // content is synced: a frame waits for one sync, not for two in a row,
  // and the frames of many connections meet in the file system's commits.
  SharedSync::Ticket folderSynced = Durability().Join();
  bool durable = fdatasync(fd) == 0;
  if (close(fd) != 0) durable = false;
  if (Durability().Wait(folderSynced) != 0) durable = false;
  if (!durable) {
    Withdraw(name);
    return -2;
  }
  return 0;
}

int64_t SpoolFileTime(const char* name) {
  // GetTime: the seconds (ten digits from 2001 to 2286) and the milliseconds
  // unpadded, so eleven to thirteen digits.
  constexpr size_t kSecondsDigits = 10;
  if (name == nullptr) return 0;
  size_t digits = strspn(name, "0123456789");
  if (digits <= kSecondsDigits || digits > kSecondsDigits + 3) return 0;
  if (name[digits] != '.' && name[digits] != '_') return 0;
  return std::strtoll(std::string(name, kSecondsDigits).c_str(), nullptr, 10);
}

void RemoveIncompleteSpoolFiles() {
  DIR* dir = opendir(kSpoolDir);
  if (!dir) return;
  while (dirent* e = readdir(dir)) {
    std::string name = e->d_name;
    size_t suffix = sizeof kTempSuffix - 1;
    if (name.rfind(kTempPrefix, 0) == 0 && name.size() > suffix &&
        name.compare(name.size() - suffix, suffix, kTempSuffix) == 0)
      unlink((std::string(kSpoolDir) + "/" + name).c_str());
  }
  closedir(dir);
}

void SetSpoolSyncForTests(std::function<int(int folder)> sync) { Folder().SetForTests(std::move(sync)); }
