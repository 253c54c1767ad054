// The layer's table of Windows constants: names, types and values only.
// The stand-in declares each constant from its row (posix/<area>.h expands
// its area's list with KORDA_WIN32_DECLARE_CONSTANT), and the Windows
// compile check (tests/constant_check.cc) asserts that the real headers
// give every name the same value. A constant that program code uses gets a
// row here, never a #define of its own.
//
// A row is X(name, type, value). A list whose names are the enumerators of
// one Windows enumeration can be expanded inside an enum with
// KORDA_WIN32_ENUMERATOR instead.
#pragma once

// Passed as X to a list, this turns each row into one complete definition, so rows need no
// separators between them. The row's type must be declared before the expansion. inline lets many
// source files include the result and share one object. The cast matters for HRESULT rows:
// 0xC00E0002 is an unsigned literal, and in a signed 32-bit HRESULT it becomes -1072824318,
// negative as failure codes must be. It also turns the 0 of MQ_NO_TRANSACTION into a null
// ITransaction pointer. A macro with a row's name would be substituted before the definition is
// formed, and break it.
#define KORDA_WIN32_DECLARE_CONSTANT(name, type, value) inline constexpr type name = static_cast<type>(value);
// Gives "name = value," for use inside an enum's braces; the comma after the last row is legal
// there. The type column is dropped because it names the very enumeration being defined, which
// cannot be used for a cast yet. Each value is written out, so row order does not matter and two
// names may share a number: HttpHeaderAccept and HttpHeaderAcceptRanges both become 20, and
// HttpHeaderMaximum is 41 although the row before it is 30. Expand a list with this or with
// KORDA_WIN32_DECLARE_CONSTANT in one scope, not with both, or its names are declared twice.
#define KORDA_WIN32_ENUMERATOR(name, type, value) name = value,

// Files: attributes, moves, CreateFileA's access, sharing, disposition and flags,
// GetFileType's kinds.
#define KORDA_WIN32_FILE_CONSTANTS(X)                \
  X(FILE_ATTRIBUTE_READONLY, DWORD, 0x00000001)      \
  X(FILE_ATTRIBUTE_HIDDEN, DWORD, 0x00000002)        \
  X(FILE_ATTRIBUTE_SYSTEM, DWORD, 0x00000004)        \
  X(FILE_ATTRIBUTE_DIRECTORY, DWORD, 0x00000010)     \
  X(FILE_ATTRIBUTE_ARCHIVE, DWORD, 0x00000020)       \
  X(FILE_ATTRIBUTE_NORMAL, DWORD, 0x00000080)        \
  X(INVALID_FILE_ATTRIBUTES, DWORD, 0xFFFFFFFF)      \
  X(MOVEFILE_REPLACE_EXISTING, DWORD, 0x00000001)    \
  X(MOVEFILE_COPY_ALLOWED, DWORD, 0x00000002)        \
  X(MOVEFILE_WRITE_THROUGH, DWORD, 0x00000008)       \
  X(GENERIC_READ, DWORD, 0x80000000)                 \
  X(GENERIC_WRITE, DWORD, 0x40000000)                \
  X(FILE_SHARE_READ, DWORD, 0x00000001)              \
  X(FILE_SHARE_WRITE, DWORD, 0x00000002)             \
  X(FILE_SHARE_DELETE, DWORD, 0x00000004)            \
  X(CREATE_NEW, DWORD, 1)                            \
  X(OPEN_EXISTING, DWORD, 3)                         \
  X(OPEN_ALWAYS, DWORD, 4)                           \
  X(FILE_FLAG_OVERLAPPED, DWORD, 0x40000000)         \
  X(FILE_TYPE_UNKNOWN, DWORD, 0)                     \
  X(FILE_TYPE_DISK, DWORD, 1)                        \
  X(FILE_TYPE_CHAR, DWORD, 2)                        \
  X(FILE_TYPE_PIPE, DWORD, 3)

// GetTimeZoneInformation's results.
#define KORDA_WIN32_TIME_ZONE_CONSTANTS(X) \
  X(TIME_ZONE_ID_UNKNOWN, DWORD, 0)        \
  X(TIME_ZONE_ID_STANDARD, DWORD, 1)       \
  X(TIME_ZONE_ID_DAYLIGHT, DWORD, 2)       \
  X(TIME_ZONE_ID_INVALID, DWORD, 0xFFFFFFFF)

// The HTTP Server API: flags and ids.
#define KORDA_WIN32_HTTP_SERVER_CONSTANTS(X)                     \
  X(HTTP_INITIALIZE_SERVER, ULONG, 0x00000001)                   \
  X(HTTP_INITIALIZE_CONFIG, ULONG, 0x00000002)                   \
  X(HTTP_RECEIVE_REQUEST_FLAG_COPY_BODY, ULONG, 0x00000001)      \
  X(HTTP_REQUEST_FLAG_MORE_ENTITY_BODY_EXISTS, ULONG, 0x00000001) \
  X(HTTP_SEND_RESPONSE_FLAG_DISCONNECT, ULONG, 0x00000001)       \
  X(HTTP_NULL_ID, ULONGLONG, 0)

// The HTTP Server API's enumerations.
#define KORDA_WIN32_HTTP_VERBS(X)        \
  X(HttpVerbUnparsed, HTTP_VERB, 0)      \
  X(HttpVerbUnknown, HTTP_VERB, 1)       \
  X(HttpVerbInvalid, HTTP_VERB, 2)       \
  X(HttpVerbOPTIONS, HTTP_VERB, 3)       \
  X(HttpVerbGET, HTTP_VERB, 4)           \
  X(HttpVerbHEAD, HTTP_VERB, 5)          \
  X(HttpVerbPOST, HTTP_VERB, 6)          \
  X(HttpVerbPUT, HTTP_VERB, 7)           \
  X(HttpVerbDELETE, HTTP_VERB, 8)        \
  X(HttpVerbTRACE, HTTP_VERB, 9)         \
  X(HttpVerbCONNECT, HTTP_VERB, 10)      \
  X(HttpVerbTRACK, HTTP_VERB, 11)        \
  X(HttpVerbMOVE, HTTP_VERB, 12)         \
  X(HttpVerbCOPY, HTTP_VERB, 13)         \
  X(HttpVerbPROPFIND, HTTP_VERB, 14)     \
  X(HttpVerbPROPPATCH, HTTP_VERB, 15)    \
  X(HttpVerbMKCOL, HTTP_VERB, 16)        \
  X(HttpVerbLOCK, HTTP_VERB, 17)         \
  X(HttpVerbUNLOCK, HTTP_VERB, 18)       \
  X(HttpVerbSEARCH, HTTP_VERB, 19)       \
  X(HttpVerbMaximum, HTTP_VERB, 20)

// Header indexes: 0-19 are shared by requests and responses, 20-40 are
// request headers, 20-29 response headers.
#define KORDA_WIN32_HTTP_HEADER_IDS(X)                   \
  X(HttpHeaderCacheControl, HTTP_HEADER_ID, 0)           \
  X(HttpHeaderConnection, HTTP_HEADER_ID, 1)             \
  X(HttpHeaderDate, HTTP_HEADER_ID, 2)                   \
  X(HttpHeaderKeepAlive, HTTP_HEADER_ID, 3)              \
  X(HttpHeaderPragma, HTTP_HEADER_ID, 4)                 \
  X(HttpHeaderTrailer, HTTP_HEADER_ID, 5)                \
  X(HttpHeaderTransferEncoding, HTTP_HEADER_ID, 6)       \
  X(HttpHeaderUpgrade, HTTP_HEADER_ID, 7)                \
  X(HttpHeaderVia, HTTP_HEADER_ID, 8)                    \
  X(HttpHeaderWarning, HTTP_HEADER_ID, 9)                \
  X(HttpHeaderAllow, HTTP_HEADER_ID, 10)                 \
  X(HttpHeaderContentLength, HTTP_HEADER_ID, 11)         \
  X(HttpHeaderContentType, HTTP_HEADER_ID, 12)           \
  X(HttpHeaderContentEncoding, HTTP_HEADER_ID, 13)       \
  X(HttpHeaderContentLanguage, HTTP_HEADER_ID, 14)       \
  X(HttpHeaderContentLocation, HTTP_HEADER_ID, 15)       \
  X(HttpHeaderContentMd5, HTTP_HEADER_ID, 16)            \
  X(HttpHeaderContentRange, HTTP_HEADER_ID, 17)          \
  X(HttpHeaderExpires, HTTP_HEADER_ID, 18)               \
  X(HttpHeaderLastModified, HTTP_HEADER_ID, 19)          \
  X(HttpHeaderAccept, HTTP_HEADER_ID, 20)                \
  X(HttpHeaderAcceptCharset, HTTP_HEADER_ID, 21)         \
  X(HttpHeaderAcceptEncoding, HTTP_HEADER_ID, 22)        \
  X(HttpHeaderAcceptLanguage, HTTP_HEADER_ID, 23)        \
  X(HttpHeaderAuthorization, HTTP_HEADER_ID, 24)         \
  X(HttpHeaderCookie, HTTP_HEADER_ID, 25)                \
  X(HttpHeaderExpect, HTTP_HEADER_ID, 26)                \
  X(HttpHeaderFrom, HTTP_HEADER_ID, 27)                  \
  X(HttpHeaderHost, HTTP_HEADER_ID, 28)                  \
  X(HttpHeaderIfMatch, HTTP_HEADER_ID, 29)               \
  X(HttpHeaderIfModifiedSince, HTTP_HEADER_ID, 30)       \
  X(HttpHeaderIfNoneMatch, HTTP_HEADER_ID, 31)           \
  X(HttpHeaderIfRange, HTTP_HEADER_ID, 32)               \
  X(HttpHeaderIfUnmodifiedSince, HTTP_HEADER_ID, 33)     \
  X(HttpHeaderMaxForwards, HTTP_HEADER_ID, 34)           \
  X(HttpHeaderProxyAuthorization, HTTP_HEADER_ID, 35)    \
  X(HttpHeaderReferer, HTTP_HEADER_ID, 36)               \
  X(HttpHeaderRange, HTTP_HEADER_ID, 37)                 \
  X(HttpHeaderTe, HTTP_HEADER_ID, 38)                    \
  X(HttpHeaderTranslate, HTTP_HEADER_ID, 39)             \
  X(HttpHeaderUserAgent, HTTP_HEADER_ID, 40)             \
  X(HttpHeaderRequestMaximum, HTTP_HEADER_ID, 41)        \
  X(HttpHeaderAcceptRanges, HTTP_HEADER_ID, 20)          \
  X(HttpHeaderAge, HTTP_HEADER_ID, 21)                   \
  X(HttpHeaderEtag, HTTP_HEADER_ID, 22)                  \
  X(HttpHeaderLocation, HTTP_HEADER_ID, 23)              \
  X(HttpHeaderProxyAuthenticate, HTTP_HEADER_ID, 24)     \
  X(HttpHeaderRetryAfter, HTTP_HEADER_ID, 25)            \
  X(HttpHeaderServer, HTTP_HEADER_ID, 26)                \
  X(HttpHeaderSetCookie, HTTP_HEADER_ID, 27)             \
  X(HttpHeaderVary, HTTP_HEADER_ID, 28)                  \
  X(HttpHeaderWwwAuthenticate, HTTP_HEADER_ID, 29)       \
  X(HttpHeaderResponseMaximum, HTTP_HEADER_ID, 30)       \
  X(HttpHeaderMaximum, HTTP_HEADER_ID, 41)

// The value tells which member of an HTTP_DATA_CHUNK's union is in use, so it must be set together
// with that member: a chunk marked 1 is read as a file handle with a byte range, not as a buffer
// pointer. Zero is the memory form, so a zero-filled chunk already counts as one. Unlike the verb,
// header and cache policy lists, this one has no Maximum row to check a range against. When adding
// a row, keep the backslash on each line but the last, and put no // comment inside: the lines are
// joined first, so it would swallow the rows after it.
#define KORDA_WIN32_HTTP_DATA_CHUNK_TYPES(X)             \
  X(HttpDataChunkFromMemory, HTTP_DATA_CHUNK_TYPE, 0)    \
  X(HttpDataChunkFromFileHandle, HTTP_DATA_CHUNK_TYPE, 1) \
  X(HttpDataChunkFromFragmentCache, HTTP_DATA_CHUNK_TYPE, 2)

// The policies proper are 0 to 2. HttpCachePolicyMaximum is one past the last of them, a bound for
// checks such as policy < HttpCachePolicyMaximum, and not a policy to send. Zero means no caching,
// so a zero-filled HTTP_CACHE_POLICY asks for none; the structure's seconds count has a meaning
// only with HttpCachePolicyTimeToLive. The list is also part of KORDA_WIN32_CONSTANTS, so a row
// added here reaches the compile check with no other edit, and its value has to be the one in the
// Windows header, not just the next free number.
#define KORDA_WIN32_HTTP_CACHE_POLICY_TYPES(X)                   \
  X(HttpCachePolicyNocache, HTTP_CACHE_POLICY_TYPE, 0)           \
  X(HttpCachePolicyUserInvalidates, HTTP_CACHE_POLICY_TYPE, 1)   \
  X(HttpCachePolicyTimeToLive, HTTP_CACHE_POLICY_TYPE, 2)        \
  X(HttpCachePolicyMaximum, HTTP_CACHE_POLICY_TYPE, 3)

// Message queues: property ids, access and share modes, actions, delivery,
// the variant types of properties, and the HRESULTs the calls give.
#define KORDA_WIN32_MQ_CONSTANTS(X)                                   \
  X(PROPID_Q_PATHNAME, QUEUEPROPID, 103)                              \
  X(PROPID_Q_LABEL, QUEUEPROPID, 108)                                 \
  X(PROPID_M_DELIVERY, MSGPROPID, 5)                                  \
  X(PROPID_M_APPSPECIFIC, MSGPROPID, 8)                               \
  X(PROPID_M_BODY, MSGPROPID, 9)                                      \
  X(PROPID_M_BODY_SIZE, MSGPROPID, 10)                                \
  X(PROPID_M_LABEL, MSGPROPID, 11)                                    \
  X(PROPID_M_LABEL_LEN, MSGPROPID, 12)                                \
  X(MQ_RECEIVE_ACCESS, DWORD, 0x00000001)                             \
  X(MQ_SEND_ACCESS, DWORD, 0x00000002)                                \
  X(MQ_PEEK_ACCESS, DWORD, 0x00000020)                                \
  X(MQ_DENY_NONE, DWORD, 0x00000000)                                  \
  X(MQ_ACTION_RECEIVE, DWORD, 0x00000000)                             \
  X(MQ_ACTION_PEEK_CURRENT, DWORD, 0x80000000)                        \
  X(MQMSG_DELIVERY_EXPRESS, UCHAR, 0)                                 \
  X(MQMSG_DELIVERY_RECOVERABLE, UCHAR, 1)                             \
  X(VT_EMPTY, VARTYPE, 0)                                             \
  X(VT_NULL, VARTYPE, 1)                                              \
  X(VT_UI1, VARTYPE, 17)                                              \
  X(VT_UI4, VARTYPE, 19)                                              \
  X(VT_LPWSTR, VARTYPE, 31)                                           \
  X(VT_VECTOR, VARTYPE, 0x1000)                                       \
  X(MQ_OK, HRESULT, 0)                                                \
  X(MQ_INFORMATION_PROPERTY, HRESULT, 0x400E0001)                     \
  X(MQ_INFORMATION_PROPERTY_IGNORED, HRESULT, 0x400E0003)             \
  X(MQ_INFORMATION_FORMATNAME_BUFFER_TOO_SMALL, HRESULT, 0x400E0009)  \
  X(MQ_ERROR_PROPERTY, HRESULT, 0xC00E0002)                           \
  X(MQ_ERROR_QUEUE_NOT_FOUND, HRESULT, 0xC00E0003)                    \
  X(MQ_ERROR_QUEUE_EXISTS, HRESULT, 0xC00E0005)                       \
  X(MQ_ERROR_INVALID_PARAMETER, HRESULT, 0xC00E0006)                  \
  X(MQ_ERROR_INVALID_HANDLE, HRESULT, 0xC00E0007)                     \
  X(MQ_ERROR_ILLEGAL_QUEUE_PATHNAME, HRESULT, 0xC00E0014)             \
  X(MQ_ERROR_BUFFER_OVERFLOW, HRESULT, 0xC00E001A)                    \
  X(MQ_ERROR_IO_TIMEOUT, HRESULT, 0xC00E001B)                         \
  X(MQ_ERROR_MESSAGE_ALREADY_RECEIVED, HRESULT, 0xC00E001D)           \
  X(MQ_ERROR_ILLEGAL_FORMATNAME, HRESULT, 0xC00E001E)                 \
  X(MQ_ERROR_FORMATNAME_BUFFER_TOO_SMALL, HRESULT, 0xC00E001F)        \
  X(MQ_ERROR_ACCESS_DENIED, HRESULT, 0xC00E0025)                      \
  X(MQ_ERROR_INSUFFICIENT_RESOURCES, HRESULT, 0xC00E0027)             \
  X(MQ_ERROR_MESSAGE_STORAGE_FAILED, HRESULT, 0xC00E002A)             \
  X(MQ_ERROR_QUEUE_DELETED, HRESULT, 0xC00E005A)                      \
  X(MQ_ERROR_LABEL_BUFFER_TOO_SMALL, HRESULT, 0xC00E005E)             \
  X(MQ_ERROR_LABEL_TOO_LONG, HRESULT, 0xC00E005D)                     \
  X(MQ_NO_TRANSACTION, ITransaction*, 0)

// WinINet: access types, ports, services, flags, options, transfer types, queries, statuses.
#define KORDA_WIN32_WININET_CONSTANTS(X)                      \
  X(INTERNET_OPEN_TYPE_PRECONFIG, DWORD, 0)                   \
  X(INTERNET_OPEN_TYPE_DIRECT, DWORD, 1)                      \
  X(INTERNET_OPEN_TYPE_PRECONFIG_WITH_NO_AUTOPROXY, DWORD, 4) \
  X(INTERNET_INVALID_PORT_NUMBER, DWORD, 0)                   \
  X(INTERNET_DEFAULT_FTP_PORT, DWORD, 21)                     \
  X(INTERNET_DEFAULT_HTTP_PORT, DWORD, 80)                    \
  X(INTERNET_DEFAULT_HTTPS_PORT, DWORD, 443)                  \
  X(INTERNET_SERVICE_FTP, DWORD, 1)                           \
  X(INTERNET_SERVICE_HTTP, DWORD, 3)                          \
  X(INTERNET_FLAG_RELOAD, DWORD, 0x80000000)                  \
  X(INTERNET_FLAG_PASSIVE, DWORD, 0x08000000)                 \
  X(INTERNET_FLAG_NO_CACHE_WRITE, DWORD, 0x04000000)          \
  X(INTERNET_FLAG_SECURE, DWORD, 0x00800000)                  \
  X(INTERNET_FLAG_KEEP_CONNECTION, DWORD, 0x00400000)         \
  X(INTERNET_FLAG_NO_AUTO_REDIRECT, DWORD, 0x00200000)        \
  X(INTERNET_FLAG_PRAGMA_NOCACHE, DWORD, 0x00000100)          \
  X(INTERNET_OPTION_CONNECT_TIMEOUT, DWORD, 2)                \
  X(INTERNET_OPTION_SEND_TIMEOUT, DWORD, 5)                   \
  X(INTERNET_OPTION_RECEIVE_TIMEOUT, DWORD, 6)                \
  X(FTP_TRANSFER_TYPE_UNKNOWN, DWORD, 0x00000000)             \
  X(FTP_TRANSFER_TYPE_ASCII, DWORD, 0x00000001)               \
  X(FTP_TRANSFER_TYPE_BINARY, DWORD, 0x00000002)              \
  X(HTTP_QUERY_CONTENT_TYPE, DWORD, 1)                        \
  X(HTTP_QUERY_CONTENT_LENGTH, DWORD, 5)                      \
  X(HTTP_QUERY_STATUS_CODE, DWORD, 19)                        \
  X(HTTP_QUERY_WWW_AUTHENTICATE, DWORD, 40)                   \
  X(HTTP_QUERY_PROXY_AUTHENTICATE, DWORD, 41)                 \
  X(HTTP_QUERY_REQUEST_METHOD, DWORD, 45)                     \
  X(HTTP_QUERY_FLAG_REQUEST_HEADERS, DWORD, 0x80000000)       \
  X(HTTP_QUERY_FLAG_NUMBER, DWORD, 0x20000000)                \
  X(HTTP_STATUS_OK, DWORD, 200)                               \
  X(HTTP_STATUS_DENIED, DWORD, 401)                           \
  X(HTTP_STATUS_PROXY_AUTH_REQ, DWORD, 407)

// WinINet's error codes (errors.h).
#define KORDA_WIN32_WININET_ERRORS(X)                    \
  X(ERROR_INTERNET_TIMEOUT, DWORD, 12002)                \
  X(ERROR_INTERNET_EXTENDED_ERROR, DWORD, 12003)         \
  X(ERROR_INTERNET_INTERNAL_ERROR, DWORD, 12004)         \
  X(ERROR_INTERNET_INVALID_URL, DWORD, 12005)            \
  X(ERROR_INTERNET_NAME_NOT_RESOLVED, DWORD, 12007)      \
  X(ERROR_INTERNET_INVALID_OPTION, DWORD, 12009)         \
  X(ERROR_INTERNET_BAD_OPTION_LENGTH, DWORD, 12010)      \
  X(ERROR_INTERNET_LOGIN_FAILURE, DWORD, 12015)          \
  X(ERROR_INTERNET_OPERATION_CANCELLED, DWORD, 12017)    \
  X(ERROR_INTERNET_INCORRECT_HANDLE_TYPE, DWORD, 12018)  \
  X(ERROR_INTERNET_INCORRECT_HANDLE_STATE, DWORD, 12019) \
  X(ERROR_INTERNET_CANNOT_CONNECT, DWORD, 12029)         \
  X(ERROR_INTERNET_CONNECTION_ABORTED, DWORD, 12030)     \
  X(ERROR_INTERNET_CONNECTION_RESET, DWORD, 12031)       \
  X(ERROR_INTERNET_SEC_CERT_DATE_INVALID, DWORD, 12037)  \
  X(ERROR_INTERNET_SEC_CERT_CN_INVALID, DWORD, 12038)    \
  X(ERROR_INTERNET_INVALID_CA, DWORD, 12045)             \
  X(ERROR_FTP_DROPPED, DWORD, 12111)                     \
  X(ERROR_HTTP_HEADER_NOT_FOUND, DWORD, 12150)           \
  X(ERROR_HTTP_INVALID_SERVER_RESPONSE, DWORD, 12152)    \
  X(ERROR_HTTP_INVALID_HEADER, DWORD, 12153)             \
  X(ERROR_HTTP_INVALID_QUERY_REQUEST, DWORD, 12154)      \
  X(ERROR_HTTP_REDIRECT_FAILED, DWORD, 12156)            \
  X(ERROR_INTERNET_SECURITY_CHANNEL_ERROR, DWORD, 12157)

// Every list, for the compile check. A new area's list joins here.
#define KORDA_WIN32_CONSTANTS(X)        \
  KORDA_WIN32_FILE_CONSTANTS(X)         \
  KORDA_WIN32_TIME_ZONE_CONSTANTS(X)    \
  KORDA_WIN32_HTTP_SERVER_CONSTANTS(X)  \
  KORDA_WIN32_HTTP_VERBS(X)             \
  KORDA_WIN32_HTTP_HEADER_IDS(X)        \
  KORDA_WIN32_HTTP_DATA_CHUNK_TYPES(X)  \
  KORDA_WIN32_HTTP_CACHE_POLICY_TYPES(X) \
  KORDA_WIN32_MQ_CONSTANTS(X)           \
  KORDA_WIN32_WININET_CONSTANTS(X)      \
  KORDA_WIN32_WININET_ERRORS(X)
