// The HTTP Server API calls (http_server.h) over the layer's listener.
#include "platform/win32/posix/http_server.h"

#include <errno.h>
#include <poll.h>
#include <string.h>
#include <strings.h>
#include <sys/socket.h>
#include <time.h>

#include <algorithm>
#include <atomic>

#include "platform/win32/posix/codepage.h"
#include "platform/win32/posix/faults.h"
#include "platform/win32/posix/http_internal.h"
#include "platform/win32/posix/store.h"
#include "platform/win32/posix/wait.h"

using korda::win32::FindHandleAs;
using korda::win32::WaitMutex;
namespace http = korda::win32::http;

namespace {

// Carries a request through its life on a queue handle: prefixes are registered for the queue, a
// request is fetched, its body read and a response sent. A fetched request moves from the queue's
// waiting list to its taken map, where the body and response calls find it by id once its record
// was delivered whole. WaitMutex guards those containers and the closed flag, while the request's
// io mutex keeps body reads and the response apart. Sending drops the id and hands the connection
// back. Queue handles can be created only while server_initializations is above zero.
std::atomic<int> server_initializations{0};

// Stores the code as the last error too, even NO_ERROR, so an older error does not outlive a call
// that succeeded.
ULONG Result(ULONG code) {
  SetLastError(code);
  return code;
}

// A fault rule for the call (tests); true with *code set when one matches.
// Only the set-up calls ask: a look at the rules costs a file read, which
// the calls of every request would pay many times over.
bool Fault(const char* call, const std::string& subject, ULONG* code) {
  uint32_t error = 0;
  if (!korda::win32::faults::Injected(call, subject.c_str(), &error)) return false;
  *code = error;
  return true;
}

// Converts to UTF-8 in two passes, one for the size and one for the text. Null, empty and
// unconvertible input all give an empty string.
std::string Narrow(PCWSTR wide) {
  std::string text;
  if (wide == nullptr) return text;
  int length = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
  // The length includes the terminator because -1 was passed: "abc" gives 4, an empty text 1 and a
  // failure 0.
  if (length <= 1) return text;
  text.resize(static_cast<size_t>(length));
  WideCharToMultiByte(CP_UTF8, 0, wide, -1, &text[0], length, nullptr, nullptr);
  // Cuts off the terminator that the second pass wrote into the string.
  text.resize(static_cast<size_t>(length - 1));
  return text;
}

// The request that the program has (delivered) or is fetching again.
std::shared_ptr<http::Request> Taken(http::RequestQueue& queue, HTTP_REQUEST_ID id, bool delivered) {
  std::lock_guard<std::mutex> lock(WaitMutex());
  auto it = queue.taken.find(id);
  // The flag keeps two stages apart: a request whose record did not fit can only be fetched again,
  // and one that was delivered can only be read from or answered.
  if (it == queue.taken.end() || it->second->delivered != delivered) return nullptr;
  return it->second;
}

// Ends the lookup by id only; a caller that still holds the shared pointer can go on using the
// request.
void Forget(http::RequestQueue& queue, HTTP_REQUEST_ID id) {
  std::lock_guard<std::mutex> lock(WaitMutex());
  queue.taken.erase(id);
}

// The client closed its end with nothing more to read, or reset.
bool PeerGone(const http::Connection& connection) {
  if (connection.broken) return true;
  pollfd p{connection.fd, POLLIN | POLLRDHUP, 0};
  if (poll(&p, 1, 0) <= 0) return false;
  if (p.revents & (POLLERR | POLLHUP | POLLNVAL)) return true;
  if (p.revents & POLLRDHUP) {
    char byte;
    // The client has shut down its sending side, which alone does not mean it is gone: unread
    // bytes may remain in the socket or in connection.in. MSG_PEEK looks for them without taking
    // any.
    return (::recv)(connection.fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0 && connection.in.empty();
  }
  return false;
}

// Receives more bytes into connection.in; false when the client has gone,
// broke off or stayed silent past the time-out (the connection is then
// aborted).
bool ReadMore(http::Connection& connection) {
  // The deadline is set once per call, so interrupted or repeated waits do not extend it. Each new
  // call starts a fresh time-out.
  long long deadline = korda::win32::store::MonotonicMs() + http::TimeoutMs();
  char buffer[65536];
  for (;;) {
    if (connection.broken) return false;
    ssize_t got = (::recv)(connection.fd, buffer, sizeof(buffer), MSG_DONTWAIT);
    if (got > 0) {
      connection.in.append(buffer, static_cast<size_t>(got));
      return true;
    }
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // Waits in slices of at most 60 seconds. The result of poll is not looked at, because the
      // next recv shows whether data, an end or an error came.
      long long left = deadline - korda::win32::store::MonotonicMs();
      if (left > 0) {
        pollfd p{connection.fd, POLLIN, 0};
        korda::win32::SuspensionPoint();
        poll(&p, 1, static_cast<int>(std::min(left, 60000LL)));
        korda::win32::SuspensionPoint();
        continue;
      }
    }
    // Reached at the end of the stream, on a receive error and when the deadline has passed.
    connection.Abort();
    return false;
  }
}

// Also counts a NUL as a break. A CR LF inside a value would end its header line early and let the
// rest pass for another header.
bool HasLineBreak(const char* text, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    if (text[i] == '\r' || text[i] == '\n' || text[i] == '\0') return true;
  }
  return false;
}

// Accepts a header name: not empty, printable ASCII and without separators.
bool IsToken(const char* text, size_t length) {
  static const char kSeparators[] = "()<>@,;:\\\"/[]?={} \t";
  if (length == 0) return false;
  for (size_t i = 0; i < length; ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    // The range test comes first because strchr would find a zero byte at the table's own
    // terminator.
    if (c <= 32 || c >= 127 || strchr(kSeparators, c) != nullptr) return false;
  }
  return true;
}

// Checks the whole response before anything is built or sent, so HttpSendHttpResponse can append
// names, values and chunks by pointer and length without testing them again.
bool ValidResponse(const HTTP_RESPONSE& response) {
  if (response.StatusCode < 100 || response.StatusCode > 999) return false;
  if (response.ReasonLength > 0 && (response.pReason == nullptr || HasLineBreak(response.pReason, response.ReasonLength)))
    return false;
  for (int i = 0; i < HttpHeaderResponseMaximum; ++i) {
    const HTTP_KNOWN_HEADER& h = response.Headers.KnownHeaders[i];
    // A length of zero marks an unused slot, whose pointer may be null.
    if (h.RawValueLength > 0 && (h.pRawValue == nullptr || HasLineBreak(h.pRawValue, h.RawValueLength))) return false;
  }
  if (response.Headers.UnknownHeaderCount > 0 && response.Headers.pUnknownHeaders == nullptr) return false;
  for (USHORT i = 0; i < response.Headers.UnknownHeaderCount; ++i) {
    const HTTP_UNKNOWN_HEADER& h = response.Headers.pUnknownHeaders[i];
    if (h.pName == nullptr || !IsToken(h.pName, h.NameLength)) return false;
    if (h.RawValueLength > 0 && (h.pRawValue == nullptr || HasLineBreak(h.pRawValue, h.RawValueLength))) return false;
  }
  if (response.EntityChunkCount > 0 && response.pEntityChunks == nullptr) return false;
  for (USHORT i = 0; i < response.EntityChunkCount; ++i) {
    const HTTP_DATA_CHUNK& chunk = response.pEntityChunks[i];
    // The sender reads the FromMemory member of every chunk, which holds meaningful data for this
    // type only.
    if (chunk.DataChunkType != HttpDataChunkFromMemory) return false;
    if (chunk.FromMemory.BufferLength > 0 && chunk.FromMemory.pBuffer == nullptr) return false;
  }
  return true;
}

// Takes the names from fixed tables, so the header text does not change with the process locale.
std::string HttpDate() {
  time_t now = time(nullptr);
  tm parts;
  gmtime_r(&now, &parts);
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char text[40];
  // tm_year counts from 1900, so 124 prints as 2024. The text has 29 characters with a four-digit
  // year, well within the buffer.
  snprintf(text, sizeof(text), "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[parts.tm_wday], parts.tm_mday,
           kMonths[parts.tm_mon], parts.tm_year + 1900, parts.tm_hour, parts.tm_min, parts.tm_sec);
  return text;
}

}  // namespace

ULONG WINAPI HttpInitialize(HTTPAPI_VERSION version, ULONG flags, PVOID reserved) {
  if (version.HttpApiMajorVersion != 1 || version.HttpApiMinorVersion != 0 || reserved != nullptr || flags == 0 ||
      (flags & ~(HTTP_INITIALIZE_SERVER | HTTP_INITIALIZE_CONFIG)) != 0)
    return Result(ERROR_INVALID_PARAMETER);
  ULONG code;
  // Asked before the count goes up, so a call that fails by a rule needs no matching
  // HttpTerminate.
  if (Fault("HttpInitialize", "", &code)) return Result(code);
  if (flags & HTTP_INITIALIZE_SERVER) ++server_initializations;
  return Result(NO_ERROR);
}

ULONG WINAPI HttpTerminate(ULONG flags, PVOID reserved) {
  if (reserved != nullptr || (flags & ~(HTTP_INITIALIZE_SERVER | HTTP_INITIALIZE_CONFIG)) != 0)
    return Result(ERROR_INVALID_PARAMETER);
  if (flags & HTTP_INITIALIZE_SERVER) {
    int count = server_initializations.load();
    // A failed exchange reloads count, and the loop stops at zero. With a plain decrement, one
    // surplus call would leave -1, and the next HttpInitialize would only reach 0, so
    // HttpCreateHttpHandle would still fail.
    while (count > 0 && !server_initializations.compare_exchange_weak(count, count - 1)) {
    }
  }
  return Result(NO_ERROR);
}

ULONG WINAPI HttpCreateHttpHandle(PHANDLE request_queue, ULONG reserved) {
  if (request_queue == nullptr || reserved != 0) return Result(ERROR_INVALID_PARAMETER);
  *request_queue = nullptr;
  if (server_initializations.load() <= 0) return Result(ERROR_DLL_INIT_FAILED);
  ULONG code;
  if (Fault("HttpCreateHttpHandle", "", &code)) return Result(code);
  HANDLE handle = korda::win32::AddHandle(std::make_shared<http::RequestQueue>());
  if (handle == nullptr) return Result(ERROR_NOT_ENOUGH_MEMORY);
  *request_queue = handle;
  return Result(NO_ERROR);
}

ULONG WINAPI HttpAddUrl(HANDLE request_queue, PCWSTR url_prefix, PVOID reserved) {
  std::shared_ptr<http::RequestQueue> queue = FindHandleAs<http::RequestQueue>(request_queue);
  if (!queue) return Result(ERROR_INVALID_HANDLE);
  http::Prefix prefix;
  // Text that cannot be converted arrives as an empty string, which ParsePrefix refuses, so it
  // ends as an invalid parameter too.
  if (url_prefix == nullptr || reserved != nullptr || !http::ParsePrefix(Narrow(url_prefix), &prefix))
    return Result(ERROR_INVALID_PARAMETER);
  ULONG code;
  if (Fault("HttpAddUrl", prefix.text, &code)) return Result(code);
  return Result(http::Register(prefix, queue));
}

ULONG WINAPI HttpRemoveUrl(HANDLE request_queue, PCWSTR url_prefix) {
  std::shared_ptr<http::RequestQueue> queue = FindHandleAs<http::RequestQueue>(request_queue);
  if (!queue) return Result(ERROR_INVALID_HANDLE);
  http::Prefix prefix;
  // Parsing as HttpAddUrl does yields the same folded host and path even when the letter case
  // differs from the text that was added.
  if (url_prefix == nullptr || !http::ParsePrefix(Narrow(url_prefix), &prefix)) return Result(ERROR_INVALID_PARAMETER);
  return Result(http::Unregister(prefix, queue.get()));
}

// With HTTP_NULL_ID it blocks without limit for the next waiting request. With another id it
// fetches again a request whose record did not fit before.
ULONG WINAPI HttpReceiveHttpRequest(HANDLE request_queue, HTTP_REQUEST_ID request_id, ULONG flags,
                                    PHTTP_REQUEST request_buffer, ULONG request_buffer_length,
                                    PULONG bytes_received, LPOVERLAPPED overlapped) {
  std::shared_ptr<http::RequestQueue> queue = FindHandleAs<http::RequestQueue>(request_queue);
  if (!queue) return Result(ERROR_INVALID_HANDLE);
  // The buffer must hold at least the fixed part of the record, which is cleared and given the id
  // even when the rest does not fit.
  if (request_buffer == nullptr || request_buffer_length < sizeof(HTTP_REQUEST) || overlapped != nullptr ||
      (flags & ~HTTP_RECEIVE_REQUEST_FLAG_COPY_BODY) != 0)
    return Result(ERROR_INVALID_PARAMETER);
  if (bytes_received != nullptr) *bytes_received = 0;

  std::shared_ptr<http::Request> request;
  if (request_id == HTTP_NULL_ID) {
    std::unique_lock<std::mutex> lock(WaitMutex());
    for (;;) {
      korda::win32::WaitUntil(lock, [&] { return queue->closed || !queue->waiting.empty(); }, INFINITE);
      // Tested before front(), because closing the queue ends the wait even when nothing is
      // waiting.
      if (queue->closed) return Result(ERROR_OPERATION_ABORTED);
      request = queue->waiting.front();
      queue->waiting.pop_front();
      // A request whose connection broke while it waited is dropped, and the loop waits for
      // another.
      if (!request->connection->broken) break;
    }
  } else {
    request = Taken(*queue, request_id, false);
    if (!request) return Result(ERROR_CONNECTION_INVALID);
    // Time may have passed since the first fetch, so the client is looked at again before its
    // record is filled.
    if (PeerGone(*request->connection)) {
      Forget(*queue, request_id);
      request->connection->Abort();
      return Result(ERROR_CONNECTION_INVALID);
    }
  }

  ULONG needed = http::RecordSize(request->head);
  bool fits = needed <= request_buffer_length;
  if (fits) {
    http::FillRecord(request->head, request->connection->remote, request->connection->local, request->id,
                     request->connection->id, request_buffer);
  } else {
    memset(request_buffer, 0, sizeof(HTTP_REQUEST));
    // The id is all the program gets from a record that is too small; it needs it to ask again.
    // With a 4096-byte buffer and 6000 needed, the call returns ERROR_MORE_DATA, reports 6000 and
    // leaves the request undelivered.
    request_buffer->RequestId = request->id;
  }
  {
    std::lock_guard<std::mutex> lock(WaitMutex());
    // The lock was released while the record was filled, so the queue may have closed meanwhile.
    // The request is then aborted instead of being entered in taken.
    if (queue->closed) {
      request->connection->Abort();
      return Result(ERROR_OPERATION_ABORTED);
    }
    request->delivered = fits;
    queue->taken[request->id] = request;
  }
  if (bytes_received != nullptr) *bytes_received = needed;
  return Result(fits ? NO_ERROR : ERROR_MORE_DATA);
}

// Returns as soon as some bytes are decoded, so a short count does not mean the end of the body;
// ERROR_HANDLE_EOF does.
ULONG WINAPI HttpReceiveRequestEntityBody(HANDLE request_queue, HTTP_REQUEST_ID request_id, ULONG flags,
                                          PVOID buffer, ULONG buffer_length, PULONG bytes_received,
                                          LPOVERLAPPED overlapped) {
  std::shared_ptr<http::RequestQueue> queue = FindHandleAs<http::RequestQueue>(request_queue);
  if (!queue) return Result(ERROR_INVALID_HANDLE);
  if (buffer == nullptr || buffer_length == 0 || overlapped != nullptr || flags != 0)
    return Result(ERROR_INVALID_PARAMETER);
  if (bytes_received != nullptr) *bytes_received = 0;
  std::shared_ptr<http::Request> request = Taken(*queue, request_id, true);
  if (!request) return Result(ERROR_CONNECTION_INVALID);

  // Held while waiting for the client too, so a response to the same request waits until this read
  // returns.
  std::lock_guard<std::mutex> io(request->io);
  http::Connection& connection = *request->connection;
  http::BodyReader& body = request->body;
  // Tested before the broken flag: a body that was read completely still reports its end after the
  // connection is lost.
  if (body.done()) return Result(ERROR_HANDLE_EOF);
  if (body.bad() || connection.broken) return Result(ERROR_CONNECTION_INVALID);
  // The client may be holding the body back until it sees this line, so it goes out before the
  // first read, and only once.
  if (request->head.expect_continue && !request->continue_sent) {
    static const char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";
    if (!http::WriteAll(connection, kContinue, sizeof(kContinue) - 1)) return Result(ERROR_CONNECTION_INVALID);
    request->continue_sent = true;
  }
  char* out = static_cast<char*>(buffer);
  for (;;) {
    // Bytes that are already buffered are decoded before the socket is asked for more.
    if (!connection.in.empty()) {
      size_t used = 0;
      size_t got = body.Decode(connection.in.data(), connection.in.size(), &used, out, buffer_length);
      // Only what the decoder used is removed; the rest stays for the next call or for whatever
      // follows the body.
      connection.in.erase(0, used);
      if (body.bad()) {
        std::string reply = http::LayerResponse(400, "Bad Request");
        http::WriteAll(connection, reply.data(), reply.size());
        connection.Abort();
        return Result(ERROR_CONNECTION_INVALID);
      }
      // Data goes first: when the last bytes arrive together with the end, this call returns them
      // and the next one reports ERROR_HANDLE_EOF.
      if (got > 0) {
        if (bytes_received != nullptr) *bytes_received = static_cast<ULONG>(got);
        return Result(NO_ERROR);
      }
      if (body.done()) return Result(ERROR_HANDLE_EOF);
    }
    if (!ReadMore(connection)) return Result(ERROR_CONNECTION_INVALID);
  }
}

// Builds head and body in one string and writes it in one go. The layer sets the length and
// connection headers itself, so they agree with what is sent and with what happens to the
// connection afterwards.
ULONG WINAPI HttpSendHttpResponse(HANDLE request_queue, HTTP_REQUEST_ID request_id, ULONG flags,
                                  PHTTP_RESPONSE response, PHTTP_CACHE_POLICY cache_policy, PULONG bytes_sent,
                                  PVOID reserved1, ULONG reserved2, LPOVERLAPPED overlapped,
                                  PHTTP_LOG_DATA log_data) {
  (void)cache_policy;
  (void)log_data;
  std::shared_ptr<http::RequestQueue> queue = FindHandleAs<http::RequestQueue>(request_queue);
  if (!queue) return Result(ERROR_INVALID_HANDLE);
  if (response == nullptr || reserved1 != nullptr || reserved2 != 0 || overlapped != nullptr ||
      (flags & ~HTTP_SEND_RESPONSE_FLAG_DISCONNECT) != 0 || !ValidResponse(*response))
    return Result(ERROR_INVALID_PARAMETER);
  if (bytes_sent != nullptr) *bytes_sent = 0;
  std::shared_ptr<http::Request> request = Taken(*queue, request_id, true);
  if (!request) return Result(ERROR_CONNECTION_INVALID);

  std::lock_guard<std::mutex> io(request->io);
  http::Connection& connection = *request->connection;
  const http::BodyReader& body = request->body;
  const HTTP_KNOWN_HEADER* known = response->Headers.KnownHeaders;
  // Closes when the client did not ask to keep the connection, the program wants it closed, the
  // body is malformed, or the known unread rest exceeds kDrainLimit.
  bool close = !request->head.keep_alive || (flags & HTTP_SEND_RESPONSE_FLAG_DISCONNECT) || body.bad() ||
               // a client told to wait for "100 Continue" may or may not send the body now
               (request->head.expect_continue && !request->continue_sent && !body.done()) ||
               body.KnownRest() > static_cast<long long>(http::kDrainLimit);
  // The program's own Connection header is not copied below, so its wish to close is taken over
  // here.
  if (known[HttpHeaderConnection].RawValueLength > 0 &&
      strncasecmp(known[HttpHeaderConnection].pRawValue, "close", known[HttpHeaderConnection].RawValueLength) == 0)
    close = true;

  std::string text = "HTTP/1.1 " + std::to_string(response->StatusCode) + " ";
  if (response->ReasonLength > 0) text.append(response->pReason, response->ReasonLength);
  text += "\r\n";
  for (int i = 0; i < HttpHeaderResponseMaximum; ++i) {
    if (known[i].RawValueLength == 0) continue;
    if (i == HttpHeaderConnection || i == HttpHeaderContentLength || i == HttpHeaderTransferEncoding ||
        i == HttpHeaderKeepAlive)
      continue;  // the layer's own
    text += http::ResponseHeaderName(i);
    text += ": ";
    text.append(known[i].pRawValue, known[i].RawValueLength);
    text += "\r\n";
  }
  for (USHORT i = 0; i < response->Headers.UnknownHeaderCount; ++i) {
    const HTTP_UNKNOWN_HEADER& h = response->Headers.pUnknownHeaders[i];
    text.append(h.pName, h.NameLength);
    text += ": ";
    if (h.RawValueLength > 0) text.append(h.pRawValue, h.RawValueLength);
    text += "\r\n";
  }
  if (known[HttpHeaderDate].RawValueLength == 0) text += "Date: " + HttpDate() + "\r\n";
  // Summed from the chunks for HEAD as well: the header then tells the length of a body that is
  // left out below.
  size_t length = 0;
  for (USHORT i = 0; i < response->EntityChunkCount; ++i) length += response->pEntityChunks[i].FromMemory.BufferLength;
  text += "Content-Length: " + std::to_string(length) + "\r\n";
  if (close) {
    text += "Connection: close\r\n";
  } else if (request->head.minor_version == 0) {
    // HTTP/1.0 closes by default, so keeping the connection has to be stated; for 1.1 silence is
    // enough.
    text += "Connection: keep-alive\r\n";
  }
  text += "\r\n";
  if (request->head.verb != HttpVerbHEAD) {
    for (USHORT i = 0; i < response->EntityChunkCount; ++i) {
      const HTTP_DATA_CHUNK& chunk = response->pEntityChunks[i];
      text.append(static_cast<const char*>(chunk.FromMemory.pBuffer), chunk.FromMemory.BufferLength);
    }
  }

  bool sent = http::WriteAll(connection, text.data(), text.size());
  // Dropped whether or not the write succeeded; later calls with this id get
  // ERROR_CONNECTION_INVALID.
  Forget(*queue, request_id);
  if (!sent) return Result(ERROR_CONNECTION_INVALID);
  if (bytes_sent != nullptr) *bytes_sent = static_cast<ULONG>(text.size());
  // An unread body must be drained before the next request can be parsed, or its bytes would be
  // taken for a request line.
  http::After after = close ? http::After::kClose : body.done() ? http::After::kNextRequest : http::After::kDrain;
  // The local shared pointer keeps the request, and so body, alive after Forget.
  http::ReturnConnection(request->connection, after, body);
  return Result(NO_ERROR);
}
