// WinINet, the FTP and HTTP client subset the programs call, on libcurl.
// HINTERNET handles live in the layer's handle table; InternetCloseHandle
// closes every kind (Internet, connection, FTP listing, HTTP request).
//
// FTP: InternetConnectA logs in at once. A listing is read whole by
// FtpFindFirstFileA and matched against the mask on this side with the
// Windows mask rules. Paths take '\' or '/'; one that begins with either is
// absolute on the server, any other is relative to the login folder.
// FtpGetFileA writes a temporary file beside the target and renames it into
// place only when the whole file arrived. InternetGetLastResponseInfoA gives
// the server's last reply to this thread's last FTP call (empty when the
// server sent none, as when the connect failed).
//
// HTTP: HttpSendRequestW performs the whole exchange (redirects of a GET
// followed, at most 10) and holds the final response's body, at most 16 MB;
// it may be called again on the same request (after a 401 or 407).
// InternetQueryDataAvailable and InternetReadFile hand the body out in
// pieces of at most 8 KB. TLS always verifies the peer and its host name.
//
// Every network call has finite time-outs (InternetSetOption, else 60 s) and
// is a suspension point. Names without A or W map as they do without UNICODE.
#pragma once

#include "platform/win32/constants.h"
#include "platform/win32/posix/errors.h"
#include "platform/win32/posix/files.h"
#include "platform/win32/posix/types.h"

typedef LPVOID HINTERNET;
typedef HINTERNET* LPHINTERNET;
typedef WORD INTERNET_PORT;

KORDA_WIN32_WININET_CONSTANTS(KORDA_WIN32_DECLARE_CONSTANT)

HINTERNET InternetOpenA(LPCSTR agent, DWORD access_type, LPCSTR proxy, LPCSTR proxy_bypass, DWORD flags);
HINTERNET InternetOpenW(LPCWSTR agent, DWORD access_type, LPCWSTR proxy, LPCWSTR proxy_bypass, DWORD flags);
// The three time-outs, in milliseconds (a DWORD), on any handle; a handle
// made later from it starts with its values.
BOOL InternetSetOptionA(HINTERNET internet, DWORD option, LPVOID buffer, DWORD buffer_length);
BOOL InternetSetOptionW(HINTERNET internet, DWORD option, LPVOID buffer, DWORD buffer_length);
HINTERNET InternetConnectA(HINTERNET internet, LPCSTR server, INTERNET_PORT port, LPCSTR user, LPCSTR password,
                           DWORD service, DWORD flags, DWORD_PTR context);
HINTERNET InternetConnectW(HINTERNET internet, LPCWSTR server, INTERNET_PORT port, LPCWSTR user, LPCWSTR password,
                           DWORD service, DWORD flags, DWORD_PTR context);
BOOL InternetCloseHandle(HINTERNET internet);

HINTERNET FtpFindFirstFileA(HINTERNET connect, LPCSTR search_file, LPWIN32_FIND_DATAA find_data, DWORD flags,
                            DWORD_PTR context);
BOOL InternetFindNextFileA(HINTERNET find, LPVOID find_data);
BOOL FtpGetFileA(HINTERNET connect, LPCSTR remote_file, LPCSTR new_file, BOOL fail_if_exists,
                 DWORD flags_and_attributes, DWORD flags, DWORD_PTR context);
BOOL FtpDeleteFileA(HINTERNET connect, LPCSTR file_name);
// *error gets the code the call ended with; the reply's lines, each ended
// in CR LF, go to buffer with a terminating zero and *buffer_length gets
// their length. A null or short buffer: FALSE, ERROR_INSUFFICIENT_BUFFER,
// and *buffer_length the size needed.
BOOL InternetGetLastResponseInfoA(LPDWORD error, LPSTR buffer, LPDWORD buffer_length);

HINTERNET HttpOpenRequestW(HINTERNET connect, LPCWSTR verb, LPCWSTR object_name, LPCWSTR version,
                           LPCWSTR referrer, LPCWSTR* accept_types, DWORD flags, DWORD_PTR context);
BOOL HttpSendRequestW(HINTERNET request, LPCWSTR headers, DWORD headers_length, LPVOID optional,
                      DWORD optional_length);
BOOL HttpSendRequestA(HINTERNET request, LPCSTR headers, DWORD headers_length, LPVOID optional,
                      DWORD optional_length);
BOOL HttpQueryInfoA(HINTERNET request, DWORD info_level, LPVOID buffer, LPDWORD buffer_length, LPDWORD index);
BOOL HttpQueryInfoW(HINTERNET request, DWORD info_level, LPVOID buffer, LPDWORD buffer_length, LPDWORD index);
BOOL InternetQueryDataAvailable(HINTERNET file, LPDWORD bytes_available, DWORD flags, DWORD_PTR context);
BOOL InternetReadFile(HINTERNET file, LPVOID buffer, DWORD bytes_to_read, LPDWORD bytes_read);

#define InternetOpen InternetOpenA
#define InternetSetOption InternetSetOptionA
#define InternetConnect InternetConnectA
#define FtpFindFirstFile FtpFindFirstFileA
#define InternetFindNextFile InternetFindNextFileA
#define FtpGetFile FtpGetFileA
#define FtpDeleteFile FtpDeleteFileA
#define InternetGetLastResponseInfo InternetGetLastResponseInfoA
#define HttpQueryInfo HttpQueryInfoA
