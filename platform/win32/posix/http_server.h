// The HTTP Server API (version 1.0 calls, synchronous only) over an HTTP/1.1
// listener inside the layer. HttpAddUrl registers a URL prefix
// "http://HOST:PORT/PATH/" (HOST is "+", "*" or a host name) and the layer
// listens on PORT; complete request heads wait on the request queue in
// arrival order, and the program takes them one at a time. Bodies stay in
// the socket until the program reads them. See platform/win32/README.md for
// the routing rules, limits, time-outs and environment variables.
//
// Strings in an HTTP_REQUEST all lie inside the caller's buffer and end with
// a zero; wide lengths are in bytes (4 per WCHAR here).
#pragma once

#include "platform/win32/constants.h"
#include "platform/win32/posix/errors.h"
#include "platform/win32/posix/types.h"
#include "platform/win32/posix/winsock.h"

// The record that asynchronous calls take; the HTTP calls here are
// synchronous only and accept NULL.
typedef struct _OVERLAPPED OVERLAPPED, *LPOVERLAPPED;

typedef ULONGLONG HTTP_OPAQUE_ID, *PHTTP_OPAQUE_ID;
typedef HTTP_OPAQUE_ID HTTP_REQUEST_ID, *PHTTP_REQUEST_ID;
typedef HTTP_OPAQUE_ID HTTP_CONNECTION_ID, *PHTTP_CONNECTION_ID;
typedef HTTP_OPAQUE_ID HTTP_RAW_CONNECTION_ID, *PHTTP_RAW_CONNECTION_ID;
typedef ULONGLONG HTTP_URL_CONTEXT;

KORDA_WIN32_HTTP_SERVER_CONSTANTS(KORDA_WIN32_DECLARE_CONSTANT)
#define HTTP_SET_NULL_ID(pid) (*(pid) = HTTP_NULL_ID)
#define HTTP_IS_NULL_ID(pid) (HTTP_NULL_ID == *(pid))

typedef struct _HTTPAPI_VERSION {
  USHORT HttpApiMajorVersion;
  USHORT HttpApiMinorVersion;
} HTTPAPI_VERSION, *PHTTPAPI_VERSION;

inline constexpr HTTPAPI_VERSION HTTPAPI_VERSION_1 = {1, 0};

typedef struct _HTTP_VERSION {
  USHORT MajorVersion;
  USHORT MinorVersion;
} HTTP_VERSION, *PHTTP_VERSION;

typedef enum _HTTP_VERB { KORDA_WIN32_HTTP_VERBS(KORDA_WIN32_ENUMERATOR) } HTTP_VERB, *PHTTP_VERB;

typedef enum _HTTP_HEADER_ID {
  KORDA_WIN32_HTTP_HEADER_IDS(KORDA_WIN32_ENUMERATOR)
} HTTP_HEADER_ID, *PHTTP_HEADER_ID;

typedef enum _HTTP_DATA_CHUNK_TYPE {
  KORDA_WIN32_HTTP_DATA_CHUNK_TYPES(KORDA_WIN32_ENUMERATOR)
} HTTP_DATA_CHUNK_TYPE, *PHTTP_DATA_CHUNK_TYPE;

typedef enum _HTTP_CACHE_POLICY_TYPE {
  KORDA_WIN32_HTTP_CACHE_POLICY_TYPES(KORDA_WIN32_ENUMERATOR)
} HTTP_CACHE_POLICY_TYPE, *PHTTP_CACHE_POLICY_TYPE;

typedef struct _HTTP_CACHE_POLICY {
  HTTP_CACHE_POLICY_TYPE Policy;
  ULONG SecondsToLive;
} HTTP_CACHE_POLICY, *PHTTP_CACHE_POLICY;

// Only memory chunks are sent; the other kinds are refused.
typedef struct _HTTP_DATA_CHUNK {
  HTTP_DATA_CHUNK_TYPE DataChunkType;
  union {
    struct {
      PVOID pBuffer;
      ULONG BufferLength;
    } FromMemory;
    struct {
      ULONGLONG StartingOffset;
      ULONGLONG Length;
      HANDLE FileHandle;
    } FromFileHandle;
    struct {
      USHORT FragmentNameLength;
      PCWSTR pFragmentName;
    } FromFragmentCache;
  };
} HTTP_DATA_CHUNK, *PHTTP_DATA_CHUNK;

typedef struct _HTTP_KNOWN_HEADER {
  USHORT RawValueLength;  // bytes, without the terminating zero
  PCSTR pRawValue;
} HTTP_KNOWN_HEADER, *PHTTP_KNOWN_HEADER;

typedef struct _HTTP_UNKNOWN_HEADER {
  USHORT NameLength;
  USHORT RawValueLength;
  PCSTR pName;
  PCSTR pRawValue;
} HTTP_UNKNOWN_HEADER, *PHTTP_UNKNOWN_HEADER;

typedef struct _HTTP_REQUEST_HEADERS {
  USHORT UnknownHeaderCount;
  PHTTP_UNKNOWN_HEADER pUnknownHeaders;
  USHORT TrailerCount;
  PHTTP_UNKNOWN_HEADER pTrailers;
  HTTP_KNOWN_HEADER KnownHeaders[HttpHeaderRequestMaximum];
} HTTP_REQUEST_HEADERS, *PHTTP_REQUEST_HEADERS;

typedef struct _HTTP_RESPONSE_HEADERS {
  USHORT UnknownHeaderCount;
  PHTTP_UNKNOWN_HEADER pUnknownHeaders;
  USHORT TrailerCount;
  PHTTP_UNKNOWN_HEADER pTrailers;
  HTTP_KNOWN_HEADER KnownHeaders[HttpHeaderResponseMaximum];
} HTTP_RESPONSE_HEADERS, *PHTTP_RESPONSE_HEADERS;

// The cooked URL "http://host:port/path?query". pHost, pAbsPath and
// pQueryString point into pFullUrl's text; the lengths are in bytes.
typedef struct _HTTP_COOKED_URL {
  USHORT FullUrlLength;
  USHORT HostLength;     // "host:port"
  USHORT AbsPathLength;  // "/path"
  USHORT QueryStringLength;  // "?query", 0 when there is none
  PCWSTR pFullUrl;
  PCWSTR pHost;
  PCWSTR pAbsPath;
  PCWSTR pQueryString;  // NULL when there is no query
} HTTP_COOKED_URL, *PHTTP_COOKED_URL;

typedef struct _HTTP_TRANSPORT_ADDRESS {
  PSOCKADDR pRemoteAddress;  // a SOCKADDR_IN
  PSOCKADDR pLocalAddress;
} HTTP_TRANSPORT_ADDRESS, *PHTTP_TRANSPORT_ADDRESS;

typedef struct _HTTP_SSL_INFO HTTP_SSL_INFO, *PHTTP_SSL_INFO;  // never given: no TLS
typedef struct _HTTP_LOG_DATA HTTP_LOG_DATA, *PHTTP_LOG_DATA;  // not used: pass NULL

typedef struct _HTTP_REQUEST_V1 {
  ULONG Flags;  // HTTP_REQUEST_FLAG_MORE_ENTITY_BODY_EXISTS when a body follows
  HTTP_CONNECTION_ID ConnectionId;
  HTTP_REQUEST_ID RequestId;
  HTTP_URL_CONTEXT UrlContext;
  HTTP_VERSION Version;
  HTTP_VERB Verb;
  USHORT UnknownVerbLength;
  USHORT RawUrlLength;
  PCSTR pUnknownVerb;
  PCSTR pRawUrl;
  HTTP_COOKED_URL CookedUrl;
  HTTP_TRANSPORT_ADDRESS Address;
  HTTP_REQUEST_HEADERS Headers;
  ULONGLONG BytesReceived;
  USHORT EntityChunkCount;
  PHTTP_DATA_CHUNK pEntityChunks;
  HTTP_RAW_CONNECTION_ID RawConnectionId;
  PHTTP_SSL_INFO pSslInfo;
} HTTP_REQUEST_V1, *PHTTP_REQUEST_V1;

typedef HTTP_REQUEST_V1 HTTP_REQUEST, *PHTTP_REQUEST;

typedef struct _HTTP_RESPONSE_V1 {
  ULONG Flags;
  HTTP_VERSION Version;  // the layer always answers HTTP/1.1
  USHORT StatusCode;
  USHORT ReasonLength;
  PCSTR pReason;
  HTTP_RESPONSE_HEADERS Headers;
  USHORT EntityChunkCount;
  PHTTP_DATA_CHUNK pEntityChunks;
} HTTP_RESPONSE_V1, *PHTTP_RESPONSE_V1;

typedef HTTP_RESPONSE_V1 HTTP_RESPONSE, *PHTTP_RESPONSE;

// Every call returns its Windows error code (and sets the last error to it).
ULONG WINAPI HttpInitialize(HTTPAPI_VERSION version, ULONG flags, PVOID reserved);
ULONG WINAPI HttpTerminate(ULONG flags, PVOID reserved);
// The request queue is a handle of the layer's table; CloseHandle closes it,
// which removes its prefixes, closes the connections of its waiting
// requests and ends a blocked HttpReceiveHttpRequest with
// ERROR_OPERATION_ABORTED.
ULONG WINAPI HttpCreateHttpHandle(PHANDLE request_queue, ULONG reserved);
// ERROR_ALREADY_EXISTS for a prefix this process has registered,
// ERROR_INVALID_PARAMETER for a malformed or "https://" prefix,
// ERROR_SHARING_VIOLATION when another socket holds the port,
// ERROR_ACCESS_DENIED when the system refuses it.
ULONG WINAPI HttpAddUrl(HANDLE request_queue, PCWSTR url_prefix, PVOID reserved);
ULONG WINAPI HttpRemoveUrl(HANDLE request_queue, PCWSTR url_prefix);
// Waits for the next request (request_id HTTP_NULL_ID) or fetches again the
// one that did not fit (its id). ERROR_MORE_DATA: *bytes_received holds the
// size needed and the buffer's RequestId the id to ask for.
// ERROR_CONNECTION_INVALID: that request's client has gone.
ULONG WINAPI HttpReceiveHttpRequest(HANDLE request_queue, HTTP_REQUEST_ID request_id, ULONG flags,
                                    PHTTP_REQUEST request_buffer, ULONG request_buffer_length,
                                    PULONG bytes_received, LPOVERLAPPED overlapped);
// Reads the next piece of the body from the client (sending "100 Continue"
// first when the client asked for it); ERROR_HANDLE_EOF with 0 bytes after
// the last piece; ERROR_CONNECTION_INVALID when the client went away or the
// body broke off.
ULONG WINAPI HttpReceiveRequestEntityBody(HANDLE request_queue, HTTP_REQUEST_ID request_id, ULONG flags,
                                          PVOID buffer, ULONG buffer_length, PULONG bytes_received,
                                          LPOVERLAPPED overlapped);
// Sends the whole response: the status line with the program's reason, its
// headers and a Content-Length the layer computes.
ULONG WINAPI HttpSendHttpResponse(HANDLE request_queue, HTTP_REQUEST_ID request_id, ULONG flags,
                                  PHTTP_RESPONSE response, PHTTP_CACHE_POLICY cache_policy, PULONG bytes_sent,
                                  PVOID reserved1, ULONG reserved2, LPOVERLAPPED overlapped,
                                  PHTTP_LOG_DATA log_data);
