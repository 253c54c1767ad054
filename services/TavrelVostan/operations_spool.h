// The day log of the operations asked for, and the spool of heartbeat
// records that the spool thread applies to CurrentOperations.
#pragma once

#include <ctime>
#include <string>
#include <vector>

#include "frame/odbc_connection.h"
#include "platform/win32/win32.h"

// One day-log line (log\YYYY\MM\DD\day.log, ending in CR LF) and one spool
// file (todb\DDMMYYYYhhmmssmmm_n.xtb holding "time<==>operation") for an
// operation that was asked for. The spool file is written under a name that
// the spool thread does not look at and then moved to a name no other file
// has, so each request leaves one whole record.
void WriteDayLogAndSpool(const char* name);

// Worker slot 2: every second, while the database host answers the probe,
// applies the spool files over one connection kept across passes. Returns
// 0 once StopFlag is set.
DWORD WINAPI SpoolThread(LPVOID parameter);

// Applies the spool files of todb and its subfolders in the order of the
// request time in their names, stopping at the first that is not applied:
// 0, or -1 when one was not (the rest wait for the next pass).
int ScanSpoolFolder(OdbcConnection* conn);

// The spool files of todb (subfolders included) in the order they are
// applied.
std::vector<std::string> ListSpoolFiles();

// One file: true when it was applied or held nothing to apply (and was
// deleted), false when it stays for a later pass.
bool ApplySpoolFile(const char* path, OdbcConnection* conn);

// The file's content as a new zero-terminated buffer (delete[]), its
// modification time in modified; null for a file that cannot be read. A
// file that reads short is deleted.
char* ReadWholeFile(const char* path, time_t* modified);

// Applies one record "time<==>operation": 0 when applied, or when it holds
// nothing to apply or the operation has no row; 1105 when the update failed
// with that native error; -2 when the select or the update failed
// otherwise; -1 for a missing text or connection; -10 on an exception.
int UpdateCurrentOperations(const char* text, time_t modified, const char* unused1, const char* unused2,
                            OdbcConnection* conn, int value);

// The cleaning of a record's two pieces.
std::string CleanSpoolTime(std::string text);
std::string CleanSpoolOperation(std::string text);
