/*
 * Runs a server on the Windows HTTP Server API and turns accepted request bodies into messages for
 * the sender. HttpServerThread repeats mssetup, which opens the API, reads the connections,
 * registers their URLs and passes the HTTP queue handle to receive. There HandleOneRequest settles
 * verb, connection and authorisation, HandleRequest collects the body, and ProcessRequest checks,
 * queues and logs it. The steps share ConnectionList, which must be filled before registration and
 * may be freed only after the URLs are removed.
 */
#include "services/Telvar/http_intake.h"

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>

#include "frame/http_auth.h"
#include "frame/service_hooks.h"
#include "services/putcoord/digest_nonces.h"
#include "services/common/helpers.h"
#include "services/common/xml_text.h"
#include "services/putcoord/http_server_auth.h"
#include "services/putcoord/put_coord.h"
#include "services/putcoord/put_coord_reader.h"
#include "services/Telvar/queue_send.h"
#include "services/Telvar/request_logs.h"
#include "services/Telvar/service_run.h"
#include "services/Telvar/settings.h"
#include "services/Telvar/url_match.h"

const char kDefaultOpaque[] = "QuartzMeadow90817";

namespace {

// The ".\" prefix ties the profile calls to the working folder; a bare file name would be looked
// up in the Windows directory.
const char kConnectionsIni[] = ".\\Connections.ini";
// Only a starting size: receive allocates a larger buffer when the API reports that a request does
// not fit.
constexpr ULONG kRequestBufferStart = 2520;
constexpr ULONG kBodyReadSize = 8192;
constexpr int kLastRegisteredKey = 20;

// Texts the caller owns: the frame's and the shared pieces' allocations.
struct FreeDeleter {
  void operator()(char* text) const { std::free(text); }
};
// Kept apart from FreeDeleter because text from new[] must go back through delete[]; mixing the
// two pairs is undefined behaviour.
struct ArrayDeleter {
  void operator()(char* text) const { delete[] text; }
};
using MallocText = std::unique_ptr<char, FreeDeleter>;
using NewText = std::unique_ptr<char, ArrayDeleter>;

// The client went away: that request is lost, the others are served on.
bool ClientGone(ULONG result) { return result == ERROR_CONNECTION_INVALID; }

// HandleOneRequest asks this before it builds the log texts and ProcessRequest before it writes
// the entry, so both must use the same test.
bool NamesLogFile(const HTTPCONNECTION* connection) {
  return connection->Debug > 1 && connection->LogFile && connection->LogFile[0] != '\0';
}

// The AuthType values as written, in the list's order, for the line of a
// connection whose value the reader did not understand.
std::vector<std::string> AuthTypeTexts() {
  std::vector<std::string> texts;
  FILE* file = std::fopen(korda::NativePath(kConnectionsIni).c_str(), "rb");
  if (!file) return texts;
  char line[255];
  while (std::fgets(line, sizeof line, file)) {
    if (!std::strstr(line, "HTTP_CONNECTION")) continue;
    MallocText suffix(GetHeaderField(line, "HTTP_CONNECTION"));
    if (!suffix) continue;
    std::string section = std::string("HTTP_CONNECTION") + suffix.get();
    char value[255] = "";
    GetPrivateProfileStringA(section.c_str(), "AuthType", "", value, sizeof value, kConnectionsIni);
    // A section without AuthType still adds an empty text, so the later ones keep their positions,
    // which RegisterUrls uses as keys.
    texts.emplace_back(value);
  }
  std::fclose(file);
  return texts;
}

// The registration step of a run: every connection with a URL in key order,
// up to the first one registered whose key is above 20.
ULONG RegisterUrls(HANDLE request_queue, int* registered) {
  ULONG result = NO_ERROR;
  std::vector<std::string> auth_texts;
  bool auth_texts_read = false;
  for (int key = 0; key < ConnectionList->GetCount(); ++key) {
    HTTPCONNECTION* connection = GetConnection(key);
    if (!connection || !connection->URL || connection->URL[0] == L'\0') continue;
    if (!connection->AuthTypeKnown) {
      // The file is read at the first connection that needs it and at most once per registration,
      // however many are skipped.
      if (!auth_texts_read) auth_texts = AuthTypeTexts();
      auth_texts_read = true;
      // The list can be shorter than the key, for instance empty when the file could not be
      // opened; the line then shows empty brackets.
      const char* text = key < static_cast<int>(auth_texts.size()) ? auth_texts[key].c_str() : "";
      std::printf("HttpAddUrl [%ls] skipped: AuthType [%s]\n", connection->URL, text);
      continue;
    }
    result = HttpAddUrl(request_queue, connection->URL, nullptr);
    if (result == NO_ERROR) {
      ++*registered;
      std::printf("listening for requests on the following url%d: %ls\n", *registered, connection->URL);
      // Tested only after a success: key 20 lets the loop go on and key 21 ends it, but if key 21
      // is skipped or fails, key 22 is still tried.
      if (key > kLastRegisteredKey) break;
    } else if (result != ERROR_ALREADY_EXISTS) {
      std::printf("HttpAddUrl [%ls] failed with %lu \n", connection->URL, static_cast<unsigned long>(result));
    }
  }
  std::fflush(stdout);
  return result;
}

// Walks the whole list, including connections that were skipped or failed to register; the result
// of a removal is ignored, so those do no harm.
void RemoveUrls(HANDLE request_queue) {
  if (!ConnectionList) return;
  for (int key = 0; key < ConnectionList->GetCount(); ++key) {
    HTTPCONNECTION* connection = GetConnection(key);
    if (connection && connection->URL) HttpRemoveUrl(request_queue, connection->URL);
  }
}

// One received request: verb, connection, authorisation, then the body.
ULONG HandleOneRequest(HANDLE request_queue, PHTTP_REQUEST request) {
  if (request->Verb != HttpVerbGET && request->Verb != HttpVerbPOST)
    return SendHttpResponse(request_queue, request, 405, "Not Implemented", nullptr);
  if (!request->Address.pRemoteAddress) return NO_ERROR;
  int index = FindConnectionIndex(request->CookedUrl.pFullUrl, GetDebugLevel(), request->Address.pRemoteAddress);
  HTTPCONNECTION* connection = GetConnection(index);
  if (index < 0 || !connection)
    return SendHttpResponse(request_queue, request, 404, "Non valid listen address!", nullptr);

  // Both texts are handed on as raw pointers, so they have to live here until HandleRequest
  // returns. They stay null when the connection keeps no log.
  NewText incoming_log;
  NewText url_log;
  if (NamesLogFile(connection)) {
    incoming_log.reset(StampText("Incoming URL ..."));
    if (request->CookedUrl.pFullUrl) url_log.reset(WideToMbcs(request->CookedUrl.pFullUrl));
  }
  const HTTP_KNOWN_HEADER& authorization = request->Headers.KnownHeaders[HttpHeaderAuthorization];
  const char* header = authorization.RawValueLength > 0 ? authorization.pRawValue : nullptr;
  // Copies exactly RawUrlLength bytes, which gives CheckAuthorization a terminated string; without
  // a raw URL it gets an empty one.
  std::string target = request->pRawUrl ? std::string(request->pRawUrl, request->RawUrlLength) : std::string();
  int decision = CheckAuthorization(header, connection, request->Verb, target.c_str());
  if (decision == kAuthOpen || decision == kAuthAccepted)
    return HandleRequest(request_queue, request, connection, incoming_log.get(), url_log.get());
  // The result of this send is dropped on purpose of control flow: NO_ERROR goes back, so a 401
  // that could not be delivered does not end the loop in receive.
  SendHttpResponseAuthRequired(request_queue, request, connection->AuthType, connection, decision == kAuthStale);
  return NO_ERROR;
}

}  // namespace

// The response only points at reason and body, so both must stay valid until the send returns.
// Lengths come from strlen, so a body ends at its first NUL. A failed send is printed and
// returned, and receive decides whether serving goes on.
ULONG SendHttpResponse(HANDLE request_queue, PHTTP_REQUEST request, USHORT status, const char* reason,
                       const char* body) {
  HTTP_RESPONSE response = {};
  response.StatusCode = status;
  response.pReason = reason;
  response.ReasonLength = static_cast<USHORT>(std::strlen(reason));
  HTTP_KNOWN_HEADER& type = response.Headers.KnownHeaders[HttpHeaderContentType];
  type.pRawValue = "text/html";
  type.RawValueLength = static_cast<USHORT>(std::strlen(type.pRawValue));
  HTTP_DATA_CHUNK chunk = {};
  if (body) {
    chunk.DataChunkType = HttpDataChunkFromMemory;
    chunk.FromMemory.pBuffer = const_cast<char*>(body);
    chunk.FromMemory.BufferLength = static_cast<ULONG>(std::strlen(body));
    response.EntityChunkCount = 1;
    response.pEntityChunks = &chunk;
  }
  ULONG sent = 0;
  ULONG result = HttpSendHttpResponse(request_queue, request->RequestId, 0, &response, nullptr, &sent, nullptr, 0,
                                      nullptr, nullptr);
  if (result != NO_ERROR) std::printf("HttpSendHttpResponse failed with %lu \n", static_cast<unsigned long>(result));
  return result;
}

// Each Digest call issues a new nonce for the connection, so call it only when the challenge is
// really sent. Type 2 without a connection gives an empty text, and the 401 then carries no
// challenge header.
std::string AuthChallenge(DWORD auth_type, const HTTPCONNECTION* connection, bool stale) {
  if (auth_type == 1) return "Basic realm=\"test\"";
  if (auth_type != 2 || !connection) return "";
  char nonce[kDigestNonceLength + 1];
  IssueDigestNonce(connection, nonce);
  // A null or empty Opaque falls back to the default, while a missing Realm is sent as an empty
  // string.
  const char* opaque = connection->Opaque && connection->Opaque[0] ? connection->Opaque : kDefaultOpaque;
  const char* realm = connection->Realm ? connection->Realm : "";
  // The fixed text with its quotes takes 59 characters, so the extra 128 leave 69 for the nonce
  // and the terminating NUL. Lengthening the format string uses up this reserve.
  std::string challenge(std::strlen(realm) + std::strlen(opaque) + 128, '\0');
  int length = std::snprintf(&challenge[0], challenge.size(),
                             "Digest realm=\"%s\",qop=\"%s\",algorithm=%s,opaque=\"%s\",nonce=\"%s\"", realm, "auth",
                             "md5", opaque, nonce);
  // Cuts the unused NULs off the end, so that size() is the true header length and the stale
  // suffix follows the text directly.
  challenge.resize(length > 0 ? static_cast<size_t>(length) : 0);
  // RFC 7616 3.3: the answer was right, only its nonce is no longer known:
  // the client retries with the new one instead of asking its user again.
  if (stale && length > 0) challenge += ",stale=true";
  return challenge;
}

ULONG SendHttpResponseAuthRequired(HANDLE request_queue, PHTTP_REQUEST request, DWORD auth_type,
                                   const HTTPCONNECTION* connection, bool stale) {
  HTTP_RESPONSE response = {};
  response.StatusCode = 401;
  response.pReason = "Authentication Required";
  response.ReasonLength = static_cast<USHORT>(std::strlen(response.pReason));
  // The header stores a pointer into this string, so it must outlive the send below.
  std::string challenge = AuthChallenge(auth_type, connection, stale);
  if (!challenge.empty()) {
    HTTP_KNOWN_HEADER& header = response.Headers.KnownHeaders[HttpHeaderWwwAuthenticate];
    header.pRawValue = challenge.c_str();
    header.RawValueLength = static_cast<USHORT>(challenge.size());
  }
  ULONG sent = 0;
  ULONG result = HttpSendHttpResponse(request_queue, request->RequestId, 0, &response, nullptr, &sent, nullptr, 0,
                                      nullptr, nullptr);
  if (result != NO_ERROR)
    std::printf("SendHttpResponseAuthRequired failed with %lu", static_cast<unsigned long>(result));
  return result;
}

// Joins the pieces, lets ReadPutCoord check them, queues the text as received and only then builds
// the reply. Any step that fails leaves the answer unset, which gives 0 and a null *reply. A null
// chunks, connection or reply returns 0 at once and leaves *reply untouched.
int ProcessRequest(const std::vector<std::string>* chunks, HTTPCONNECTION* connection, const char* incoming_log,
                   const char* url_log, char** reply) {
  if (!chunks || !connection || !reply) return 0;
  std::string text;
  for (const std::string& chunk : *chunks) text += chunk;
  bool log = NamesLogFile(connection);
  MallocText answer;
  if (!text.empty()) {
    const char* label = connection->ChangePrefix && connection->Prefix[0] ? connection->Prefix : nullptr;
    char* object_id_out = nullptr;
    int16_t envelope = -1;
    PutCoordReading reading;  // the ObjectID as written
    int check = ReadPutCoord(text.c_str(), &object_id_out, &envelope, 0, 0, false, reading);
    // Takes ownership straight after the read, so the ObjectID is freed on every path below.
    MallocText object_id(object_id_out);
    // Without an ObjectID there is no reply: such a text is not queued, so
    // the client's retry of the 400 makes no duplicate.
    if (check == 0 && !object_id) check = -1;
    if (check == 0) {
      HRESULT sent = SendQueueMessage(RequestQueueHandle, text.data(), text.size(), label, nullptr);
      if (connection->Debug > 2) {
        if (FAILED(sent))
          std::printf("ErrorCode=%.8X [%s]\r\n", static_cast<unsigned>(sent), object_id.get());
        else
          std::printf("Response = [%s]\r\n", object_id.get());
      }
      // A message the queue refused must not be confirmed: without a reply the client gets 400 and
      // can send it again.
      if (FAILED(sent)) check = -1;
    }
    // The reply is declared windows-1251 and echoes the ObjectID's bytes: one
    // that the code page lacks (0x98) would have it refused whole.
    if (check == 0) answer.reset(BuildPutCoordResponse(envelope, XmlAnsiText(object_id.get()).c_str(), check));
  }
  int result = answer ? 1 : 0;
  // Refused and empty bodies are logged too, with the 400 text and an empty answer.
  if (log) {
    NewText response(ResponseText(result ? 200 : 400));
    NewText stamped(StampText(response ? response.get() : ""));
    std::string entry =
        RequestLogEntry(incoming_log, url_log, text.empty() ? nullptr : text.c_str(), stamped.get(),
                        answer ? answer.get() : "");
    SaveRequest(connection->LogFile, entry.c_str(), connection->TruncateLogSizeKB);
  }
  *reply = answer.release();
  return result;
}

ULONG HandleRequest(HANDLE request_queue, PHTTP_REQUEST request, HTTPCONNECTION* connection,
                    const char* incoming_log, const char* url_log) {
  // The non-throwing form turns lack of memory into result 8, which ends the loop in receive;
  // mssetup then releases everything and HttpServerThread begins a new run.
  std::unique_ptr<char[]> buffer(new (std::nothrow) char[kBodyReadSize]);
  if (!buffer) {
    std::printf("Insufficient resources \n");
    return 8;
  }
  // Without this flag no body is waiting, so the request, a plain GET included, is answered 400
  // before any read.
  if (!(request->Flags & HTTP_REQUEST_FLAG_MORE_ENTITY_BODY_EXISTS))
    return SendHttpResponse(request_queue, request, 400, "BAD REQUEST", nullptr);

  std::vector<std::string> chunks;
  size_t total = 0;
  // With a limit of 65536, eight full reads of 8192 bytes bring total to 65536 and room to 1. If
  // the ninth read brings that byte, total is 65537 and the answer is 400; if it reports the end,
  // the body is accepted. Since total never passes the limit at the top of the loop, room cannot
  // fall below 1.
  for (;;) {
    // One byte beyond the limit tells a body that is too long.
    size_t room = kRequestBodyLimit + 1 - total;
    ULONG bytes = 0;
    ULONG result = HttpReceiveRequestEntityBody(request_queue, request->RequestId, 0, buffer.get(),
                                                static_cast<ULONG>(room < kBodyReadSize ? room : kBodyReadSize),
                                                &bytes, nullptr);
    if (result != NO_ERROR && result != ERROR_HANDLE_EOF) {
      std::printf("HttpReceiveRequestEntityBody failed with %lu \n", static_cast<unsigned long>(result));
      return result;
    }
    if (bytes > 0) {
      // Copies the bytes out, because the next read overwrites the buffer.
      chunks.emplace_back(buffer.get(), bytes);
      total += bytes;
    }
    if (total > kRequestBodyLimit) return SendHttpResponse(request_queue, request, 400, "BAD REQUEST", nullptr);
    if (result == ERROR_HANDLE_EOF) break;
  }

  char* reply = nullptr;
  ULONG result;
  // The URL test comes first, so a request without a full URL is refused before anything is queued
  // or logged.
  if (request->CookedUrl.pFullUrl && ProcessRequest(&chunks, connection, incoming_log, url_log, &reply) == 1)
    result = SendHttpResponse(request_queue, request, 200, "OK", reply);
  else
    result = SendHttpResponse(request_queue, request, 400, "BAD REQUEST", nullptr);
  std::free(reply);
  return result;
}

// Fetches one request at a time and finishes it before the next. The id steers each fetch: null
// means the next request, any other value the one that did not fit the buffer. StopFlag is looked
// at only between rounds, so a waiting fetch has to return before a stop is noticed.
ULONG receive(HANDLE request_queue) {
  try {
    ULONG size = kRequestBufferStart;
    auto* request = static_cast<PHTTP_REQUEST>(std::malloc(size));
    if (!request) return 8;
    HTTP_REQUEST_ID id = HTTP_NULL_ID;
    ULONG result = NO_ERROR;
    while (!StopFlag) {
      std::memset(request, 0, size);
      ULONG bytes = 0;
      result = HttpReceiveHttpRequest(request_queue, id, 0, request, size, &bytes, nullptr);
      if (result == ERROR_MORE_DATA) {
        // Save the id before the buffer holding it is freed. It stays set for the next round,
        // which fetches the same request into a buffer of the size reported in bytes.
        id = request->RequestId;
        std::free(request);
        size = bytes;
        request = static_cast<PHTTP_REQUEST>(std::malloc(size));
        if (!request) return 8;
        continue;
      }
      // The client left between the call that reported the size and the repeat. Without the reset
      // the loop would keep asking for a request that is gone; the same error with a null id ends
      // the loop instead.
      if (result == ERROR_CONNECTION_INVALID && !HTTP_IS_NULL_ID(&id)) {
        HTTP_SET_NULL_ID(&id);
        continue;
      }
      if (result == ERROR_OPERATION_ABORTED) {
        HTTP_SET_NULL_ID(&id);
        continue;
      }
      if (result != NO_ERROR) break;
      result = HandleOneRequest(request_queue, request);
      HTTP_SET_NULL_ID(&id);
      // A request that was aborted or whose client left costs only itself; any other error ends
      // this run and leaves the restart to HttpServerThread.
      if (result != NO_ERROR && result != ERROR_OPERATION_ABORTED && !ClientGone(result)) break;
    }
    std::free(request);
    return result;
  } catch (...) {
    std::printf("bug in receive\r\n");
    return static_cast<ULONG>(-4);
  }
}

ULONG mssetup() {
  HANDLE request_queue = nullptr;
  try {
    std::printf("get settings ...\n");
    std::fflush(stdout);
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    // Keeps the point as decimal separator whatever the system locale.
    std::setlocale(LC_NUMERIC, "C");
    ULONG result = HttpInitialize(HTTPAPI_VERSION_1, HTTP_INITIALIZE_SERVER | HTTP_INITIALIZE_CONFIG, nullptr);
    if (result != NO_ERROR) {
      std::printf("HttpInitialize failed with %lu \n", static_cast<unsigned long>(result));
      return result;
    }
    result = HttpCreateHttpHandle(&request_queue, 0);
    if (result != NO_ERROR) {
      std::printf("HttpCreateHttpHandle failed with %lu \n", static_cast<unsigned long>(result));
      // Nulled so that the release step below passes over a handle that was never created.
      request_queue = nullptr;
    } else if (ReadConnections(kConnectionsIni, &ConnectionList) < 1) {
      CloseHandle(request_queue);
      HttpTerminate(HTTP_INITIALIZE_SERVER, nullptr);
      return static_cast<ULONG>(-5);
    } else {
      int registered = 0;
      result = RegisterUrls(request_queue, &registered);
      // The serving result is not kept: the function goes on to return what RegisterUrls gave.
      // With no URL registered there is nothing to wait for, so the run goes straight to release.
      if (registered > 0) receive(request_queue);
    }
    if (request_queue) {
      // The order matters: RemoveUrls needs both the open handle and the connection list, so
      // closing and freeing come after it.
      RemoveUrls(request_queue);
      CloseHandle(request_queue);
    }
    FreeConnections(ConnectionList);
    // Cleared because the list is global and its memory is gone; RemoveUrls, for one, tests it for
    // null.
    ConnectionList = nullptr;
    HttpTerminate(HTTP_INITIALIZE_SERVER, nullptr);
    return result;
  } catch (...) {
    std::printf("bug in mssetup\r\n");
    return static_cast<ULONG>(-5);
  }
}

// The result of a run is ignored, so a failed start is tried again after the pause. Each run reads
// the connections anew, so an edited settings file takes effect with the next run, not during one.
DWORD WINAPI HttpServerThread(LPVOID) {
  while (!StopFlag) {
    mssetup();
    std::fflush(stdout);
    Sleep(500);
  }
  return 0;
}
