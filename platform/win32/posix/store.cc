/*
 * Keeps small records as plain files under one state folder and gives several processes orderly
 * access to them. Root names the folder, FileNameFor turns a record's name into a file name below
 * it, and ReadAll, WriteAtomic and AppendLine move the bytes. None of these helpers takes the Lock
 * itself, so a read followed by a dependent write stays together only if the caller holds one
 * around both. ListDirectory and NameFromFileName lead back from files to names, with letter case
 * already folded.
 */
#include "platform/win32/posix/store.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace korda::win32::store {

std::string Root() {
  std::string root;
  // A variable that is set but empty counts as unset, so the choice falls through to the next one.
  if (const char* r = std::getenv("KORDA_WINPORT_ROOT"); r && *r) {
    root = r;
  } else if (const char* x = std::getenv("XDG_STATE_HOME"); x && *x) {
    root = std::string(x) + "/korda-winport";
  } else {
    const char* home = std::getenv("HOME");
    root = std::string(home && *home ? home : "/tmp") + "/.local/state/korda-winport";
  }
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  MakeDirs(root);
  return root;
}

Lock::Lock() {
  std::string path = Root() + "/.lock";
  // Without O_CLOEXEC a program started while the lock is held would inherit the descriptor and
  // keep the flock alive after the destructor closed this one.
  fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd_ >= 0) {
    while (flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
    }
  } else {
    std::fprintf(stderr, "winport: cannot open the store lock %s\n", path.c_str());
  }
}

Lock::~Lock() {
  if (fd_ >= 0) close(fd_);  // closing releases the flock
}

// False when the file cannot be opened; an empty file gives true with *out empty.
bool ReadAll(const std::string& path, std::string* out) {
  out->clear();
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buf[8192];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out->append(buf, static_cast<size_t>(n));
  }
  close(fd);
  return true;
}

static bool WriteFully(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    // A write that returns 0 counts as failure, otherwise the loop could spin without progress.
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

bool WriteAtomic(const std::string& path, const std::string& data) {
  // The temporary file sits in the target's own folder because rename cannot cross file systems.
  // The pid keeps processes apart, but threads of one process writing the same path share the name
  // and need the Lock.
  std::string tmp = path + ".tmp" + std::to_string(getpid());
  int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool ok = WriteFully(fd, data.data(), data.size());
  ok = (close(fd) == 0) && ok;
  if (ok && rename(tmp.c_str(), path.c_str()) == 0) return true;
  unlink(tmp.c_str());
  return false;
}

bool AppendLine(const std::string& path, const std::string& line) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  // The newline is joined on before writing, so line and terminator go out in the same write call.
  std::string l = line + "\n";
  bool ok = WriteFully(fd, l.data(), l.size());
  return (close(fd) == 0) && ok;
}

// Only the last folder is set to 0700; parents created on the way keep the umask's mode. An
// existing folder is a success too.
bool MakeDirs(const std::string& path) {
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  if (!ec) chmod(path.c_str(), 0700);
  return IsDirectory(path);
}

// A path that does not exist is no error here and gives true.
bool RemoveTree(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
  return !ec;
}

bool IsDirectory(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::vector<std::string> ListDirectory(const std::string& path) {
  std::vector<std::string> names;
  DIR* d = opendir(path.c_str());
  if (!d) return names;
  while (dirent* e = readdir(d)) {
    std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(n);
  }
  closedir(d);
  return names;
}

std::string Fold(const std::string& name) {
  std::string f = name;
  for (char& c : f)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return f;
}

std::string FileNameFor(const std::string& name) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  std::string f = Fold(name);
  for (size_t i = 0; i < f.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(f[i]);
    // '%' is escaped as well, so decoding is unambiguous. A dot matters only in first place: "A/b"
    // becomes "a%2Fb", and ".." becomes "%2E.", which can no longer mean the parent folder.
    if (c == '/' || c == '%' || c < 0x20 || (i == 0 && c == '.')) {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

static int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string NameFromFileName(const std::string& file) {
  std::string out;
  for (size_t i = 0; i < file.size(); ++i) {
    if (file[i] != '%') {
      out += file[i];
      continue;
    }
    // Both digits must lie inside the string. In "a%2Fb" the '%' is at 1, 2 and F give 2 * 16 + 15
    // = 47, which is '/', and the index then skips the two digits.
    int high = i + 2 < file.size() ? HexDigit(file[i + 1]) : -1;
    int low = high >= 0 ? HexDigit(file[i + 2]) : -1;
    if (low < 0 || (high == 0 && low == 0)) {
      // Not made by FileNameFor: a folder someone put here by hand.
      std::fprintf(stderr, "winport: '%s' in the state folder is no stored name: skipped\n", file.c_str());
      return "";
    }
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return out;
}

long long MonotonicMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

}  // namespace korda::win32::store
