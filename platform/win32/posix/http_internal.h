// The parts of the HTTP listener, for the implementation only (program code
// includes http_server.h through win32.h):
//  - prefixes and routing (http_prefix.cc),
//  - request heads and the request record (http_head.cc),
//  - body framing (http_body.cc),
//  - the listening sockets, connections and the one I/O thread (http_listener.cc),
//  - request queues and the API calls (http_server.cc).
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/win32/posix/handle_table.h"
#include "platform/win32/posix/http_server.h"

namespace korda::win32::http {

// Limits of the real API's defaults.
constexpr size_t kMaxHeadBytes = 16 * 1024;
constexpr size_t kMaxWaitingRequests = 1000;
constexpr size_t kDrainLimit = 64 * 1024;

// Connection time-outs in ms: 120 s, or KORDA_WINPORT_HTTP_TIMEOUT_MS.
long long TimeoutMs();

// ---- prefixes (http_prefix.cc)

enum class HostRule { kStrong, kExplicit, kWeak };  // "+", a name, "*"

struct Prefix {
  HostRule rule = HostRule::kStrong;
  std::string host;  // ASCII folded; empty for the wildcards
  int port = 0;
  std::string path;  // ASCII folded; starts and ends with '/'
  std::string text;  // as registered

  bool SameAs(const Prefix& other) const {
    return rule == other.rule && host == other.host && port == other.port && path == other.path;
  }
};

// "http://HOST:PORT/PATH/" with a port in 1..65535 and a final '/'.
bool ParsePrefix(const std::string& url, Prefix* prefix);

// How well `prefix` takes a request for host:port and the cooked path;
// -1 when it does not, else larger for a better match (host rule first,
// then the length of the path).
long MatchScore(const Prefix& prefix, const std::string& host, int port, const std::string& path);

// ---- request heads (http_head.cc)

enum class BodyKind { kNone, kLength, kChunked };

struct RequestHead {
  std::string method;
  HTTP_VERB verb = HttpVerbUnknown;
  int minor_version = 1;
  std::string raw_url;
  std::vector<std::pair<std::string, std::string>> headers;  // in arrival order
  std::string host;   // Host header's host, else the local address
  std::string path;   // decoded and without dot segments
  std::string query;  // "?..." as received, or empty
  bool keep_alive = true;
  bool expect_continue = false;
  BodyKind body = BodyKind::kNone;
  uint64_t content_length = 0;
  size_t head_bytes = 0;
  int port = 0;  // the connection's local port
  // The cooked URL: "http://" host ":" port path query, and where its
  // parts start (in wide characters).
  std::wstring full_url;
  size_t host_at = 0, path_at = 0, query_at = 0;
};

enum class HeadResult { kComplete, kIncomplete, kBad };

// Parses the head at the start of data[0, size) (phr_parse_request) and
// cooks it; kBad for a malformed or oversized head or URL.
HeadResult ParseHead(const char* data, size_t size, const sockaddr_in& local, RequestHead* head);

// The bytes that the request record with all its strings needs.
ULONG RecordSize(const RequestHead& head);

// Writes the record and its strings into buffer (RecordSize bytes at least).
void FillRecord(const RequestHead& head, const sockaddr_in& remote, const sockaddr_in& local, HTTP_REQUEST_ID id,
                HTTP_CONNECTION_ID connection, PHTTP_REQUEST buffer);

// The header index of a request header name, or -1.
int KnownRequestHeader(const std::string& name);
// The text of a response header index.
const char* ResponseHeaderName(int id);

// ---- bodies (http_body.cc)

// Takes a body out of the received bytes: Content-Length counts, chunked
// framing (sizes, extensions, trailers) is removed.
class BodyReader {
 public:
  void Start(BodyKind kind, uint64_t length);
  bool done() const { return state_ == State::kDone; }
  bool bad() const { return state_ == State::kBad; }
  // Bytes of body still to come when the length is known, else -1.
  long long KnownRest() const;
  // Decodes from data[0, size): copies up to `room` body bytes to out (or
  // drops them when out is null) and returns how many; *used is the input
  // consumed. Stops at the end of the body.
  size_t Decode(const char* data, size_t size, size_t* used, char* out, size_t room);

 private:
  enum class State { kDone, kBad, kLength, kSize, kExtension, kSizeLf, kData, kDataCr, kDataLf, kTrailerStart,
                     kTrailer, kTrailerLf, kEndLf };
  State state_ = State::kDone;
  uint64_t rest_ = 0;  // bytes of the body (kLength) or of the chunk (kData)
  int size_digits_ = 0;
  size_t trailer_bytes_ = 0;
};

// ---- connections and requests

// One client connection. The I/O thread owns it while it reads a head,
// drains or closes; a request owns it from the complete head until the
// response is sent. The descriptor is closed when the last owner drops it,
// so another thread may Abort() it (shutdown) at any time.
struct Connection {
  ~Connection();
  void Abort();  // shutdown both ways: every wait on it ends

  int fd = -1;
  sockaddr_in remote{};
  sockaddr_in local{};
  HTTP_CONNECTION_ID id = 0;
  std::string in;  // bytes received and not yet used
  std::atomic<bool> broken{false};  // aborted, reset, or a write failed
};

class RequestQueue;

struct Request {
  HTTP_REQUEST_ID id = 0;
  std::shared_ptr<Connection> connection;
  RequestHead head;
  BodyReader body;
  std::mutex io;              // one body read or send at a time
  bool continue_sent = false;
  bool delivered = false;     // the program has had the whole record
};

// A request queue: requests wait here in arrival order. Guarded by
// WaitMutex() (wait.h), so that receivers wait with WaitUntil.
class RequestQueue : public KernelObject {
 public:
  void OnClose() override;

  // The I/O thread's offer of a routed request; false when the queue is
  // full or closed (the layer then answers 503).
  bool Offer(std::shared_ptr<Request> request);

  bool closed = false;
  std::deque<std::shared_ptr<Request>> waiting;
  std::map<HTTP_REQUEST_ID, std::shared_ptr<Request>> taken;  // handed out, not answered
};

// ---- the listener (http_listener.cc)

// Registers the prefix for queue and opens what it needs to listen.
ULONG Register(const Prefix& prefix, const std::shared_ptr<RequestQueue>& queue);
ULONG Unregister(const Prefix& prefix, const RequestQueue* queue);
void UnregisterAll(const RequestQueue* queue);

// Gives the connection back to the I/O thread after a response: to read
// the next head, to drain the rest of the body first, or to close.
enum class After { kNextRequest, kDrain, kClose };
void ReturnConnection(std::shared_ptr<Connection> connection, After after, const BodyReader& body);

// A status the layer sends by itself, closing the connection afterwards.
std::string LayerResponse(int status, const char* reason);

// Writes all bytes, waiting up to TimeoutMs() for the socket; false when
// the client is gone (the connection is then marked broken).
bool WriteAll(Connection& connection, const char* data, size_t size);

}  // namespace korda::win32::http
