#include "spool_files.h"

#include "linux-common/guarded.h"
#include "linux-common/helpers.h"
#include "linux-common/hostconnect.h"
#include "log.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <functional>
#include <map>
#include <mutex>
#include <string_view>

const char* const kDataDir = "data";

namespace {

// Blocks whose last event has no counter cannot advance the sender's
// counter, so the server sends them again; the last one spooled per sender
// is remembered so that it is spooled once.
std::mutex uncounted_mutex;
std::map<int64_t, size_t> last_uncounted_block;  // sender -> hash of the text

bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Writes a whole file under tmp; false (tmp removed) on any failure.
bool WriteTemp(const std::string& tmp, const char* data, size_t size, bool sync) {
  int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0664);
  if (fd < 0) return false;
  bool ok = WriteAll(fd, data, size) && (!sync || fsync(fd) == 0);
  if (close(fd) != 0) ok = false;
  if (!ok) unlink(tmp.c_str());
  return ok;
}

// Replaces name as a whole through name.tmp, so that a crash never leaves a
// mix of the old and the new text; false (errno kept, the temporary file
// removed) on any failure.
bool ReplaceWhole(const std::string& name, const char* data, size_t size, bool sync) {
  const std::string tmp = name + ".tmp";
  if (!WriteTemp(tmp, data, size, sync)) return false;
  if (rename(tmp.c_str(), name.c_str()) != 0) {
    const int err = errno;
    unlink(tmp.c_str());
    errno = err;
    return false;
  }
  return true;
}

// Makes a rename in folder durable: the counter that follows the spool file
// must never outlive it on disk, or the block's events would not be asked for
// again after a power loss.
void SyncFolder(const char* folder) {
  int fd = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

// A block's name carries its sender's sequence number, so that the names of
// one sender sort in the order the blocks were written: the seconds and the
// random letters do not, when a program restarted at once writes in the same
// second as the one it replaced, or the clock is stepped back. Names from
// before the sequence have a digit where the mark stands, so they sort, and
// are read, before every name that has one.
constexpr char kSequenceMark = 's';
constexpr int kSequenceDigits = 20;  // every uint64_t, so byte order is number order

// Parses the sequence number of a block name of sender; false for another
// sender's name or one without a sequence.
bool SequenceOfName(const char* name, int64_t sender, uint64_t* value) {
  char prefix[32];
  const int n = snprintf(prefix, sizeof prefix, "%lld_%c", static_cast<long long>(sender), kSequenceMark);
  if (strncmp(name, prefix, static_cast<size_t>(n)) != 0) return false;
  const char* digits = name + n;
  uint64_t v = 0;
  for (int i = 0; i < kSequenceDigits; ++i) {
    if (digits[i] < '0' || digits[i] > '9') return false;
    v = v * 10 + static_cast<uint64_t>(digits[i] - '0');
  }
  if (digits[kSequenceDigits] != '_') return false;
  *value = v;
  return true;
}

// The highest sequence number among the sender's files in data/; 0 for none.
uint64_t HighestSpooledSequence(int64_t sender) {
  uint64_t highest = 0;
  DIR* dir = opendir(kDataDir);
  if (!dir) return 0;
  while (const struct dirent* e = readdir(dir)) {
    uint64_t v = 0;
    if (SequenceOfName(e->d_name, sender, &v)) highest = std::max(highest, v);
  }
  closedir(dir);
  return highest;
}

// The number the sender's next block takes. The sequence file is read; when
// it is missing or unreadable (a working folder restored without it), the
// numbers of the blocks still spooled are, so that a new block never sorts
// before one waiting to be read. Opened without waiting: a FIFO in its place
// would otherwise hold every poller at the folder's lock.
uint64_t NextSequence(int64_t sender) {
  char text[32] = {0};
  ssize_t got = -1;
  int fd = open(GetSequenceFileName(sender).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd >= 0) {
    got = read(fd, text, sizeof text - 1);
    close(fd);
  }
  uint64_t last = 0;
  bool read_ok = got > 0;
  for (ssize_t i = 0; read_ok && i < got; ++i) {
    if (text[i] < '0' || text[i] > '9') read_ok = false;
  }
  if (read_ok) {
    errno = 0;
    last = strtoull(text, nullptr, 10);
    read_ok = errno == 0;
  }
  if (!read_ok) last = HighestSpooledSequence(sender);
  return last + 1;
}

// Replaces the sequence file as a whole and makes it durable: a block named
// with a number must never reach the disk before the number does, or the next
// block could take the same number after a power loss.
bool SaveSequence(int64_t sender, uint64_t value) {
  char text[32];
  const int n = snprintf(text, sizeof text, "%llu", static_cast<unsigned long long>(value));
  if (!ReplaceWhole(GetSequenceFileName(sender), text, static_cast<size_t>(n), true)) return false;
  SyncFolder(".");
  return true;
}

// An exclusive lock on data/ that holds across processes (flock): a program
// restarted at once may still share the folder with the one it replaces. It
// is held from taking a number to the block's rename, so that a block never
// appears after one with a higher number of its sender.
class SpoolFolderLock {
 public:
  SpoolFolderLock() : fd_(open(kDataDir, O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (fd_ < 0) return;
    int r;
    while ((r = flock(fd_, LOCK_EX)) != 0 && errno == EINTR) {
    }
    if (r != 0) {
      const int err = errno;
      close(fd_);
      fd_ = -1;
      errno = err;
    }
  }
  ~SpoolFolderLock() {
    if (fd_ >= 0) close(fd_);  // releases the lock
  }
  SpoolFolderLock(const SpoolFolderLock&) = delete;
  SpoolFolderLock& operator=(const SpoolFolderLock&) = delete;
  bool ok() const { return fd_ >= 0; }
  // Makes the renames in data/ durable.
  void Sync() const { fsync(fd_); }

 private:
  int fd_;
};

int SaveJSONUnguarded(const char* text, const char* lastCounter, int64_t sender) {
  if (!text || !lastCounter) return -1;
  size_t size = strlen(text);
  if (size < 10) return 1;

  size_t hash = 0;
  if (*lastCounter) {
    if (GetID(GetClientFileName(sender)) == lastCounter) return 1;  // spooled before
  } else {
    hash = std::hash<std::string_view>()(std::string_view(text, size));  // no copy of the text
    std::lock_guard<std::mutex> lock(uncounted_mutex);
    auto it = last_uncounted_block.find(sender);
    if (it != last_uncounted_block.end() && it->second == hash) return 1;
  }

  // The reader takes only names ending in ".json": the block is written and
  // synced under a temporary name first (the process's own: two programs may
  // draw the same letters in one second), then moved into place without
  // replacing anything, so a reader never sees half a block and a name
  // taken already is never overwritten.
  const long long now = static_cast<long long>(time(nullptr));
  const std::string letters = generateRandomString(16);
  char tmp[512];
  snprintf(tmp, sizeof tmp, "%s/%lld_%lld_%s%s.%ld.tmp", kDataDir, static_cast<long long>(sender), now,
           letters.c_str(), ".json", static_cast<long>(getpid()));
  if (!WriteTemp(tmp, text, size, true)) {
    MyLogFunction("Can't create file [%s]: %s\n", tmp, strerror(errno));
    return -2;
  }
  SpoolFolderLock lock;
  if (!lock.ok()) {
    MyLogFunction("Can't lock folder [%s]: %s\n", kDataDir, strerror(errno));
    unlink(tmp);
    return -2;
  }
  for (int attempt = 0; attempt < 8; ++attempt) {
    const uint64_t sequence = NextSequence(sender);
    if (!SaveSequence(sender, sequence)) {
      MyLogFunction("Can't create file [%s]: %s\n", GetSequenceFileName(sender).c_str(), strerror(errno));
      unlink(tmp);
      return -2;
    }
    char path[512];
    snprintf(path, sizeof path, "%s/%lld_%c%0*llu_%lld_%s%s", kDataDir, static_cast<long long>(sender),
             kSequenceMark, kSequenceDigits, static_cast<unsigned long long>(sequence), now, letters.c_str(),
             ".json");
    if (renameat2(AT_FDCWD, tmp, AT_FDCWD, path, RENAME_NOREPLACE) == 0) {
      lock.Sync();
      if (!*lastCounter) {
        std::lock_guard<std::mutex> guard(uncounted_mutex);
        last_uncounted_block[sender] = hash;
      }
      MyLogFunction("%d) Save last block (%s) and json to file [%s] is OK!\n", static_cast<int>(sender),
                    lastCounter, path);
      return 1;
    }
    int err = errno;
    if (err != EEXIST) {
      unlink(tmp);
      MyLogFunction("Can't create file [%s]: %s\n", path, strerror(err));
      return -2;
    }
  }
  unlink(tmp);
  return -2;
}

}  // namespace

int SaveJSON(const char* text, const char* lastCounter, int64_t sender) {
  return RunGuarded([&] { return SaveJSONUnguarded(text, lastCounter, sender); }, -10, -20);
}

int SaveCounterToFile(const char* counter, int64_t sender) {
  if (!counter) return -1;
  try {
    std::string name = GetClientFileName(sender);
    if (!*counter || name.empty()) return -2;
    char record[128] = {0};
    memcpy(record, counter, std::min(strlen(counter), sizeof record));
    // Replaced as a whole, so a crash never leaves half a counter.
    return ReplaceWhole(name, record, sizeof record, false) ? 0 : -3;
  } catch (...) {
    return -4;
  }
}

std::string GetClientFileName(int64_t sender) {
  char name[64];
  snprintf(name, sizeof name, "%lld_%s%s", static_cast<long long>(sender), "saveinc", ".dat");
  return name;
}

std::string GetSequenceFileName(int64_t sender) {
  char name[64];
  snprintf(name, sizeof name, "%lld_%s%s", static_cast<long long>(sender), "saveseq", ".dat");
  return name;
}

std::string GetID(const std::string& path) {
  FILE* f = fopen(path.c_str(), "r");
  if (!f) return "";
  std::string last;
  char line[256];
  for (;;) {
    memset(line, 0, sizeof line);
    if (!fgets(line, sizeof line, f)) break;
    last = line;  // up to the first NUL
  }
  fclose(f);
  return last;
}

int ReadPosition(const char* path) {
  if (!path) return 0;
  std::string last = GetID(path);
  return GetIntValue(last.c_str());
}

int SavePosition(int position, int /*count*/, const char* path) {
  if (!path) return -1;
  char text[16];
  const int n = snprintf(text, sizeof text, "%d", position);
  // Positions only grow, so the new text is at least as long as the old one
  // and one write over it never leaves a mix of both: a killed process leaves
  // the old or the new number. Anything else goes the slower way, replaced as
  // a whole through a temporary file.
  int fd = open(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0664);
  if (fd >= 0) {
    struct stat st {};
    bool ok = fstat(fd, &st) == 0 && st.st_size <= n && pwrite(fd, text, static_cast<size_t>(n), 0) == n;
    if (close(fd) != 0) ok = false;
    if (ok) return 1;
  }
  return ReplaceWhole(path, text, static_cast<size_t>(n), false) ? 1 : -2;
}

int ReplaceSpoolFile(const std::string& path, const std::function<bool(const SpoolPut& put)>& write) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return -1;
  const std::string tmp = path + ".new";
  int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0664);
  if (fd < 0) {
    MyLogFunction("Can't create file [%s]: %s\n", tmp.c_str(), strerror(errno));
    return -1;
  }
  // Elements are small and many: written through a buffer of its own.
  std::string buffer;
  constexpr size_t kFlushAt = 256 * 1024;
  bool ok = true;
  // A block that could not be read again is no error of the disk.
  int err = EIO;
  auto flush = [&] {
    if (ok && !WriteAll(fd, buffer.data(), buffer.size())) {
      ok = false;
      err = errno;
    }
    buffer.clear();
  };
  const SpoolPut put = [&](const char* data, size_t size) {
    buffer.append(data, size);
    if (buffer.size() >= kFlushAt) flush();
    return ok;
  };
  const bool written = write(put);
  if (written) flush();
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  if (written && ok && (futimens(fd, times) != 0 || fsync(fd) != 0)) {
    ok = false;
    err = errno;
  }
  if (close(fd) != 0 && written && ok) {
    ok = false;
    err = errno;
  }
  if (written && ok && rename(tmp.c_str(), path.c_str()) != 0) {
    ok = false;
    err = errno;
  }
  if (!written || !ok) {
    unlink(tmp.c_str());
    MyLogFunction("Can't rewrite file [%s]: %s!\n", path.c_str(), strerror(err));
    return -1;
  }
  const size_t slash = path.rfind('/');
  SyncFolder(slash == std::string::npos ? "." : path.substr(0, slash).c_str());
  return 1;
}
