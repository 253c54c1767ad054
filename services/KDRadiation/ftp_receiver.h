// The FTP intake of the radiation service: once per poll period the thread
// MainReceiver lists FTPDIR with the mask FTPFILES, fetches every listed
// file into IMPORTER, hands it to the radiation file processing and, once
// that accepted it, deletes it on the server and locally.
#pragma once

#include "platform/win32/win32.h"

// Thread routine: passes until StopFlag is set, max(TIMEOUT, 1000) ms apart.
DWORD WINAPI MainReceiver(LPVOID parameter);
// One pass with the settings; 0.
int ReceiveFtpFiles();
// One pass: the number of listed files handed to DownloadFtpFile, which
// are those whose listing (size and time) has stayed the same in passes at
// least 10 s apart (the settle time), the first such listing included: a
// file seen for the first time or changed waits. A file fetched unlike its
// listing is fetched again once the settle time has passed since. 0 when
// no Internet handle, connection or listing could be had; -1/-2/-3 for a
// null archive root, user or password. A pass that fails prints one line
// naming the server, the step (connect, login, listing of FTPDIR), the
// WinINet code and the server's reply, unless the console already says it
// fails so; the first pass that lists the folder after one prints that the
// server works again (see SetFtpQuietTime). A file that cannot be fetched
// is said in the same way, by itself.
int ScanFtpDirectory(const char* address, const char* mask, const char* root, const char* user,
                     const char* password);
// Fetches the listed file into IMPORTER, processes it and, for a result of
// 0 or above, deletes it on the server and then locally; true when it was
// deleted on the server. A fetch whose length is not the listed size is
// processed only when it equals *unlike (the length of an earlier such
// fetch of the same listing, -1 none; null: never), with one line naming
// both sizes; otherwise it is dropped, its length goes to *unlike and the
// file stays on the server.
bool DownloadFtpFile(HINTERNET connection, const WIN32_FIND_DATAA& entry, const char* root, long long* unlike);

// The settle time of ScanFtpDirectory in milliseconds; tests of other
// rules set their own.
constexpr DWORD kFtpSettleMilliseconds = 10000;
void SetFtpSettleTime(DWORD milliseconds);

// The quiet time in milliseconds of the console's lines of failing passes
// and fetches (see FailureNotice): a line is said when the state changes
// (failing in a new way, or working again), but a failure said within the
// quiet time is said again only once it has stayed for a second pass in a
// row. Tests of other rules set their own.
constexpr DWORD kFtpQuietMilliseconds = 60000;
void SetFtpQuietTime(DWORD milliseconds);

// A listed name that may become part of a local path: not empty, not "."
// or "..", no "/", "\", ":" or control characters, at most 255 bytes.
bool IsPlainFileName(const char* name);

// What DownloadFtpFile hands each fetched file to (local path, archive
// root); ProcessRadiationFile unless a test sets its own. Null restores it.
typedef int (*FileProcessor)(const char* path, const char* root);
void SetFileProcessor(FileProcessor processor);
