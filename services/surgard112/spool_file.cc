#include "spool_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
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

// Links tmp to a free .dat name; the name (without the folder), or "".
std::string LinkIntoPlace(const std::string& tmp) {
  std::string stem = GetTime();
  std::string name = stem + ".dat";
  for (int attempt = 0; attempt < kNameTries; ++attempt) {
    if (link(tmp.c_str(), (std::string(kSpoolDir) + "/" + name).c_str()) == 0) return name;
    if (errno != EEXIST) return "";
    name = stem + "_" + std::to_string(++name_counter) + ".dat";
  }
  return "";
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
  // The temporary name does not end in ".dat", so no reader takes the file
  // before it is complete.
  std::string tmp = std::string(kSpoolDir) + "/" + kTempPrefix + "XXXXXX" + kTempSuffix;
  int fd = mkstemps(tmp.data(), sizeof kTempSuffix - 1);
  if (fd < 0) return -1;
  if (!WriteAll(fd, buf, len)) {
    close(fd);
    unlink(tmp.c_str());
    return -2;
  }
  // link() never replaces an existing name.
  std::string name = LinkIntoPlace(tmp);
  unlink(tmp.c_str());
  if (name.empty()) {
    close(fd);
    return -1;
  }
  // The content's sync comes after the link: frames of many connections then
  // meet in the file system's own journal commits, and their names are
  // mostly on disk already when the folder's shared sync comes.
  bool durable = fdatasync(fd) == 0;
  if (close(fd) != 0) durable = false;
  if (!durable || Durability().Wait() != 0) {
    Withdraw(name);
    return -2;
  }
  return 0;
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
