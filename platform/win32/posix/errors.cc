// The thread's last error and the one errno-to-Windows-code table.
#include "platform/win32/posix/errors.h"

#include <errno.h>
#include <malloc.h>

#include "platform/win32/posix/error_map.h"
#include "platform/win32/posix/winsock.h"

namespace {
thread_local DWORD last_error = ERROR_SUCCESS;

// Large blocks come from the system and go back to it when freed, as the
// Windows heap serves them. glibc would otherwise raise its threshold after
// the first large free and keep later large blocks (a school's answer, its
// document) in the threads' arenas after they are freed. Set here, in the
// one file every program links, before main.
const bool kLargeBlocksFromTheSystem = mallopt(M_MMAP_THRESHOLD, 512 * 1024) != 0;

struct ErrnoCodes {
  int error;
  DWORD win32;  // for file and general calls
  int wsa;      // for socket calls
};

// errno values that callers tell apart; everything else maps to the
// generic codes at the end of the lookups.
constexpr ErrnoCodes kErrnoCodes[] = {
    {0, ERROR_SUCCESS, 0},
    {EPERM, ERROR_ACCESS_DENIED, WSAEACCES},
    {ENOENT, ERROR_FILE_NOT_FOUND, WSAEINVAL},
    {EINTR, ERROR_OPERATION_ABORTED, WSAEINTR},
    {EIO, ERROR_INVALID_FUNCTION, WSAENETDOWN},
    {EBADF, ERROR_INVALID_HANDLE, WSAENOTSOCK},
    {EAGAIN, ERROR_BUSY, WSAEWOULDBLOCK},  // also EWOULDBLOCK
    {ENOMEM, ERROR_NOT_ENOUGH_MEMORY, WSAENOBUFS},
    {EACCES, ERROR_ACCESS_DENIED, WSAEACCES},
    {EFAULT, ERROR_NOACCESS, WSAEFAULT},
    {EBUSY, ERROR_BUSY, WSAEINPROGRESS},
    {EEXIST, ERROR_ALREADY_EXISTS, WSAEADDRINUSE},
    {EXDEV, ERROR_NOT_SUPPORTED, WSAEOPNOTSUPP},
    {ENOTDIR, ERROR_PATH_NOT_FOUND, WSAEINVAL},
    {EISDIR, ERROR_ACCESS_DENIED, WSAEINVAL},
    {EINVAL, ERROR_INVALID_PARAMETER, WSAEINVAL},
    {ENFILE, ERROR_TOO_MANY_OPEN_FILES, WSAEMFILE},
    {EMFILE, ERROR_TOO_MANY_OPEN_FILES, WSAEMFILE},
    {ENOSPC, ERROR_DISK_FULL, WSAENOBUFS},
    {EROFS, ERROR_WRITE_PROTECT, WSAEACCES},
    {EPIPE, ERROR_BROKEN_PIPE, WSAECONNRESET},  // the peer is gone
    {ENAMETOOLONG, ERROR_FILENAME_EXCED_RANGE, WSAENAMETOOLONG},
    {ENOTEMPTY, ERROR_DIR_NOT_EMPTY, WSAEINVAL},
    {ELOOP, ERROR_INVALID_NAME, WSAEINVAL},
    {ETIMEDOUT, ERROR_TIMEOUT, WSAETIMEDOUT},
    {ECONNREFUSED, ERROR_CONNECTION_REFUSED, WSAECONNREFUSED},
    {EINPROGRESS, ERROR_IO_PENDING, WSAEWOULDBLOCK},  // a non-blocking connect under way
    {EALREADY, ERROR_BUSY, WSAEALREADY},
    {ENOTSOCK, ERROR_INVALID_HANDLE, WSAENOTSOCK},
    {EDESTADDRREQ, ERROR_INVALID_PARAMETER, WSAEDESTADDRREQ},
    {EMSGSIZE, ERROR_INVALID_PARAMETER, WSAEMSGSIZE},
    {EPROTOTYPE, ERROR_INVALID_PARAMETER, WSAEPROTOTYPE},
    {ENOPROTOOPT, ERROR_INVALID_PARAMETER, WSAENOPROTOOPT},
    {EPROTONOSUPPORT, ERROR_NOT_SUPPORTED, WSAEPROTONOSUPPORT},
    {ESOCKTNOSUPPORT, ERROR_NOT_SUPPORTED, WSAESOCKTNOSUPPORT},
    {EOPNOTSUPP, ERROR_NOT_SUPPORTED, WSAEOPNOTSUPP},
    {EPFNOSUPPORT, ERROR_NOT_SUPPORTED, WSAEPFNOSUPPORT},
    {EAFNOSUPPORT, ERROR_NOT_SUPPORTED, WSAEAFNOSUPPORT},
    {EADDRINUSE, ERROR_ALREADY_EXISTS, WSAEADDRINUSE},
    {EADDRNOTAVAIL, ERROR_INVALID_PARAMETER, WSAEADDRNOTAVAIL},
    {ENETDOWN, ERROR_INVALID_FUNCTION, WSAENETDOWN},
    {ENETUNREACH, ERROR_INVALID_FUNCTION, WSAENETUNREACH},
    {ENETRESET, ERROR_INVALID_FUNCTION, WSAENETRESET},
    {ECONNABORTED, ERROR_OPERATION_ABORTED, WSAECONNABORTED},
    {ECONNRESET, ERROR_BROKEN_PIPE, WSAECONNRESET},
    {ENOBUFS, ERROR_NOT_ENOUGH_MEMORY, WSAENOBUFS},
    {EISCONN, ERROR_INVALID_PARAMETER, WSAEISCONN},
    {ENOTCONN, ERROR_INVALID_PARAMETER, WSAENOTCONN},
    {ESHUTDOWN, ERROR_BROKEN_PIPE, WSAESHUTDOWN},
    {EHOSTDOWN, ERROR_INVALID_FUNCTION, WSAEHOSTDOWN},
    {EHOSTUNREACH, ERROR_INVALID_FUNCTION, WSAEHOSTUNREACH},
};

const ErrnoCodes* Find(int error) {
  for (const ErrnoCodes& codes : kErrnoCodes) {
    if (codes.error == error) return &codes;
  }
  return nullptr;
}
}  // namespace

DWORD GetLastError() { return last_error; }
void SetLastError(DWORD code) { last_error = code; }

namespace korda::win32 {

DWORD Win32CodeFromErrno(int error) {
  const ErrnoCodes* codes = Find(error);
  return codes ? codes->win32 : ERROR_INVALID_FUNCTION;
}

DWORD SetLastErrorFromErrno(int error) {
  DWORD code = Win32CodeFromErrno(error);
  SetLastError(code);
  return code;
}

}  // namespace korda::win32

int korda_WsaCodeFromErrno(int error) {
  const ErrnoCodes* codes = Find(error);
  return codes ? codes->wsa : WSAEINVAL;
}
