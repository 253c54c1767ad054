// Code written as the Windows programs write it, compiled both here (and
// run by program_style_test) and with mingw-w64 against the real headers.
#pragma once

#include <string>

// Runs a short life of a program: an event and a worker thread, a critical
// section, a find over `folder` (Windows-style path), INI reads from
// `ini_file`, code-page round trips and a Winsock start. Returns 0 when
// every step behaved, else the number of the first step that did not.
int RunProgramStyle(const char* folder, const char* ini_file);

// One FTP pass as the polling programs write it: list `mask` on the server,
// fetch every file into `local_folder`, delete it on the server. Returns the
// number of files fetched, or -1 (with the last error kept) when no
// connection could be made.
int FtpPassStyle(const char* server, unsigned short port, const char* mask, const char* local_folder);

// A reader-writer lock as the cache-serving programs use it (static
// initialiser, both sides), the C runtime's thread-safe time break-downs in
// their Windows argument order, and the listener socket helper. Returns 0
// when every step behaved, else the number of the first step that did not.
int SlimLockAndTimeStyle();
