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
// are those that the pass before listed with the same size and time (a
// file seen for the first time or changed waits for the next pass); 0 when no
// Internet handle, connection or listing could be had; -1/-2/-3 for a null
// archive root, user or password.
int ScanFtpDirectory(const char* address, const char* mask, const char* root, const char* user,
                     const char* password);
// Fetches the listed file into IMPORTER, processes it and, for a result of
// 0 or above, deletes it on the server and then locally. A fetch whose size
// is not the listed one is dropped and the file left on the server. True
// when the file was deleted on the server or fetched unlike its listing.
bool DownloadFtpFile(HINTERNET connection, const WIN32_FIND_DATAA& entry, const char* root);

// A listed name that may become part of a local path: not empty, not "."
// or "..", no "/", "\", ":" or control characters, at most 255 bytes.
bool IsPlainFileName(const char* name);

// What DownloadFtpFile hands each fetched file to (local path, archive
// root); ProcessRadiationFile unless a test sets its own. Null restores it.
typedef int (*FileProcessor)(const char* path, const char* root);
void SetFileProcessor(FileProcessor processor);
