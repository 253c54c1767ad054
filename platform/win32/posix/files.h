// Files and folders. Every path may use '\' or '/' as separator; a leading
// "X:" drive is not understood. Find handles list entries in
// case-insensitive name order with the Windows mask rules. A find entry's
// and GetFileTime's creation time is the file's last-modification time:
// POSIX keeps no creation time that survives a move.
#pragma once

#include "platform/win32/constants.h"
#include "platform/win32/posix/systemtime.h"
#include "platform/win32/posix/types.h"

KORDA_WIN32_FILE_CONSTANTS(KORDA_WIN32_DECLARE_CONSTANT)

typedef struct _WIN32_FIND_DATAA {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
  DWORD dwReserved0;
  DWORD dwReserved1;
  CHAR cFileName[MAX_PATH];
  CHAR cAlternateFileName[14];
} WIN32_FIND_DATAA, *PWIN32_FIND_DATAA, *LPWIN32_FIND_DATAA;

BOOL CreateDirectoryA(LPCSTR path, LPSECURITY_ATTRIBUTES attributes);
BOOL RemoveDirectoryA(LPCSTR path);
DWORD GetFileAttributesA(LPCSTR path);
HANDLE FindFirstFileA(LPCSTR pattern, LPWIN32_FIND_DATAA data);
BOOL FindNextFileA(HANDLE find, LPWIN32_FIND_DATAA data);
BOOL FindClose(HANDLE find);
DWORD GetFullPathNameA(LPCSTR path, DWORD buffer_length, LPSTR buffer, LPSTR* file_part);
BOOL DeleteFileA(LPCSTR path);
BOOL MoveFileA(LPCSTR from, LPCSTR to);
BOOL MoveFileExA(LPCSTR from, LPCSTR to, DWORD flags);
BOOL CopyFileA(LPCSTR from, LPCSTR to, BOOL fail_if_exists);
DWORD GetModuleFileNameA(HMODULE module, LPSTR buffer, DWORD size);
DWORD GetModuleFileNameW(HMODULE module, LPWSTR buffer, DWORD size);
BOOL SetCurrentDirectoryA(LPCSTR path);
BOOL SetCurrentDirectoryW(LPCWSTR path);
DWORD GetCurrentDirectoryA(DWORD buffer_length, LPSTR buffer);

// File handles. Share modes hold among the files this process opened with
// CreateFileA (a conflicting open fails with ERROR_SHARING_VIOLATION, and so
// do DeleteFileA, MoveFileA and MoveFileExA of a file held open without
// FILE_SHARE_DELETE); other processes and files opened with fopen are not
// seen. Dispositions CREATE_NEW, OPEN_EXISTING and OPEN_ALWAYS. An open
// never waits: a named pipe (FIFO) opens at once for reading, as a Windows
// pipe client's open does, and an open for writing that no reader holds
// fails; GetFileType then tells it from a disk file.
typedef struct _OVERLAPPED {
  ULONG_PTR Internal;      // the layer keeps the Windows error code of the write here
  ULONG_PTR InternalHigh;  // bytes written
  DWORD Offset;            // Offset and OffsetHigh both 0xFFFFFFFF: append at the end
  DWORD OffsetHigh;
  HANDLE hEvent;  // set when the write is done
} OVERLAPPED, *LPOVERLAPPED;

HANDLE CreateFileA(LPCSTR path, DWORD access, DWORD share_mode, LPSECURITY_ATTRIBUTES attributes,
                   DWORD disposition, DWORD flags_and_attributes, HANDLE template_file);
// With an OVERLAPPED record the write happens at its offset and is complete
// when WriteFile returns (never ERROR_IO_PENDING); an append writes all
// bytes or none. Without one it writes at the handle's file position.
BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD bytes, LPDWORD written, LPOVERLAPPED overlapped);
BOOL GetOverlappedResult(HANDLE file, LPOVERLAPPED overlapped, LPDWORD transferred, BOOL wait);
// Reads at the handle's file position, at most `bytes`; 0 bytes read with
// TRUE at the end of the file. No overlapped reads: an OVERLAPPED record,
// or a handle opened with FILE_FLAG_OVERLAPPED, gives
// ERROR_INVALID_PARAMETER. A failed read gives the system's error
// (ERROR_INVALID_FUNCTION for an I/O error).
BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD bytes, LPDWORD read, LPOVERLAPPED overlapped);
// FILE_TYPE_DISK for a regular file, FILE_TYPE_CHAR for a character device,
// FILE_TYPE_PIPE for a named pipe (FIFO) or socket, FILE_TYPE_UNKNOWN with
// ERROR_SUCCESS for anything else (a block device: no disk file of a
// folder), and FILE_TYPE_UNKNOWN with ERROR_INVALID_HANDLE for a bad handle.
DWORD GetFileType(HANDLE file);
BOOL GetFileTime(HANDLE file, LPFILETIME creation, LPFILETIME last_access, LPFILETIME last_write);
