// Appending to a file that other writers may have open too: the overlapped
// append and the append routine that both services' file writers share.
#pragma once

#include "platform/win32/win32.h"

// Writes count bytes at the end of the file, whatever its file position,
// through an overlapped record with all-ones offsets; waits for a write
// that is still pending. 1 when every byte was written, else 0.
int WriteFileOverlapped(HANDLE file, const void* buffer, DWORD count);

// How the append routine reports a file it could not open: KDRadiation
// prints the line only when its debug level is above 0, Telvar always.
struct AppendRule {
  bool print_always = false;
};

constexpr int kAppendNoPath = -1;
constexpr int kAppendNotOpened = -2;
constexpr int kAppendNotWritten = -3;

// Appends count bytes of data to the file at path, creating it when it
// does not exist (its folder is not created), shared for reading and
// writing with other writers; a sharing violation is tried again 250 ms
// later, up to 10 attempts. 0 when written (also for null data or a count
// of 0 or less, which write nothing), -1 for a null path, -2 when the file
// could not be opened ("File '%s' is not opened! [%d][%d]\r\n" with the
// system error and the open mode, 3 existing or 4 new), -3 when the write
// failed or was short.
int AppendToFileCore(const char* path, const char* data, int count, const AppendRule& rule);
