// File handles: CreateFileA with Windows share modes among the process's
// own opens, reads, positional and appending writes, the file's type and
// times.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "platform/win32/posix/error_map.h"
#include "platform/win32/posix/errors.h"
#include "platform/win32/posix/faults.h"
#include "platform/win32/posix/files.h"
#include "platform/win32/posix/handle_table.h"
#include "platform/win32/posix/open_files.h"
#include "platform/win32/posix/paths.h"
#include "platform/win32/posix/sync.h"

namespace korda::win32 {
namespace {

using FileId = std::pair<dev_t, ino_t>;

// Declared ahead because OpenFiles keys its opens by FileObject pointers, while
// FileObject::OnClose needs OpenFiles complete.
class FileObject;

// The process's files opened through CreateFileA, by inode, with the access
// and sharing of every open. One write lock per file keeps two handles'
// appends whole.
struct OpenFiles {
  // An entry lives only while the file has registered opens: CreateFileA makes it and the last
  // OnClose erases it.
  struct Entry {
    // Shared with every FileObject of the file, so a write still running after its handle was
    // closed keeps a valid mutex even when the entry is gone.
    std::shared_ptr<std::mutex> write_lock = std::make_shared<std::mutex>();
    // The pointers serve as identity only and own nothing; OnClose takes them out.
    std::map<const FileObject*, std::pair<DWORD, DWORD>> opens;  // access, share mode
  };
  std::mutex mutex;  // guards files
  std::map<FileId, Entry> files;
};

OpenFiles& TheOpenFiles() {
  static OpenFiles* open_files = new OpenFiles;  // never destroyed: threads may still close files at exit
  return *open_files;
}

// Closing has two stages: OnClose ends the open's claim on sharing, and the destructor closes the
// descriptor once no call holds the object any more.
class FileObject : public KernelObject {
 public:
  FileObject(int fd, FileId id, std::string path, DWORD access, bool overlapped)
      : fd(fd), id(id), path(std::move(path)), access(access), overlapped(overlapped) {}
  ~FileObject() override { close(fd); }  // after the last call that used it ended

  // An object that was never registered finds no entry or erases nothing. Dropping the emptied
  // entry keeps the map from growing with every file ever opened.
  void OnClose() override {
    OpenFiles& open_files = TheOpenFiles();
    std::lock_guard<std::mutex> lock(open_files.mutex);
    auto it = open_files.files.find(id);
    if (it == open_files.files.end()) return;
    it->second.opens.erase(this);
    if (it->second.opens.empty()) open_files.files.erase(it);
  }

  const int fd;
  const FileId id;
  const std::string path;  // as the program gave it (fault subjects)
  const DWORD access;
  const bool overlapped;
  std::shared_ptr<std::mutex> write_lock;  // set once, before the handle is handed out
};

// The Windows rule: each open's sharing must allow every other open's access.
bool Conflicts(DWORD access, DWORD share, DWORD other_access, DWORD other_share) {
  // True when access a asks for something that share mode s does not grant. GENERIC_WRITE against
  // FILE_SHARE_READ alone is refused; access 0 is never refused.
  auto refused = [](DWORD a, DWORD s) {
    return ((a & GENERIC_READ) && !(s & FILE_SHARE_READ)) || ((a & GENERIC_WRITE) && !(s & FILE_SHARE_WRITE));
  };
  // Both directions count: the new open must be allowed by the old one's sharing, and the old open
  // by the new one's.
  return refused(access, other_share) || refused(other_access, share);
}

// Continues after short writes and interruptions. pwrite leaves the descriptor's own position
// alone. On failure errno holds the reason and part of the data may be written; a size of 0
// succeeds without a call.
bool WriteAll(int fd, const char* data, size_t size, off_t offset) {
  while (size > 0) {
    ssize_t put = pwrite(fd, data, size, offset);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      // A write of zero bytes sets no errno, but callers turn errno into the Windows code, so one
      // is supplied.
      if (put == 0) errno = ENOSPC;
      return false;
    }
    data += put;
    size -= (size_t)put;
    offset += put;
  }
  return true;
}

// Writes at `offset`, or at the end when `append`; an append that fails
// part-way is cut back, so it writes all bytes or none.
bool WriteAt(FileObject& file, const char* data, size_t size, bool append, off_t offset) {
  // Finding the end and writing there must be one step, or two handles of this process could take
  // the same size as their offset and overwrite each other.
  std::lock_guard<std::mutex> lock(*file.write_lock);
  if (append) {
    struct stat st;
    if (fstat(file.fd, &st) != 0) return false;
    offset = st.st_size;
  }
  if (WriteAll(file.fd, data, size, offset)) return true;
  if (append) {
    // ftruncate may change errno, and the caller must see why the write failed. If 20 of 50 bytes
    // reached a file of 100, offset is still 100 and the file is cut back to that.
    int error = errno;
    if (ftruncate(file.fd, offset) != 0) {
    }
    errno = error;
  }
  return false;
}

// For writes without an OVERLAPPED: uses and advances the descriptor's own position, and does not
// take write_lock.
bool WriteAtPosition(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t put = write(fd, data, size);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      if (put == 0) errno = ENOSPC;
      return false;
    }
    data += put;
    size -= (size_t)put;
  }
  return true;
}

}  // namespace

// Tells whether some open of this process forbids deletion. A path that cannot be examined counts
// as not held. lstat looks at the name itself, so a symbolic link is not taken for the file it
// leads to.
bool HeldWithoutDeleteSharing(const std::string& native) {
  struct stat st;
  if (lstat(native.c_str(), &st) != 0) return false;
  OpenFiles& open_files = TheOpenFiles();
  std::lock_guard<std::mutex> lock(open_files.mutex);
  auto it = open_files.files.find(FileId(st.st_dev, st.st_ino));
  if (it == open_files.files.end()) return false;
  for (const auto& open : it->second.opens) {
    if (!(open.second.second & FILE_SHARE_DELETE)) return true;
  }
  return false;
}

}  // namespace korda::win32

using korda::win32::FileObject;

// Opens the file first and checks sharing afterwards, because the inode that identifies it is
// known only then. Every failure returns INVALID_HANDLE_VALUE, not null.
HANDLE CreateFileA(LPCSTR path, DWORD access, DWORD share_mode, LPSECURITY_ATTRIBUTES, DWORD disposition,
                   DWORD flags_and_attributes, HANDLE) {
  const DWORD known_access = GENERIC_READ | GENERIC_WRITE;
  const DWORD known_share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  // Unknown access or share bits are refused rather than ignored. None of the accepted
  // dispositions empties an existing file.
  if (path == nullptr || path[0] == '\0' || (access & ~known_access) || (share_mode & ~known_share) ||
      (disposition != CREATE_NEW && disposition != OPEN_EXISTING && disposition != OPEN_ALWAYS)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  uint32_t injected = 0;
  // Asked before the open, so an injected failure creates no file.
  if (korda::win32::faults::Injected("CreateFileA", path, &injected)) {
    SetLastError(injected);
    return INVALID_HANDLE_VALUE;
  }
  std::string native = korda::win32::ToNativePath(path);
  // Non-blocking for the open only: a FIFO's open would otherwise wait for
  // its other end, which no Windows open does.
  int flags = O_CLOEXEC | O_NONBLOCK;
  // Access 0 also opens read-only, but ReadFile checks the stored access and still refuses such a
  // handle.
  if ((access & GENERIC_READ) && (access & GENERIC_WRITE)) {
    flags |= O_RDWR;
  } else if (access & GENERIC_WRITE) {
    flags |= O_WRONLY;
  } else {
    flags |= O_RDONLY;
  }
  if (disposition == CREATE_NEW) flags |= O_CREAT | O_EXCL;
  if (disposition == OPEN_ALWAYS) flags |= O_CREAT;

  korda::win32::OpenFiles& open_files = korda::win32::TheOpenFiles();
  // Held from the open to the registration, so that two conflicting opens
  // of this process cannot both pass the check.
  std::lock_guard<std::mutex> lock(open_files.mutex);
  bool existed = false;
  // OPEN_ALWAYS tries an exclusive create first, since a plain O_CREAT would not tell whether the
  // file was there. On EEXIST it opens again without creating and remembers that in existed.
  int fd = open(native.c_str(), disposition == OPEN_ALWAYS ? flags | O_EXCL : flags, 0666);
  if (fd < 0 && errno == EEXIST && disposition == OPEN_ALWAYS) {
    existed = true;
    fd = open(native.c_str(), flags & ~O_CREAT);
  }
  if (fd < 0) {
    // Only CREATE_NEW gets here with EEXIST. The errno table would give ERROR_ALREADY_EXISTS,
    // which this function uses for a successful OPEN_ALWAYS.
    if (errno == EEXIST) {
      SetLastError(ERROR_FILE_EXISTS);
    } else if (errno == EISDIR) {
      SetLastError(ERROR_ACCESS_DENIED);
    } else {
      korda::win32::SetLastErrorForPath(errno, native);
    }
    return INVALID_HANDLE_VALUE;
  }
  // From here on reads and writes should block as usual, so the flag is taken off again.
  int status = fcntl(fd, F_GETFL);
  if (status == -1 || fcntl(fd, F_SETFL, status & ~O_NONBLOCK) == -1) {
    int error = errno;
    close(fd);
    korda::win32::SetLastErrorFromErrno(error);
    return INVALID_HANDLE_VALUE;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    int error = errno;
    close(fd);
    if (S_ISDIR(st.st_mode)) {
      SetLastError(ERROR_ACCESS_DENIED);  // a folder needs backup semantics on Windows
    } else {
      korda::win32::SetLastErrorFromErrno(error);
    }
    return INVALID_HANDLE_VALUE;
  }
  korda::win32::FileId id(st.st_dev, st.st_ino);
  // Creates the entry on the first open. The conflict return below leaves no empty entry behind,
  // because a conflict needs an open that is already registered.
  korda::win32::OpenFiles::Entry& entry = open_files.files[id];
  for (const auto& open : entry.opens) {
    if (korda::win32::Conflicts(access, share_mode, open.second.first, open.second.second)) {
      // No FileObject owns the descriptor yet, so it is closed by hand. The refused open has not
      // changed the file's content, as no flag truncates.
      close(fd);
      SetLastError(ERROR_SHARING_VIOLATION);
      return INVALID_HANDLE_VALUE;
    }
  }
  // The object owns fd from here, so the failure path below must not close it as well.
  auto file = std::make_shared<FileObject>(fd, id, path, access, (flags_and_attributes & FILE_FLAG_OVERLAPPED) != 0);
  // Must precede AddHandle, which makes the object reachable to other threads through its handle.
  file->write_lock = entry.write_lock;
  HANDLE handle = korda::win32::AddHandle(file);
  if (handle == nullptr) {
    // Removes the entry if it was made for this open only; other opens of the same file keep
    // theirs.
    if (entry.opens.empty()) open_files.files.erase(id);
    return INVALID_HANDLE_VALUE;
  }
  entry.opens[file.get()] = {access, share_mode};
  // OPEN_ALWAYS tells the caller that the file was there already.
  SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return handle;
}

// The write is complete when the call returns, with an OVERLAPPED too. The structure then holds
// the result for GetOverlappedResult.
BOOL WriteFile(HANDLE handle, LPCVOID buffer, DWORD bytes, LPDWORD written, LPOVERLAPPED overlapped) {
  if (written != nullptr) *written = 0;
  auto file = korda::win32::FindHandleAs<FileObject>(handle);
  if (!file) return FALSE;
  // A handle opened as overlapped needs the structure on each write, since the offset comes from
  // there.
  if ((buffer == nullptr && bytes > 0) || (file->overlapped && overlapped == nullptr)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!(file->access & GENERIC_WRITE)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  // Cleared before the work, so that a signal left from an earlier write is not taken for this
  // one. After a failure the event stays unset.
  if (overlapped != nullptr && overlapped->hEvent != nullptr) ResetEvent(overlapped->hEvent);
  DWORD code = ERROR_SUCCESS;
  uint32_t injected = 0;
  if (korda::win32::faults::Injected("WriteFile", file->path.c_str(), &injected)) {
    code = injected;
  } else {
    const char* data = static_cast<const char*>(buffer);
    bool ok;
    if (overlapped == nullptr) {
      ok = korda::win32::WriteAtPosition(file->fd, data, bytes);
    } else {
      // All bits set in both halves means append. Otherwise the halves form a 64-bit offset:
      // OffsetHigh 1 and Offset 0x10 give 0x100000010.
      bool append = overlapped->Offset == 0xFFFFFFFFu && overlapped->OffsetHigh == 0xFFFFFFFFu;
      off_t offset = (off_t)(((uint64_t)overlapped->OffsetHigh << 32) | overlapped->Offset);
      ok = korda::win32::WriteAt(*file, data, bytes, append, offset);
    }
    if (!ok) code = korda::win32::Win32CodeFromErrno(errno);
  }
  if (overlapped != nullptr) {
    // Stored for failures as well, with a count of 0, so that GetOverlappedResult reports the same
    // code.
    overlapped->Internal = code;
    overlapped->InternalHigh = code == ERROR_SUCCESS ? bytes : 0;
  }
  if (code != ERROR_SUCCESS) {
    SetLastError(code);
    return FALSE;
  }
  if (written != nullptr) *written = bytes;
  // The write is done already; the event says so as Windows' completion would.
  if (overlapped != nullptr && overlapped->hEvent != nullptr) SetEvent(overlapped->hEvent);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

// Reads only at the descriptor's position, so overlapped handles and structures are refused. Fewer
// bytes than asked for is a success, and at the end of the file the call returns TRUE with 0
// bytes.
BOOL ReadFile(HANDLE handle, LPVOID buffer, DWORD bytes, LPDWORD read_bytes, LPOVERLAPPED overlapped) {
  if (read_bytes != nullptr) *read_bytes = 0;
  auto file = korda::win32::FindHandleAs<FileObject>(handle);
  if (!file) return FALSE;
  if ((buffer == nullptr && bytes > 0) || file->overlapped || overlapped != nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!(file->access & GENERIC_READ)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  ssize_t got;
  // A signal before any data arrived is not an error; the read is started again.
  do {
    got = read(file->fd, buffer, bytes);
  } while (got < 0 && errno == EINTR);
  if (got < 0) {
    korda::win32::SetLastErrorFromErrno(errno);
    return FALSE;
  }
  if (read_bytes != nullptr) *read_bytes = static_cast<DWORD>(got);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

// FILE_TYPE_UNKNOWN is both the failure value and a real answer, for a block device for example.
// The last error tells them apart: it is ERROR_SUCCESS for a real answer.
DWORD GetFileType(HANDLE handle) {
  auto file = korda::win32::FindHandleAs<FileObject>(handle);
  if (!file) return FILE_TYPE_UNKNOWN;
  struct stat st;
  if (fstat(file->fd, &st) != 0) {
    korda::win32::SetLastErrorFromErrno(errno);
    return FILE_TYPE_UNKNOWN;
  }
  SetLastError(ERROR_SUCCESS);
  if (S_ISREG(st.st_mode)) return FILE_TYPE_DISK;
  if (S_ISCHR(st.st_mode)) return FILE_TYPE_CHAR;
  if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) return FILE_TYPE_PIPE;
  return FILE_TYPE_UNKNOWN;
}

// Has nothing to wait for, so the wait argument is ignored; it returns what WriteFile stored in
// the structure. After a failed write *transferred is 0 and the last error is that write's code.
BOOL GetOverlappedResult(HANDLE handle, LPOVERLAPPED overlapped, LPDWORD transferred, BOOL) {
  if (!korda::win32::FindHandleAs<FileObject>(handle)) return FALSE;
  if (overlapped == nullptr || transferred == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *transferred = (DWORD)overlapped->InternalHigh;
  DWORD code = (DWORD)overlapped->Internal;
  SetLastError(code);
  return code == ERROR_SUCCESS ? TRUE : FALSE;
}

// Each output may be null and is then skipped. Creation and last write both come from the
// modification time.
BOOL GetFileTime(HANDLE handle, LPFILETIME creation, LPFILETIME last_access, LPFILETIME last_write) {
  auto file = korda::win32::FindHandleAs<FileObject>(handle);
  if (!file) return FALSE;
  struct stat st;
  if (fstat(file->fd, &st) != 0) {
    korda::win32::SetLastErrorFromErrno(errno);
    return FALSE;
  }
  if (creation != nullptr) *creation = korda::win32::ToFileTime(st.st_mtim);  // see files.h
  if (last_access != nullptr) *last_access = korda::win32::ToFileTime(st.st_atim);
  if (last_write != nullptr) *last_write = korda::win32::ToFileTime(st.st_mtim);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}
