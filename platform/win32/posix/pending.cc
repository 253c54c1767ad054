// Placeholders of the areas still being written; each fails cleanly.
#include "platform/win32/win32.h"

// Supplies link-time definitions for Windows calls on files, text, profiles and sockets. Most run
// the macro below, which sets ERROR_CALL_NOT_IMPLEMENTED as the last error and returns the value
// it is given, without using their other arguments. A few socket and locale calls go straight to
// POSIX or the C library, and socket errors travel through errno rather than the last error.
#define KORDA_PENDING(value) \
  do {                       \
    SetLastError(ERROR_CALL_NOT_IMPLEMENTED); \
    return value;            \
  } while (0)

BOOL CreateDirectoryA(LPCSTR, LPSECURITY_ATTRIBUTES) { KORDA_PENDING(FALSE); }
BOOL RemoveDirectoryA(LPCSTR) { KORDA_PENDING(FALSE); }
// Zero would read as a file without attribute bits, so failure needs its own value.
DWORD GetFileAttributesA(LPCSTR) { KORDA_PENDING(INVALID_FILE_ATTRIBUTES); }
// Failure is INVALID_HANDLE_VALUE, not null; a test against null would take it for a search
// handle.
HANDLE FindFirstFileA(LPCSTR, LPWIN32_FIND_DATAA) { KORDA_PENDING(INVALID_HANDLE_VALUE); }
BOOL FindNextFileA(HANDLE, LPWIN32_FIND_DATAA) { KORDA_PENDING(FALSE); }
BOOL FindClose(HANDLE) { KORDA_PENDING(FALSE); }
DWORD GetFullPathNameA(LPCSTR, DWORD, LPSTR, LPSTR*) { KORDA_PENDING(0); }
BOOL DeleteFileA(LPCSTR) { KORDA_PENDING(FALSE); }
BOOL MoveFileA(LPCSTR, LPCSTR) { KORDA_PENDING(FALSE); }
BOOL MoveFileExA(LPCSTR, LPCSTR, DWORD) { KORDA_PENDING(FALSE); }
BOOL CopyFileA(LPCSTR, LPCSTR, BOOL) { KORDA_PENDING(FALSE); }
DWORD GetModuleFileNameA(HMODULE, LPSTR, DWORD) { KORDA_PENDING(0); }
DWORD GetModuleFileNameW(HMODULE, LPWSTR, DWORD) { KORDA_PENDING(0); }
BOOL SetCurrentDirectoryA(LPCSTR) { KORDA_PENDING(FALSE); }
BOOL SetCurrentDirectoryW(LPCWSTR) { KORDA_PENDING(FALSE); }
DWORD GetCurrentDirectoryA(DWORD, LPSTR) { KORDA_PENDING(0); }
std::string korda::NativePath(const std::string& path) { return path; }

int MultiByteToWideChar(UINT, DWORD, LPCSTR, int, LPWSTR, int) { KORDA_PENDING(0); }
int WideCharToMultiByte(UINT, DWORD, LPCWSTR, int, LPSTR, int, LPCSTR, LPBOOL) { KORDA_PENDING(0); }
UINT GetACP() { return 1251; }
int lstrcmpiA(LPCSTR, LPCSTR) { KORDA_PENDING(0); }
int lstrcmpiW(LPCWSTR, LPCWSTR) { KORDA_PENDING(0); }
int lstrlenA(LPCSTR) { KORDA_PENDING(0); }
int lstrlenW(LPCWSTR) { KORDA_PENDING(0); }

const char* korda_PosixLocaleName(const char* name) { return name; }
// The parentheses keep a function-like macro named setlocale from expanding here.
char* korda_setlocale(int category, const char* name) { return (::setlocale)(category, name); }
// The classic "C" locale is returned whatever name is asked for.
std::locale korda::MakeLocale(const char*) { return std::locale::classic(); }

DWORD GetPrivateProfileStringA(LPCSTR, LPCSTR, LPCSTR, LPSTR, DWORD, LPCSTR) { KORDA_PENDING(0); }
// Returns the caller's default, as for a missing key; a default of -1 comes back as 4294967295.
UINT GetPrivateProfileIntA(LPCSTR, LPCSTR, INT value, LPCSTR) { KORDA_PENDING((UINT)value); }
BOOL WritePrivateProfileStringA(LPCSTR, LPCSTR, LPCSTR, LPCSTR) { KORDA_PENDING(FALSE); }

int WSAStartup(WORD, LPWSADATA) { return 0; }
int WSACleanup() { return 0; }
// Translates errno at the moment of the call, so ask before another call changes it.
int WSAGetLastError() { return korda_WsaCodeFromErrno(errno); }
void WSASetLastError(int) {}
// A failed close returns -1 and leaves its reason in errno, where WSAGetLastError finds it.
int closesocket(SOCKET s) { return ::close(s); }
int ioctlsocket(SOCKET, long, u_long*) { KORDA_PENDING(SOCKET_ERROR); }
// Searches a list of sockets, not a bit map: with fd_count 2 and entries 5 and 9, socket 9 gives 1
// and 7 gives 0. Entries past fd_count are ignored.
int korda_FdIsSet(SOCKET socket, korda_fd_set* set) {
  for (u_int i = 0; i < set->fd_count; ++i) {
    if (set->fd_array[i] == socket) return 1;
  }
  return 0;
}
int korda_select(int, korda_fd_set*, korda_fd_set*, korda_fd_set*, const struct timeval*) { KORDA_PENDING(SOCKET_ERROR); }
int korda_send(SOCKET, const char*, int, int) { KORDA_PENDING(SOCKET_ERROR); }
int korda_setsockopt(SOCKET, int, int, const char*, int) { KORDA_PENDING(SOCKET_ERROR); }
int korda_getsockopt(SOCKET, int, int, char*, int*) { KORDA_PENDING(SOCKET_ERROR); }
int korda_getsockopt(SOCKET, int, int, char*, socklen_t*) { KORDA_PENDING(SOCKET_ERROR); }
