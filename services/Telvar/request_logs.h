// The two request logs as the intake composes them: URL-log lines and
// request-log entries, sent as file-append orders to the URL-log and the
// request-log queue. The files are written by the writer threads, never on
// the HTTP thread.
#pragma once

#include <string>

#include "platform/win32/win32.h"

// text + " " + " [DD-MM-YYYY hh:mm:ss.mmm]\n" (local time) in a new buffer
// the caller releases with delete[]; null for a null text or no memory.
char* StampText(const char* text);

// A request-log order (label path, body text, application number number)
// on the request-log queue: the MSMQ result, -1 for a missing path or text,
// -2 (with "Catching in save of file\r\n") after an unexpected failure. A
// path of more than 249 characters cannot be a label: its order is refused
// with MQ_ERROR_LABEL_TOO_LONG.
HRESULT SaveRequest(const char* path, const char* text, int number);
// The same on the URL-log queue; a missing path or text sends nothing.
HRESULT SaveUrlLog(const char* path, const char* text, int number);

// "Logs\DD_MM_YYYY_.log" of the local date.
std::string UrlLogFileName();
// "[a.b.c.d:port]" of an IPv4 client address.
std::string ClientAddressText(const SOCKADDR* address);
// The URL-log line of a request: "{index} [a.b.c.d:port] <stamped URL>",
// ordered to today's file (Logs is created when missing).
void WriteUrlLogLine(int index, const wchar_t* full_url, const SOCKADDR* address);

// The request-log entry, its parts in this order, each only when present:
// a line end, the stamped incoming line, the URL and a line end, the body
// and two line ends, the stamped response text and a line end, the reply
// and a line end.
std::string RequestLogEntry(const char* incoming, const char* url, const char* body, const char* response,
                            const char* reply);
