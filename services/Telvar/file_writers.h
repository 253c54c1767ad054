// Telvar's writers of the request-log and URL-log queues: each pass moves
// the file-append orders at the head of its queue into their files.
#pragma once

#include "platform/win32/win32.h"

// Appends count bytes of data to the file at path (created when missing);
// the open failure is always printed. number is the order's application
// number, which limits nothing. 0 written, -1 no path, -2 not opened, -3
// not written.
int AppendToFile(const char* path, const char* data, int count, int number);

// One pass over the URL-log queue ("URL is not write\r\n" for an order not
// written; "bug in WriteURLToFile\r\n" and -28 after an unexpected failure)
// and over the request-log queue ("Packet is not write\r\n";
// "bug in WriteStatusToFile\r\n" and -27). Lines are printed whatever the
// debug level. An order that cannot be written stays at the head for 10
// passes, then it is taken off with a line and an error event.
HRESULT WriteURLToFile(LPCWSTR format_name);
HRESULT WriteStatusToFile(LPCWSTR format_name);

// Worker slots 2 and 3: a pass every 500 ms until StopFlag is set; the
// argument is the queue's format name.
DWORD WINAPI StatusQueueThread(LPVOID format_name);
DWORD WINAPI UrlQueueThread(LPVOID format_name);
