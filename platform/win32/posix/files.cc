// Files and folders on POSIX calls. Paths are taken in either form
// (paths.h); paths handed out are in Windows form.
#include "platform/win32/posix/files.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/win32/posix/codepage.h"
#include "platform/win32/posix/error_map.h"
#include "platform/win32/posix/errors.h"
#include "platform/win32/posix/handle_table.h"
#include "platform/win32/posix/handles.h"
#include "platform/win32/posix/open_files.h"
#include "platform/win32/posix/paths.h"
#include "platform/win32/posix/resources.h"

namespace korda::win32 {
namespace {

constexpr int64_t kEpochDifferenceSeconds = 11644473600LL;

DWORD AttributesOf(const struct stat& st) {
  DWORD attributes = S_ISDIR(st.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_ARCHIVE;
  if ((st.st_mode & S_IWUSR) == 0) attributes |= FILE_ATTRIBUTE_READONLY;
  return attributes;
}

std::string ParentOf(const std::string& native) {
  size_t cut = native.find_last_of('/', native.size() > 1 ? native.size() - 2 : 0);
  if (cut == std::string::npos) return ".";
  if (cut == 0) return "/";
  return native.substr(0, cut);
}

}  // namespace

FILETIME ToFileTime(const struct timespec& time) {
  uint64_t ticks = (uint64_t)(time.tv_sec + kEpochDifferenceSeconds) * 10000000u + (uint64_t)time.tv_nsec / 100u;
  return FILETIME{(DWORD)ticks, (DWORD)(ticks >> 32)};
}

// Windows tells a missing file (the folder exists) from a missing folder.
DWORD SetLastErrorForPath(int error, const std::string& native) {
  if (error == ENOENT) {
    struct stat st;
    DWORD code = stat(ParentOf(native).c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? ERROR_FILE_NOT_FOUND
                                                                                 : ERROR_PATH_NOT_FOUND;
    SetLastError(code);
    return code;
  }
  if (error == ENOTDIR) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return ERROR_PATH_NOT_FOUND;
  }
  return SetLastErrorFromErrno(error);
}

namespace {

bool SucceedIf(bool ok, const std::string& native) {
  if (ok) {
    SetLastError(ERROR_SUCCESS);
  } else {
    SetLastErrorForPath(errno, native);
  }
  return ok;
}

char FoldAscii(char c) { return (c >= 'a' && c <= 'z') ? (char)(c - 32) : c; }

bool Glob(const char* name, const char* mask) {
  // Iterative match with back-tracking to the last '*'.
  const char* star = nullptr;
  const char* resume = nullptr;
  while (*name) {
    if (*mask == '*') {
      star = mask++;
      resume = name;
    } else if (*mask == '?' || (*mask && FoldAscii(*mask) == FoldAscii(*name))) {
      ++mask;
      ++name;
    } else if (star) {
      mask = star + 1;
      name = ++resume;
    } else {
      return false;
    }
  }
  while (*mask == '*') ++mask;
  return *mask == 0;
}

}  // namespace

// The Windows mask rules: no case, '*' and '?'; a mask ending in ".*" also
// matches the name without any extension ("*.*" matches every name, "log.*"
// matches "log"), and one ending in "." matches names without a dot.
bool MatchesMask(const std::string& name, const std::string& mask) {
  if (mask.size() >= 2 && mask.compare(mask.size() - 2, 2, ".*") == 0) {
    if (Glob(name.c_str(), mask.c_str())) return true;
    std::string bare = mask.substr(0, mask.size() - 2);
    return Glob(name.c_str(), bare.c_str());
  }
  if (mask.size() >= 2 && mask.back() == '.') {
    std::string bare = mask.substr(0, mask.size() - 1);
    return name.find('.') == std::string::npos && Glob(name.c_str(), bare.c_str());
  }
  return Glob(name.c_str(), mask.c_str());
}

// NTFS lists a folder in case-insensitive name order; so does the layer,
// which also makes spool processing deterministic.
bool NameLess(const std::string& a, const std::string& b) {
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    char x = FoldAscii(a[i]), y = FoldAscii(b[i]);
    if (x != y) return (unsigned char)x < (unsigned char)y;
  }
  if (a.size() != b.size()) return a.size() < b.size();
  return a < b;
}

namespace {

class FindObject : public KernelObject {
 public:
  std::vector<WIN32_FIND_DATAA> entries;  // read only by the handle's user
  size_t next = 0;
};

bool FillEntry(const std::string& folder, const char* name, WIN32_FIND_DATAA* data) {
  if (strlen(name) >= MAX_PATH) return false;  // Windows could not name it either
  std::string path = folder + "/" + name;
  struct stat st;
  if (stat(path.c_str(), &st) != 0 && lstat(path.c_str(), &st) != 0) return false;
  memset(data, 0, sizeof(*data));
  data->dwFileAttributes = AttributesOf(st);
  data->ftCreationTime = ToFileTime(st.st_mtim);  // as GetFileTime: see files.h
  data->ftLastAccessTime = ToFileTime(st.st_atim);
  data->ftLastWriteTime = ToFileTime(st.st_mtim);
  uint64_t size = S_ISDIR(st.st_mode) ? 0 : (uint64_t)st.st_size;
  data->nFileSizeHigh = (DWORD)(size >> 32);
  data->nFileSizeLow = (DWORD)size;
  strcpy(data->cFileName, name);
  return true;
}

bool CopyContents(const std::string& from, const std::string& to, bool fail_if_exists) {
  int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return SucceedIf(false, from);
  struct stat st;
  if (fstat(in, &st) != 0) {
    int error = errno;
    close(in);
    SetLastErrorFromErrno(error);
    return false;
  }
  if (S_ISDIR(st.st_mode)) {
    close(in);
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }
  // Copying a file onto itself would truncate it to nothing.
  struct stat target;
  if (stat(to.c_str(), &target) == 0 && target.st_dev == st.st_dev && target.st_ino == st.st_ino) {
    close(in);
    SetLastError(ERROR_SHARING_VIOLATION);
    return false;
  }
  int out = open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | (fail_if_exists ? O_EXCL : 0),
                 st.st_mode & 07777);
  if (out < 0) {
    int error = errno;
    close(in);
    if (error == EEXIST) {
      SetLastError(ERROR_FILE_EXISTS);
    } else {
      SetLastErrorForPath(error, to);
    }
    return false;
  }
  char buffer[65536];
  bool ok = true;
  int error = 0;
  for (;;) {
    ssize_t got = read(in, buffer, sizeof(buffer));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      if (got < 0) ok = false, error = errno;
      break;
    }
    for (ssize_t done = 0; done < got;) {
      ssize_t put = write(out, buffer + done, (size_t)(got - done));
      if (put < 0 && errno == EINTR) continue;
      if (put < 0) {
        ok = false, error = errno;
        break;
      }
      done += put;
    }
    if (!ok) break;
  }
  close(in);
  if (close(out) != 0 && ok) ok = false, error = errno;
  if (!ok) {
    unlink(to.c_str());  // no half copy under the target name
    SetLastErrorFromErrno(error);
    return false;
  }
  SetLastError(ERROR_SUCCESS);
  return true;
}

bool Exists(const std::string& native) {
  struct stat st;
  return lstat(native.c_str(), &st) == 0;
}

bool Move(const std::string& from, const std::string& to, DWORD flags) {
  struct stat st;
  if (lstat(from.c_str(), &st) != 0) return SucceedIf(false, from);
  if (!(flags & MOVEFILE_REPLACE_EXISTING)) {
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
      SetLastError(ERROR_SUCCESS);
      return true;
    }
    if (errno == EEXIST) {
      SetLastError(ERROR_ALREADY_EXISTS);
      return false;
    }
    if (errno == EINVAL && !Exists(to) && rename(from.c_str(), to.c_str()) == 0) {  // no RENAME_NOREPLACE here
      SetLastError(ERROR_SUCCESS);
      return true;
    }
  } else {
    struct stat target;
    if (stat(to.c_str(), &target) == 0 && S_ISDIR(target.st_mode)) {
      SetLastError(ERROR_ACCESS_DENIED);
      return false;
    }
    if (rename(from.c_str(), to.c_str()) == 0) {
      SetLastError(ERROR_SUCCESS);
      return true;
    }
  }
  if (errno == EXDEV && (flags & MOVEFILE_COPY_ALLOWED) && !S_ISDIR(st.st_mode)) {
    if (!CopyContents(from, to, !(flags & MOVEFILE_REPLACE_EXISTING))) return false;
    if (unlink(from.c_str()) != 0) return SucceedIf(false, from);
    SetLastError(ERROR_SUCCESS);
    return true;
  }
  if (errno == EXDEV) {
    SetLastError(ERROR_NOT_SAME_DEVICE);
    return false;
  }
  return SucceedIf(false, errno == ENOENT ? to : from);
}

void SyncPath(const std::string& native) {
  int fd = open(native.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    fsync(fd);
    close(fd);
  }
  fd = open(ParentOf(native).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    fsync(fd);
    close(fd);
  }
}

// Copies `text` into a caller's buffer the Windows way: on success the
// length without the terminator; when it does not fit, the size needed
// with the terminator, and the buffer is left alone.
DWORD CopyOut(const std::string& text, LPSTR buffer, DWORD size) {
  if (buffer == nullptr || text.size() + 1 > size) {
    SetLastError(ERROR_SUCCESS);
    return (DWORD)text.size() + 1;
  }
  memcpy(buffer, text.c_str(), text.size() + 1);
  SetLastError(ERROR_SUCCESS);
  return (DWORD)text.size();
}

std::string Utf8FromWide(LPCWSTR wide) {
  std::string out;
  int length = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
  if (length <= 0) return out;
  out.resize((size_t)length);
  WideCharToMultiByte(CP_UTF8, 0, wide, -1, &out[0], length, nullptr, nullptr);
  out.resize((size_t)length - 1);
  return out;
}

}  // namespace
}  // namespace korda::win32

using korda::win32::SucceedIf;
using korda::win32::ToNativePath;

BOOL CreateDirectoryA(LPCSTR path, LPSECURITY_ATTRIBUTES) {
  if (path == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::string native = ToNativePath(path);
  if (mkdir(native.c_str(), 0777) == 0) {
    SetLastError(ERROR_SUCCESS);
    return TRUE;
  }
  if (errno == EEXIST) {
    SetLastError(ERROR_ALREADY_EXISTS);
  } else if (errno == ENOENT || errno == ENOTDIR) {
    SetLastError(ERROR_PATH_NOT_FOUND);
  } else {
    korda::win32::SetLastErrorFromErrno(errno);
  }
  return FALSE;
}

BOOL RemoveDirectoryA(LPCSTR path) {
  if (path == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::string native = ToNativePath(path);
  return SucceedIf(rmdir(native.c_str()) == 0, native);
}

DWORD GetFileAttributesA(LPCSTR path) {
  if (path == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_FILE_ATTRIBUTES;
  }
  std::string native = ToNativePath(path);
  struct stat st;
  if (stat(native.c_str(), &st) != 0) {
    korda::win32::SetLastErrorForPath(errno, native);
    return INVALID_FILE_ATTRIBUTES;
  }
  SetLastError(ERROR_SUCCESS);
  return korda::win32::AttributesOf(st);
}

HANDLE FindFirstFileA(LPCSTR pattern, LPWIN32_FIND_DATAA data) {
  if (pattern == nullptr || data == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  std::string native = ToNativePath(pattern);
  size_t cut = native.find_last_of('/');
  std::string folder = cut == std::string::npos ? "." : (cut == 0 ? "/" : native.substr(0, cut));
  std::string mask = cut == std::string::npos ? native : native.substr(cut + 1);
  if (mask.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  auto find = std::make_shared<korda::win32::FindObject>();
  // A plain name that is there as written is the one entry it matches: the
  // folder is not read (spool readers ask this once per file).
  WIN32_FIND_DATAA exact;
  if (mask.find_first_of("*?") == std::string::npos && mask.back() != '.' &&
      korda::win32::FillEntry(folder, mask.c_str(), &exact)) {
    find->entries.push_back(exact);
  } else {
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) {
      SetLastError(errno == ENOENT || errno == ENOTDIR ? ERROR_PATH_NOT_FOUND
                                                       : korda::win32::Win32CodeFromErrno(errno));
      return INVALID_HANDLE_VALUE;
    }
    std::vector<std::string> names;
    while (struct dirent* entry = readdir(dir)) {
      if (korda::win32::MatchesMask(entry->d_name, mask)) names.push_back(entry->d_name);
    }
    closedir(dir);
    std::sort(names.begin(), names.end(), korda::win32::NameLess);
    for (const std::string& name : names) {
      WIN32_FIND_DATAA entry;
      if (korda::win32::FillEntry(folder, name.c_str(), &entry)) find->entries.push_back(entry);
    }
  }
  if (find->entries.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  *data = find->entries[0];
  find->next = 1;
  HANDLE handle = korda::win32::AddHandle(find);
  if (handle == nullptr) return INVALID_HANDLE_VALUE;
  SetLastError(ERROR_SUCCESS);
  return handle;
}

BOOL FindNextFileA(HANDLE handle, LPWIN32_FIND_DATAA data) {
  auto find = korda::win32::FindHandleAs<korda::win32::FindObject>(handle);
  if (!find) return FALSE;
  if (data == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (find->next >= find->entries.size()) {
    SetLastError(ERROR_NO_MORE_FILES);
    return FALSE;
  }
  *data = find->entries[find->next++];
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL FindClose(HANDLE handle) {
  if (!korda::win32::FindHandleAs<korda::win32::FindObject>(handle)) return FALSE;
  return CloseHandle(handle);
}

DWORD GetFullPathNameA(LPCSTR path, DWORD buffer_length, LPSTR buffer, LPSTR* file_part) {
  if (path == nullptr || path[0] == '\0') {
    SetLastError(ERROR_INVALID_NAME);
    return 0;
  }
  std::string absolute = korda::win32::AbsoluteNativePath(path);
  if (absolute.empty()) {
    korda::win32::SetLastErrorFromErrno(errno);
    return 0;
  }
  std::string windows = korda::win32::ToWindowsPath(absolute);
  DWORD result = korda::win32::CopyOut(windows, buffer, buffer_length);
  if (result < buffer_length && file_part != nullptr) {
    size_t cut = windows.find_last_of('\\');
    *file_part = cut + 1 < windows.size() ? buffer + cut + 1 : nullptr;
  }
  return result;
}

BOOL DeleteFileA(LPCSTR path) {
  if (path == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::string native = ToNativePath(path);
  struct stat st;
  if (lstat(native.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  if (korda::win32::HeldWithoutDeleteSharing(native)) {
    SetLastError(ERROR_SHARING_VIOLATION);
    return FALSE;
  }
  return SucceedIf(unlink(native.c_str()) == 0, native);
}

BOOL MoveFileA(LPCSTR from, LPCSTR to) { return MoveFileExA(from, to, MOVEFILE_COPY_ALLOWED); }

BOOL MoveFileExA(LPCSTR from, LPCSTR to, DWORD flags) {
  if (from == nullptr || to == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::string native_from = ToNativePath(from);
  std::string native_to = ToNativePath(to);
  if (korda::win32::HeldWithoutDeleteSharing(native_from) ||
      ((flags & MOVEFILE_REPLACE_EXISTING) && korda::win32::HeldWithoutDeleteSharing(native_to))) {
    SetLastError(ERROR_SHARING_VIOLATION);
    return FALSE;
  }
  if (!korda::win32::Move(native_from, native_to, flags)) return FALSE;
  if (flags & MOVEFILE_WRITE_THROUGH) korda::win32::SyncPath(native_to);
  return TRUE;
}

BOOL CopyFileA(LPCSTR from, LPCSTR to, BOOL fail_if_exists) {
  if (from == nullptr || to == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return korda::win32::CopyContents(ToNativePath(from), ToNativePath(to), fail_if_exists != FALSE) ? TRUE : FALSE;
}

namespace {

bool ExecutablePath(std::string* path) {
  char buffer[PATH_MAX];
  ssize_t length = readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
  if (length <= 0) return false;
  path->assign(buffer, (size_t)length);
  return true;
}

bool IsThisModule(HMODULE module) { return module == nullptr || module == GetModuleHandleA(nullptr); }

}  // namespace

DWORD GetModuleFileNameA(HMODULE module, LPSTR buffer, DWORD size) {
  std::string path;
  if (!IsThisModule(module)) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return 0;
  }
  if (!ExecutablePath(&path)) {
    korda::win32::SetLastErrorFromErrno(errno);
    return 0;
  }
  path = korda::win32::ToWindowsPath(path);
  if (buffer == nullptr || size == 0) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  // Windows cuts the name to the buffer, terminates it and reports it.
  if (path.size() + 1 > size) {
    memcpy(buffer, path.data(), size - 1);
    buffer[size - 1] = '\0';
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return size;
  }
  memcpy(buffer, path.c_str(), path.size() + 1);
  SetLastError(ERROR_SUCCESS);
  return (DWORD)path.size();
}

DWORD GetModuleFileNameW(HMODULE module, LPWSTR buffer, DWORD size) {
  char narrow[PATH_MAX];
  DWORD length = GetModuleFileNameA(module, narrow, sizeof(narrow));
  if (length == 0 || length >= sizeof(narrow)) return 0;
  std::wstring wide((size_t)length + 1, L'\0');
  int count = MultiByteToWideChar(CP_UTF8, 0, narrow, -1, &wide[0], (int)wide.size());
  if (count <= 0) return 0;
  wide.resize((size_t)count - 1);
  if (buffer == nullptr || size == 0) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  if (wide.size() + 1 > size) {
    wmemcpy(buffer, wide.data(), size - 1);
    buffer[size - 1] = L'\0';
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return size;
  }
  wmemcpy(buffer, wide.c_str(), wide.size() + 1);
  SetLastError(ERROR_SUCCESS);
  return (DWORD)wide.size();
}

BOOL SetCurrentDirectoryA(LPCSTR path) {
  if (path == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::string native = ToNativePath(path);
  if (chdir(native.c_str()) == 0) {
    SetLastError(ERROR_SUCCESS);
    return TRUE;
  }
  SetLastError(errno == ENOENT || errno == ENOTDIR ? ERROR_PATH_NOT_FOUND : korda::win32::Win32CodeFromErrno(errno));
  return FALSE;
}

BOOL SetCurrentDirectoryW(LPCWSTR path) {
  if (path == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return SetCurrentDirectoryA(korda::win32::Utf8FromWide(path).c_str());
}

DWORD GetCurrentDirectoryA(DWORD buffer_length, LPSTR buffer) {
  char cwd[PATH_MAX];
  if (getcwd(cwd, sizeof(cwd)) == nullptr) {
    korda::win32::SetLastErrorFromErrno(errno);
    return 0;
  }
  return korda::win32::CopyOut(korda::win32::ToWindowsPath(cwd), buffer, buffer_length);
}
