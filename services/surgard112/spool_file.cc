#include "spool_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "linux-common/helpers.h"

namespace {

constexpr const char kTempPrefix[] = "incoming-";
constexpr const char kTempSuffix[] = ".part";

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

void SyncSpoolDir() {
  int dir = open(kSpoolDir, O_RDONLY | O_DIRECTORY);
  if (dir < 0) return;
  fsync(dir);
  close(dir);
}

}  // namespace

std::string NextStem(const std::string& stem) {
  std::string next = stem;
  for (size_t i = next.size(); i-- > 0;) {
    if (next[i] < '9') {
      ++next[i];
      return next;
    }
    next[i] = '0';
  }
  return "1" + next;
}

int SaveSpoolFile(const char* buf, size_t len) {
  // The temporary name does not end in ".dat", so no reader takes the file
  // before it is complete.
  std::string tmp = std::string(kSpoolDir) + "/" + kTempPrefix + "XXXXXX" + kTempSuffix;
  int fd = mkstemps(tmp.data(), sizeof kTempSuffix - 1);
  if (fd < 0) return -1;
  bool written = WriteAll(fd, buf, len) && fdatasync(fd) == 0;
  close(fd);
  if (!written) {
    unlink(tmp.c_str());
    return -2;
  }
  // link() never replaces an existing name: a frame saved in the same
  // millisecond as another one takes the next free stem.
  std::string stem = GetTime();
  for (int attempt = 0; attempt < 10000; ++attempt, stem = NextStem(stem)) {
    std::string path = std::string(kSpoolDir) + "/" + stem + ".dat";
    if (link(tmp.c_str(), path.c_str()) == 0) {
      unlink(tmp.c_str());
      SyncSpoolDir();
      return 0;
    }
    if (errno != EEXIST) break;
  }
  unlink(tmp.c_str());
  return -1;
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
