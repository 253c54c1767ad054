// Telvar's HTTP server: the URLs of .\Connections.ini, GET and POST, the
// URL's authentication, PutCoord envelopes put on the request queue for the
// EGTS sender, answered with the PutCoordResponse or an HTTP error. One
// thread, one request at a time.
#pragma once

#include <string>
#include <vector>

#include "platform/win32/win32.h"
#include "services/putcoord/http_connection.h"

// Bodies up to this size are taken; a longer one is answered 400.
constexpr size_t kRequestBodyLimit = 64 * 1024;
// The default opaque value of the Digest challenge.
extern const char kDefaultOpaque[];

// One listener run: the API, the connection list, the URLs, then requests
// until the stop flag is seen or the API fails; everything released again.
// The last registration's result, the initialisation error, or -5 without
// a connection or after an unexpected failure.
ULONG mssetup();
// Serves requests until the stop flag is seen or the API fails; the last
// API result (8 when the request buffer cannot grow, -4 after an
// unexpected failure).
ULONG receive(HANDLE request_queue);

// Reads the body and answers it (400, or 200 with the reply). The last API
// result.
ULONG HandleRequest(HANDLE request_queue, PHTTP_REQUEST request, HTTPCONNECTION* connection,
                    const char* incoming_log, const char* url_log);
// The body's pieces, joined: a PutCoord envelope with an ObjectID is put on
// the request queue (label: the Prefix when ChangePrefix is set) and gets
// its reply in *reply (released with free()); 1 then, else 0. Writes the
// connection's request-log entry when its Debug is above 1.
int ProcessRequest(const std::vector<std::string>* chunks, HTTPCONNECTION* connection, const char* incoming_log,
                   const char* url_log, char** reply);

// A response with content type "text/html" and the body as one chunk when
// given.
ULONG SendHttpResponse(HANDLE request_queue, PHTTP_REQUEST request, USHORT status, const char* reason,
                       const char* body);
// 401 "Authentication Required", with the Basic or Digest challenge for
// AuthType 1 or 2; stale: the Digest challenge says stale=true.
ULONG SendHttpResponseAuthRequired(HANDLE request_queue, PHTTP_REQUEST request, DWORD auth_type,
                                   const HTTPCONNECTION* connection, bool stale = false);
// The WWW-Authenticate value of a connection's AuthType ("" for 0); stale
// adds ",stale=true" to the Digest one.
std::string AuthChallenge(DWORD auth_type, const HTTPCONNECTION* connection, bool stale = false);

// Worker slot 0: a listener run, then 500 ms, until StopFlag is set.
DWORD WINAPI HttpServerThread(LPVOID);
