// A small server on the HTTP Server API, written as the Windows programs
// write it (no #ifdef for the platform): it registers the URL prefixes of
// its command line, receives requests into a 2520-byte buffer that grows
// on ERROR_MORE_DATA, reads bodies in pieces of 8192 bytes until
// ERROR_HANDLE_EOF and answers each request with a report of what it got.
//
//   win32_http_test_server [--buffer BYTES] PREFIX...
//
// Prints "READY" once every prefix is registered, and one line per API
// failure. A request whose query holds "noread" is answered without reading
// its body, one that holds "challenge" gets a 401 with a Basic challenge.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#include <string>

#include "platform/win32/win32.h"

namespace {

// Turns each request into a plain-text report, one at a time on a single thread. wmain sets up the
// queue and hands it to Serve, whose loop owns the request buffer and passes a complete record to
// Handle, which reads the body, formats the fields and replies through Answer. The record's
// pointers lead into that buffer, so they hold only until the next receive clears or replaces it.
// RecordInside feeds one line of the report, telling the client whether those pointers stay within
// the bytes received.
std::string Utf8(const wchar_t* text, size_t chars) {
  if (text == NULL || chars == 0) return std::string();
  // With an output size of zero the call only measures. As the length is given explicitly no
  // terminator is counted, so one wide character that needs two UTF-8 bytes gives a string of size
  // 2.
  int length = WideCharToMultiByte(CP_UTF8, 0, text, (int)chars, NULL, 0, NULL, NULL);
  std::string out((size_t)length, '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, (int)chars, &out[0], length, NULL, NULL);
  return out;
}

// A null pointer, as an absent header has, gives an empty string, so its report line is still
// written with nothing after the label.
std::string Text(const char* text, size_t length) { return text == NULL ? std::string() : std::string(text, length); }

// Every pointer of the record lies in the buffer, and its string ends with a zero.
bool Inside(const void* buffer, ULONG size, const void* text, size_t bytes, size_t unit) {
  // An absent field is null and counts as inside.
  if (text == NULL) return true;
  const char* start = (const char*)buffer;
  const char* at = (const char*)text;
  // The terminator has to fit too: 10 bytes of text at offset 90 of a 100-byte record fail with a
  // unit of 1, since 90 + 10 + 1 is 101.
  if (at < start || at + bytes + unit > start + size) return false;
  for (size_t i = 0; i < unit; ++i) {
    if (at[bytes + i] != 0) return false;
  }
  return true;
}

bool AddressInside(const void* buffer, ULONG size, const void* address) {
  const char* start = (const char*)buffer;
  const char* at = (const char*)address;
  return address == NULL || (at >= start && at + sizeof(SOCKADDR_IN) <= start + size);
}

bool RecordInside(const HTTP_REQUEST* r, ULONG size) {
  const HTTP_COOKED_URL& u = r->CookedUrl;
  // URL lengths are in bytes, hence the division before adding to a WCHAR pointer. The host is a
  // stretch in the middle of the full URL with no zero of its own, so only its start is checked
  // against the URL's range.
  bool ok = Inside(r, size, u.pFullUrl, u.FullUrlLength, sizeof(WCHAR)) &&
            Inside(r, size, r->pRawUrl, r->RawUrlLength, 1) &&
            Inside(r, size, r->pUnknownVerb, r->UnknownVerbLength, 1) &&
            AddressInside(r, size, r->Address.pRemoteAddress) && AddressInside(r, size, r->Address.pLocalAddress) &&
            (u.pHost == NULL || (u.pHost >= u.pFullUrl && u.pHost < u.pFullUrl + u.FullUrlLength / sizeof(WCHAR)));
  for (int i = 0; i < HttpHeaderRequestMaximum; ++i) {
    const HTTP_KNOWN_HEADER& h = r->Headers.KnownHeaders[i];
    ok = ok && Inside(r, size, h.pRawValue, h.RawValueLength, 1);
  }
  for (USHORT i = 0; i < r->Headers.UnknownHeaderCount; ++i) {
    const HTTP_UNKNOWN_HEADER& h = r->Headers.pUnknownHeaders[i];
    ok = ok && Inside(r, size, h.pName, h.NameLength, 1) && Inside(r, size, h.pRawValue, h.RawValueLength, 1);
  }
  return ok;
}

// The response only borrows the reason, body and challenge. They must live until the send returns,
// which is enough because no OVERLAPPED is passed and the call is synchronous.
ULONG Answer(HANDLE queue, const HTTP_REQUEST* r, USHORT status, const char* reason, const std::string& body,
             const char* challenge) {
  HTTP_RESPONSE response;
  memset(&response, 0, sizeof(response));
  response.StatusCode = status;
  response.pReason = reason;
  response.ReasonLength = (USHORT)strlen(reason);
  response.Headers.KnownHeaders[HttpHeaderContentType].pRawValue = "text/plain";
  response.Headers.KnownHeaders[HttpHeaderContentType].RawValueLength = (USHORT)strlen("text/plain");
  if (challenge != NULL) {
    response.Headers.KnownHeaders[HttpHeaderWwwAuthenticate].pRawValue = challenge;
    response.Headers.KnownHeaders[HttpHeaderWwwAuthenticate].RawValueLength = (USHORT)strlen(challenge);
  }
  HTTP_DATA_CHUNK chunk;
  // An empty body attaches no chunk: the count stays zero from the memset and the unset chunk is
  // never looked at.
  if (!body.empty()) {
    chunk.DataChunkType = HttpDataChunkFromMemory;
    chunk.FromMemory.pBuffer = (PVOID)body.data();
    chunk.FromMemory.BufferLength = (ULONG)body.size();
    response.EntityChunkCount = 1;
    response.pEntityChunks = &chunk;
  }
  ULONG sent = 0;
  ULONG result = HttpSendHttpResponse(queue, r->RequestId, 0, &response, NULL, &sent, NULL, 0, NULL, NULL);
  if (result != NO_ERROR) printf("HttpSendHttpResponse failed with %lu \n", (unsigned long)result);
  return result;
}

void Handle(HANDLE queue, const HTTP_REQUEST* r, ULONG size) {
  std::string query = Utf8(r->CookedUrl.pQueryString, r->CookedUrl.QueryStringLength / sizeof(WCHAR));
  // Tested before the body is touched, so this wins over "noread" and leaves any body unread. It
  // is a plain substring search, not a parse of parameters.
  if (query.find("challenge") != std::string::npos) {
    Answer(queue, r, 401, "Authentication Required", "", "Basic realm=\"test\"");
    return;
  }
  std::string body;
  int pieces = 0;
  if ((r->Flags & HTTP_REQUEST_FLAG_MORE_ENTITY_BODY_EXISTS) && query.find("noread") == std::string::npos) {
    char piece[8192];
    for (;;) {
      ULONG got = 0;
      ULONG result = HttpReceiveRequestEntityBody(queue, r->RequestId, 0, piece, sizeof(piece), &got, NULL);
      // Bytes are taken before the result is judged, so data arriving together with an end or an
      // error still counts. A body of 20000 bytes needs at least three pieces, as two hold only
      // 16384.
      if (got > 0) {
        body.append(piece, got);
        ++pieces;
      }
      if (result == ERROR_HANDLE_EOF) break;
      if (result != NO_ERROR) {
        printf("HttpReceiveRequestEntityBody failed with %lu \n", (unsigned long)result);
        fflush(stdout);
        // The request gets no answer here; Serve simply goes on to the next one.
        return;
      }
    }
  }
  const HTTP_COOKED_URL& u = r->CookedUrl;
  std::string report;
  report += "verb=" + std::to_string((int)r->Verb) + "\n";
  report += "unknown-verb=" + Text(r->pUnknownVerb, r->UnknownVerbLength) + "\n";
  report += "url=" + Utf8(u.pFullUrl, u.FullUrlLength / sizeof(WCHAR)) + "\n";
  report += "host=" + Utf8(u.pHost, u.HostLength / sizeof(WCHAR)) + "\n";
  report += "path=" + Utf8(u.pAbsPath, u.AbsPathLength / sizeof(WCHAR)) + "\n";
  report += "query=" + query + "\n";
  report += "raw=" + Text(r->pRawUrl, r->RawUrlLength) + "\n";
  report += "version=" + std::to_string(r->Version.MajorVersion) + "." + std::to_string(r->Version.MinorVersion) + "\n";
  if (r->Address.pRemoteAddress != NULL) {
    const SOCKADDR_IN* remote = (const SOCKADDR_IN*)r->Address.pRemoteAddress;
    report += std::string("remote=") + inet_ntoa(remote->sin_addr) + ":" + std::to_string(ntohs(remote->sin_port)) + "\n";
  }
  const HTTP_KNOWN_HEADER& auth = r->Headers.KnownHeaders[HttpHeaderAuthorization];
  report += "authorization=" + Text(auth.pRawValue, auth.RawValueLength) + "\n";
  for (USHORT i = 0; i < r->Headers.UnknownHeaderCount; ++i) {
    const HTTP_UNKNOWN_HEADER& h = r->Headers.pUnknownHeaders[i];
    report += "header " + Text(h.pName, h.NameLength) + ": " + Text(h.pRawValue, h.RawValueLength) + "\n";
  }
  report += std::string("record=") + (RecordInside(r, size) ? "inside" : "outside") + "\n";
  // This is the flag as it came with the record, so it still reads 1 after the loop above has
  // taken the whole body.
  report += "more-body=" + std::to_string((r->Flags & HTTP_REQUEST_FLAG_MORE_ENTITY_BODY_EXISTS) ? 1 : 0) + "\n";
  report += "pieces=" + std::to_string(pieces) + "\n";
  report += "body-bytes=" + std::to_string(body.size()) + "\n";
  report += "body=" + body;
  Answer(queue, r, 200, "OK", report, NULL);
}

// Returns only when allocation or a receive fails for good, and the value becomes the exit code of
// the process.
int Serve(HANDLE queue, ULONG initial) {
  ULONG size = initial;
  PHTTP_REQUEST request = (PHTTP_REQUEST)malloc(size);
  if (request == NULL) return 8;
  HTTP_REQUEST_ID id;
  // A null id asks for the next new request; a set id asks for that one request again.
  HTTP_SET_NULL_ID(&id);
  for (;;) {
    memset(request, 0, size);
    ULONG bytes = 0;
    ULONG result = HttpReceiveHttpRequest(queue, id, 0, request, size, &bytes, NULL);
    if (result == NO_ERROR) {
      Handle(queue, request, bytes);
      HTTP_SET_NULL_ID(&id);
    } else if (result == ERROR_MORE_DATA) {
      printf("more data: %lu bytes\n", (unsigned long)bytes);
      // The id must be copied out before the buffer is freed. If a record needs 4000 bytes and the
      // buffer has 2520, bytes is 4000, and the next round fetches the same request into a buffer
      // of that size, which is then kept for later requests.
      id = request->RequestId;
      free(request);
      size = bytes;
      request = (PHTTP_REQUEST)malloc(size);
      if (request == NULL) return 8;
    } else if (result == ERROR_CONNECTION_INVALID && !HTTP_IS_NULL_ID(&id)) {
      printf("client gone: %lu\n", (unsigned long)result);
      HTTP_SET_NULL_ID(&id);
    } else {
      printf("HttpReceiveHttpRequest failed with %lu \n", (unsigned long)result);
      free(request);
      return (int)result;
    }
    fflush(stdout);
  }
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  ULONG initial = 2520;
  HTTPAPI_VERSION version = HTTPAPI_VERSION_1;
  ULONG result = HttpInitialize(version, HTTP_INITIALIZE_SERVER | HTTP_INITIALIZE_CONFIG, NULL);
  if (result != NO_ERROR) {
    printf("HttpInitialize failed with %lu \n", (unsigned long)result);
    return 1;
  }
  HANDLE queue = NULL;
  result = HttpCreateHttpHandle(&queue, 0);
  if (result != NO_ERROR) {
    printf("HttpCreateHttpHandle failed with %lu \n", (unsigned long)result);
    return 1;
  }
  int registered = 0;
  for (int i = 1; i < argc; ++i) {
    // As the last argument, with no value behind it, "--buffer" is taken for a URL prefix.
    if (wcscmp(argv[i], L"--buffer") == 0 && i + 1 < argc) {
      initial = (ULONG)wcstoul(argv[++i], NULL, 10);
      continue;
    }
    result = HttpAddUrl(queue, argv[i], NULL);
    if (result != NO_ERROR) {
      printf("HttpAddUrl [%ls] failed with %lu \n", argv[i], (unsigned long)result);
      continue;
    }
    printf("listening for requests on the following url%d: %ls\n", ++registered, argv[i]);
  }
  // Printed even when some prefixes failed. With none registered nothing is received and the exit
  // code is 2.
  printf("READY\n");
  fflush(stdout);
  int code = registered > 0 ? Serve(queue, initial) : 2;
  for (int i = 1; i < argc; ++i) HttpRemoveUrl(queue, argv[i]);
  CloseHandle(queue);
  HttpTerminate(HTTP_INITIALIZE_SERVER, NULL);
  return code;
}
