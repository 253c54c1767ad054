/*
 * Appends a block of data to a file, opening and closing it for every call. AppendToFileCore opens
 * the file in overlapped mode and passes the handle to WriteFileOverlapped, which waits until the
 * write is over, so callers see a plain blocking append.
 */
#include "services/putcoord/file_append.h"

#include "services/common/helpers.h"
#include "services/common/shared_hooks.h"

int WriteFileOverlapped(HANDLE file, const void* buffer, DWORD count) {
  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (!event) return 0;
  OVERLAPPED overlapped = {};
  // Windows reads all ones in both halves as the end of the file.
  overlapped.Offset = 0xFFFFFFFF;
  overlapped.OffsetHigh = 0xFFFFFFFF;
  overlapped.hEvent = event;
  int result = 0;
  DWORD written = 0;
  if (WriteFile(file, buffer, count, &written, &overlapped)) {
    result = written == count ? 1 : 0;
  } else if (GetLastError() == ERROR_IO_PENDING) {
    // The record lives on this stack and the buffer is the caller's, so neither may be given up
    // while the write is pending.
    WaitForSingleObject(event, INFINITE);
    if (GetOverlappedResult(file, &overlapped, &written, FALSE) && written == count) result = 1;
  }
  CloseHandle(event);
  return result;
}

int AppendToFileCore(const char* path, const char* data, int count, const AppendRule& rule) {
  if (!path) return kAppendNoPath;
  if (!data || count <= 0) return 0;
  // OPEN_ALWAYS also succeeds if another writer creates the file after this check.
  DWORD mode = FileExists(path) ? OPEN_EXISTING : OPEN_ALWAYS;
  HANDLE file = INVALID_HANDLE_VALUE;
  DWORD error = 0;
  for (int attempt = 1; attempt <= 10; ++attempt) {
    file = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, mode,
                       FILE_FLAG_OVERLAPPED | FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) break;
    error = GetLastError();
    // Other errors end the loop at once; a lasting sharing violation costs nine sleeps, 2.25 s in
    // all.
    if (error != ERROR_SHARING_VIOLATION || attempt == 10) break;
    Sleep(250);
  }
  if (file == INVALID_HANDLE_VALUE) {
    if (rule.print_always || SharedDebugLevel() > 0) {
      SharedPrint("", "File '%s' is not opened! [%d][%d]\r\n", path, static_cast<int>(error),
                  static_cast<int>(mode));
    }
    return kAppendNotOpened;
  }
  int written = WriteFileOverlapped(file, data, static_cast<DWORD>(count));
  CloseHandle(file);
  return written ? 0 : kAppendNotWritten;
}
