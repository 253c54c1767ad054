// The school server client and the polling pass built on it.
#pragma once

#include <string>

#include "platform/win32/win32.h"
#include "services/PelmarkService/school_data.h"

// At most this many sends per call: the first and three more after 401 or
// 407 (room for Basic, Digest and a renewed nonce).
constexpr int kMaxSends = 4;
// At most this many school threads at once.
constexpr int kMaxSchoolThreads = 64;

// One polling pass: "new request" traced, -10 when StopFlag is set, else
// LoadSchoolFile, the stations request (which fans out) and 0.
int NewRequest();

// One GET of path with the server's challenge answered, handed to the
// parser of mode (0 stations, then the fan-out; 1 who is inside school id);
// a request that failed (no reply, or a status that is not success) is not
// parsed, whatever its body.
// 0 after any exchange, -1 for a null path, -10 when StopFlag is set (nothing
// sent), -8 when the path cannot be converted (the header goes as its
// windows-1251 bytes, never converted). *filled
// (mode 1) tells whether the school now holds this reply's data; snapshot
// (mode 1) receives its count and people, taken under the parse's lock.
int FetchSchoolData(const char* path, int mode, int id, bool* filled = nullptr, SCHOOLSNAPSHOT* snapshot = nullptr);

// The school thread: who is inside task's school, then its geo-object.
DWORD WINAPI SchoolThread(LPVOID task);

// The request target as it goes on the request line (what the Digest
// answer names as its uri): the path in UTF-8 with what may not stand in a
// request line escaped, and a leading "/".
std::string RequestTarget(const char* path);

// School threads running now (for tests and the benchmark).
int RunningSchoolThreads();
// The most that ran at once since the process started.
int PeakSchoolThreads();
