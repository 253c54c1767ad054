// WinINet, the FTP and HTTP client subset the programs call, on libcurl.
// HINTERNET handles live in the layer's handle table; InternetCloseHandle
// closes every kind (Internet, connection, FTP listing, HTTP request).
//
// FTP: InternetConnectA logs in at once. A listing is read whole by
// FtpFindFirstFileA and matched against the mask on this side with the
// Windows mask rules. Paths take '\' or '/'; one that begins with either is
// absolute on the server, any other is relative to the login folder.
// FtpGetFileA writes a temporary file beside the target and renames it into
// place only when the whole file arrived.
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

#include "platform/win32/posix/errors.h"
#include "platform/win32/posix/files.h"
#include "platform/win32/posix/types.h"

typedef LPVOID HINTERNET;
typedef HINTERNET* LPHINTERNET;
typedef WORD INTERNET_PORT;

#define INTERNET_OPEN_TYPE_PRECONFIG 0
#define INTERNET_OPEN_TYPE_DIRECT 1
#define INTERNET_OPEN_TYPE_PRECONFIG_WITH_NO_AUTOPROXY 4

#define INTERNET_INVALID_PORT_NUMBER 0
#define INTERNET_DEFAULT_FTP_PORT 21
#define INTERNET_DEFAULT_HTTP_PORT 80
#define INTERNET_DEFAULT_HTTPS_PORT 443

#define INTERNET_SERVICE_FTP 1
#define INTERNET_SERVICE_HTTP 3

#define INTERNET_FLAG_RELOAD 0x80000000u
#define INTERNET_FLAG_PASSIVE 0x08000000u
#define INTERNET_FLAG_NO_CACHE_WRITE 0x04000000u
#define INTERNET_FLAG_SECURE 0x00800000u
#define INTERNET_FLAG_KEEP_CONNECTION 0x00400000u
#define INTERNET_FLAG_NO_AUTO_REDIRECT 0x00200000u
#define INTERNET_FLAG_PRAGMA_NOCACHE 0x00000100u

#define INTERNET_OPTION_CONNECT_TIMEOUT 2
#define INTERNET_OPTION_SEND_TIMEOUT 5
#define INTERNET_OPTION_RECEIVE_TIMEOUT 6

#define FTP_TRANSFER_TYPE_UNKNOWN 0x00000000u
#define FTP_TRANSFER_TYPE_ASCII 0x00000001u
#define FTP_TRANSFER_TYPE_BINARY 0x00000002u

#define HTTP_QUERY_CONTENT_TYPE 1
#define HTTP_QUERY_CONTENT_LENGTH 5
#define HTTP_QUERY_STATUS_CODE 19
#define HTTP_QUERY_WWW_AUTHENTICATE 40
#define HTTP_QUERY_PROXY_AUTHENTICATE 41
#define HTTP_QUERY_REQUEST_METHOD 45
#define HTTP_QUERY_FLAG_REQUEST_HEADERS 0x80000000u
#define HTTP_QUERY_FLAG_NUMBER 0x20000000u

#define HTTP_STATUS_OK 200
#define HTTP_STATUS_DENIED 401
#define HTTP_STATUS_PROXY_AUTH_REQ 407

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

HINTERNET HttpOpenRequestW(HINTERNET connect, LPCWSTR verb, LPCWSTR object_name, LPCWSTR version,
                           LPCWSTR referrer, LPCWSTR* accept_types, DWORD flags, DWORD_PTR context);
BOOL HttpSendRequestW(HINTERNET request, LPCWSTR headers, DWORD headers_length, LPVOID optional,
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
#define HttpQueryInfo HttpQueryInfoA
