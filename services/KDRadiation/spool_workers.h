// The numbered workers of worker mode: each handles the spool files of its
// own folder over a database connection that it keeps from pass to pass. A
// pass that handled files and failed none is followed by the next one at
// once; after an empty pass the worker looks again once a second, or as soon
// as the request-queue thread spools a file for it; after a failed pass it
// waits a second.
#pragma once

#include <cstdint>
#include <string>

#include "frame/odbc_connection.h"
#include "platform/win32/win32.h"

// Thread routine; parameter: a pointer to the worker's index byte.
DWORD WINAPI WorkerThread(LPVOID parameter);

// What one pass did: files handled (written, dropped as a bad packet or set
// aside as rejected) and files that were not.
struct SpoolPassCount {
  int handled = 0;
  int failed = 0;
};

// One pass over "new_messages\<index>\*.xmlb": 0, or -1 when the last file
// of the pass was not handled; *count, when given, tells what it did.
int ProcessMessageFiles(int index, OdbcConnection* connection, SpoolPassCount* count = nullptr);

// Tells worker index that a spool file was put into its folder: an idle
// worker looks at once instead of at the end of its second. Never blocks.
void WakeSpoolWorker(int index);

// WalkDirectory callback: a spool file handled is deleted, one of a
// rejected message moved into the rejected folder (both count as handled);
// break_flag[0] becomes 1 when it was not handled, 0 when it was. A file
// that cannot be read leaves the flag as it is.
void ProcessSpoolFile(const char* path, void* connection, int value, char* break_flag);

// The whole content of a spool file (a new zero-terminated buffer, delete[]
// it) with its modification time (seconds, 0 when unknown) and its label
// (before "##@", after the last backslash). Null when the file cannot be
// opened or read completely (it stays for the next pass).
char* ReadSpoolFile(const char* path, int64_t* modified, std::string* label);

// 0 handled (also a null body or a modification time of 0: nothing to
// do), -1 not handled, kFileMessageRejected for a message that can never
// be written (*reason, when given, says why).
constexpr int kFileMessageRejected = -2;
int ProcessFileMessage(const char* body, int64_t modified, const std::string& label, OdbcConnection* connection,
                       std::string* reason = nullptr);
