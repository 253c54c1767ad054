// The HTTP Server API in this process: prefixes, routing between request
// queues, cooked URLs, ERROR_MORE_DATA, limits and closing a queue, with
// raw clients on 127.0.0.1 (KORDA_WINPORT_HTTP_LOOPBACK=1 in the test's
// environment keeps every listener there).
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "http_client.h"
#include "platform/win32/win32.h"
#include "tests/support/testsupport.h"

namespace {

using korda::test::HttpReply;
using korda::test::RawHttpClient;
using korda::test::RefusingPort;

std::wstring Wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

// chars counts wide characters, not bytes, and no terminator is needed. Anything outside ASCII
// becomes '?', so it shows as a mismatch instead of being cut to a byte.
std::string Narrow(const wchar_t* text, size_t chars) {
  std::string out;
  for (size_t i = 0; i < chars; ++i) out.push_back(text[i] < 0x80 ? static_cast<char>(text[i]) : '?');
  return out;
}

// path brings its own slashes, so a test can also form a prefix without the final one.
std::string Prefix(const std::string& host, int port, const std::string& path) {
  return "http://" + host + ":" + std::to_string(port) + path;
}

// Gives every TEST_F an initialized API and undoes it afterwards. A failed ASSERT in SetUp keeps
// the test body from running. A test that needs the state before HttpInitialize cannot use this
// fixture.
class HttpServerApi : public ::testing::Test {
 protected:
  void SetUp() override {
    HTTPAPI_VERSION version = HTTPAPI_VERSION_1;
    ASSERT_EQ(HttpInitialize(version, HTTP_INITIALIZE_SERVER | HTTP_INITIALIZE_CONFIG, nullptr), NO_ERROR);
  }
  void TearDown() override { HttpTerminate(HTTP_INITIALIZE_SERVER, nullptr); }
};

// A request queue served on its own thread, as a program serves it: a
// 2520-byte buffer grown on ERROR_MORE_DATA, and every request answered
// with "<name> <cooked full URL>".
class QueueServer {
 public:
  // The queue must exist before the thread starts, because Serve reads queue_ at once. Prefixes
  // are added later, while a receive may already be waiting.
  explicit QueueServer(std::string name) : name_(std::move(name)) {
    EXPECT_EQ(HttpCreateHttpHandle(&queue_, 0), NO_ERROR);
    thread_ = std::thread([this] { Serve(); });
  }
  // Closing comes first: it makes the receive in Serve return an error, the thread ends and join
  // can return. In the other order join would wait on a blocked receive.
  ~QueueServer() {
    CloseHandle(queue_);
    thread_.join();
  }
  ULONG Add(const std::string& prefix) { return HttpAddUrl(queue_, Wide(prefix).c_str(), nullptr); }
  HANDLE queue() const { return queue_; }
  int served() const { return served_; }

 private:
  // Receives and answers one request at a time until the queue is closed. id says which request
  // the next receive wants: HTTP_NULL_ID means the next waiting one, and after ERROR_MORE_DATA it
  // is the id of the request that did not fit.
  void Serve() {
    std::vector<char> buffer(2520);
    HTTP_REQUEST_ID id = HTTP_NULL_ID;
    for (;;) {
      auto* request = reinterpret_cast<PHTTP_REQUEST>(buffer.data());
      ULONG bytes = 0;
      ULONG result = HttpReceiveHttpRequest(queue_, id, 0, request, static_cast<ULONG>(buffer.size()), &bytes, nullptr);
      // Even a short buffer receives RequestId, and bytes holds the size needed. The id is copied
      // before the resize, which may move the storage; that is also why request is cast anew on
      // each turn.
      if (result == ERROR_MORE_DATA) {
        id = request->RequestId;
        buffer.resize(bytes);
        continue;
      }
      // Goes back to the next waiting request; otherwise the loop would keep asking for an id that
      // is spent.
      id = HTTP_NULL_ID;
      // The client went away between the two calls. That concerns one request, not the queue, so
      // serving goes on.
      if (result == ERROR_CONNECTION_INVALID) continue;
      // Closing the queue ends here: ERROR_OPERATION_ABORTED for a blocked receive,
      // ERROR_INVALID_HANDLE for one begun afterwards.
      if (result != NO_ERROR) return;
      // FullUrlLength counts bytes, while Narrow wants characters.
      std::string body = name_ + " " + Narrow(request->CookedUrl.pFullUrl, request->CookedUrl.FullUrlLength / sizeof(WCHAR));
      HTTP_RESPONSE response{};
      response.StatusCode = 200;
      response.pReason = "OK";
      response.ReasonLength = 2;
      HTTP_DATA_CHUNK chunk{};
      chunk.DataChunkType = HttpDataChunkFromMemory;
      // response points to chunk and chunk to body, so all three must stay alive until the send
      // returns.
      chunk.FromMemory.pBuffer = &body[0];
      chunk.FromMemory.BufferLength = static_cast<ULONG>(body.size());
      response.EntityChunkCount = 1;
      response.pEntityChunks = &chunk;
      HttpSendHttpResponse(queue_, request->RequestId, 0, &response, nullptr, nullptr, nullptr, 0, nullptr, nullptr);
      // Counted after the send, so a client can have its reply just before the number rises.
      ++served_;
    }
  }

  std::string name_;
  HANDLE queue_ = nullptr;
  std::atomic<int> served_{0};
  std::thread thread_;
};

// host_line is empty or made of whole header lines with their line ends. The connection serves
// this one request and is closed on return.
HttpReply Get(int port, const std::string& target, const std::string& host_line) {
  RawHttpClient client(port);
  client.Send("GET " + target + " HTTP/1.1\r\n" + host_line + "Connection: close\r\n\r\n");
  return client.Read();
}

TEST_F(HttpServerApi, PrefixesAreCheckedWhenAdded) {
  RefusingPort hold(RefusingPort::kForServerUnderTest);
  const int port = hold.port();
  HANDLE queue = nullptr;
  ASSERT_EQ(HttpCreateHttpHandle(&queue, 0), NO_ERROR);
  struct Case {
    std::string prefix;
    ULONG result;
  } cases[] = {
      {Prefix("+", port, "/app/"), NO_ERROR},
      {Prefix("+", port, "/app/"), ERROR_ALREADY_EXISTS},
      {"HTTP://+:" + std::to_string(port) + "/APP/", ERROR_ALREADY_EXISTS},  // scheme and path ignore case
      {Prefix("localhost", port, "/app/"), NO_ERROR},                        // another host rule
      {Prefix("+", port, "/app"), ERROR_INVALID_PARAMETER},                  // no final "/"
      {"http://+/app/", ERROR_INVALID_PARAMETER},                            // no port
      {"http://+:/app/", ERROR_INVALID_PARAMETER},
      {"http://+:0/app/", ERROR_INVALID_PARAMETER},
      {"http://+:65536/app/", ERROR_INVALID_PARAMETER},
      {"http://:" + std::to_string(port) + "/app/", ERROR_INVALID_PARAMETER},  // no host
      {"https://+:" + std::to_string(port) + "/secure/", ERROR_INVALID_PARAMETER},  // no TLS server
      {"ftp://+:" + std::to_string(port) + "/app/", ERROR_INVALID_PARAMETER},
      {Prefix("+", port, "/a b/"), ERROR_INVALID_PARAMETER},
      {Prefix("+", port, "/app/?x/"), ERROR_INVALID_PARAMETER},
  };
  // All cases use one queue and run in order: the second and third are refused only because the
  // first is registered by then. 65536 is one above the largest port.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.prefix);
    EXPECT_EQ(HttpAddUrl(queue, Wide(c.prefix).c_str(), nullptr), c.result);
    // The result is also left as the last error, NO_ERROR included, so a success overwrites an
    // older failure.
    EXPECT_EQ(GetLastError(), c.result);
  }
  EXPECT_EQ(HttpAddUrl(queue, nullptr, nullptr), static_cast<ULONG>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(HttpRemoveUrl(queue, Wide(Prefix("+", port, "/other/")).c_str()), static_cast<ULONG>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(HttpRemoveUrl(queue, Wide(Prefix("+", port, "/app/")).c_str()), NO_ERROR);
  EXPECT_EQ(HttpAddUrl(queue, Wide(Prefix("+", port, "/app/")).c_str(), nullptr), NO_ERROR);  // free again
  EXPECT_EQ(CloseHandle(queue), TRUE);
  EXPECT_EQ(HttpAddUrl(queue, Wide(Prefix("+", port, "/app/")).c_str(), nullptr), static_cast<ULONG>(ERROR_INVALID_HANDLE));
  EXPECT_EQ(HttpAddUrl(nullptr, Wide(Prefix("+", port, "/app/")).c_str(), nullptr), static_cast<ULONG>(ERROR_INVALID_HANDLE));
}

TEST_F(HttpServerApi, PortOfAnotherSocketOrOfTheSystemIsRefused) {
  // A listening socket of someone else holds the port.
  int other = socket(AF_INET, SOCK_STREAM, 0);
  // The port stays 0, so bind picks a free one and getsockname reads it back.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(a);
  ASSERT_EQ(bind(other, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
  ASSERT_EQ(listen(other, 4), 0);
  getsockname(other, reinterpret_cast<sockaddr*>(&a), &length);
  QueueServer server("q");
  EXPECT_EQ(server.Add(Prefix("+", ntohs(a.sin_port), "/app/")), static_cast<ULONG>(ERROR_SHARING_VIOLATION));
  close(other);
  // Root may bind ports below 1024, so the refusal of port 81 is tested only as another user.
  if (geteuid() != 0) {
    EXPECT_EQ(server.Add(Prefix("+", 81, "/app/")), static_cast<ULONG>(ERROR_ACCESS_DENIED));
  }
  // A refused registration leaves nothing behind: the same prefix works on a free port.
  RefusingPort hold(RefusingPort::kForServerUnderTest);
  EXPECT_EQ(server.Add(Prefix("+", hold.port(), "/app/")), NO_ERROR);
  EXPECT_EQ(Get(hold.port(), "/app/x", "Host: localhost\r\n").status, 200);
}

TEST_F(HttpServerApi, RequestsGoToTheBestPrefix) {
  // catch-all takes any path on the first port, so the case in which nothing matches needs a
  // second port without it.
  RefusingPort hold(RefusingPort::kForServerUnderTest), lonely(RefusingPort::kForServerUnderTest);
  const int port = hold.port();
  // Each queue answers with its own name, which shows where a request was routed. The prefixes
  // overlap on purpose: /strong/ exists for "+" and for localhost, /named/ for localhost and "*".
  QueueServer strong("strong"), deeper("deeper"), named_strong("named-strong"), named("named"), weak("weak"),
      catch_all("catch-all"), only("only");
  ASSERT_EQ(strong.Add(Prefix("+", port, "/strong/")), NO_ERROR);
  ASSERT_EQ(deeper.Add(Prefix("+", port, "/strong/deeper/")), NO_ERROR);
  ASSERT_EQ(named_strong.Add(Prefix("localhost", port, "/strong/")), NO_ERROR);
  ASSERT_EQ(named.Add(Prefix("localhost", port, "/named/")), NO_ERROR);
  ASSERT_EQ(weak.Add(Prefix("*", port, "/named/")), NO_ERROR);
  ASSERT_EQ(catch_all.Add(Prefix("*", port, "/")), NO_ERROR);
  ASSERT_EQ(only.Add(Prefix("+", lonely.port(), "/only/")), NO_ERROR);

  const std::string p = std::to_string(port);
  // For the same path the order is "+", then the host name, then "*"; among "+" prefixes the
  // longest path wins. So "/strong/x" on localhost fits strong, named-strong and catch-all, and
  // strong gets it.
  struct Case {
    std::string host, target, queue;
  } cases[] = {
      {"localhost", "/strong/x", "strong"},  // "+" beats the host name
      {"localhost", "/STRONG/Deeper/y", "deeper"},  // the longest path, case ignored
      {"127.0.0.1", "/strong/deeper", "deeper"},  // the prefix without its final "/"
      {"localhost", "/named/x", "named"},  // the host name beats "*"
      {"LOCALHOST:" + p, "/named/x", "named"},
      {"127.0.0.1", "/named/x", "weak"},
      {"127.0.0.1", "/elsewhere", "catch-all"},
      {"localhost", "/strong/../named/x", "named"},  // dot segments go before routing
      {"localhost", "/%73trong/x", "strong"},  // so do escapes of unreserved characters
      {"localhost", "/strong%2Fx", "catch-all"},  // an escaped "/" is no separator
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host + " " + c.target);
    HttpReply reply = Get(port, c.target, "Host: " + c.host + "\r\n");
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body.substr(0, reply.body.find(' ')), c.queue);
  }
  // Nothing registered for the path: the layer answers, the program never sees it.
  HttpReply missing = Get(lonely.port(), "/other/x", "Host: localhost\r\n");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(only.served(), 0);
}

TEST_F(HttpServerApi, CookedUrlAlwaysHasThePort) {
  RefusingPort hold(RefusingPort::kForServerUnderTest);
  const int port = hold.port();
  const std::string p = std::to_string(port);
  QueueServer server("q");
  ASSERT_EQ(server.Add(Prefix("+", port, "/")), NO_ERROR);
  // url is what the queue must report. In the path, dot segments are resolved, but not above the
  // root, and escapes of unreserved characters are decoded: %7E becomes ~ and %41 becomes A, while
  // %20 stays. The query is left as sent, so its %41 stays. A host in an absolute target takes the
  // place of the Host header.
  struct Case {
    std::string request, url;
  } cases[] = {
      {"GET /a/b?x=1&y=%41 HTTP/1.1\r\nHost: localhost:" + p + "\r\n", "http://localhost:" + p + "/a/b?x=1&y=%41"},
      {"GET /a HTTP/1.1\r\nHost: example.test\r\n", "http://example.test:" + p + "/a"},  // no port in Host
      {"GET /a HTTP/1.0\r\n", "http://127.0.0.1:" + p + "/a"},                           // no Host at all
      {"GET /a/./b/../c/ HTTP/1.1\r\nHost: h\r\n", "http://h:" + p + "/a/c/"},
      {"GET /../../etc HTTP/1.1\r\nHost: h\r\n", "http://h:" + p + "/etc"},
      {"GET /%7Euser/%41%20b HTTP/1.1\r\nHost: h\r\n", "http://h:" + p + "/~user/A%20b"},
      {"GET http://other:" + p + "/abs?q HTTP/1.1\r\nHost: h\r\n", "http://other:" + p + "/abs?q"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    RawHttpClient client(port);
    client.Send(c.request + "Connection: close\r\n\r\n");
    HttpReply reply = client.Read();
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, "q " + c.url);
  }
}

TEST_F(HttpServerApi, ShortBufferGivesMoreDataAndTheSameRequestByItsId) {
  RefusingPort hold(RefusingPort::kForServerUnderTest);
  HANDLE queue = nullptr;
  ASSERT_EQ(HttpCreateHttpHandle(&queue, 0), NO_ERROR);
  ASSERT_EQ(HttpAddUrl(queue, Wide(Prefix("+", hold.port(), "/")).c_str(), nullptr), NO_ERROR);
  // These 3001 characters alone exceed the 2520-byte buffer, whatever else the record holds.
  const std::string long_path = "/" + std::string(3000, 'p');
  const std::string long_value(3000, 'v');
  struct Case {
    const char* what;
    std::string request;
  } cases[] = {
      {"long URL", "GET " + long_path + " HTTP/1.1\r\nHost: h\r\n\r\n"},
      {"long header", "GET /short HTTP/1.1\r\nHost: h\r\nX-Long: " + long_value + "\r\nAuthorization: " + long_value + "\r\n\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RawHttpClient client(hold.port());
    client.Send(c.request);
    std::vector<char> small(2520);
    auto* record = reinterpret_cast<PHTTP_REQUEST>(small.data());
    ULONG needed = 0;
    // HTTP_NULL_ID asks for the next request. The buffer is too short, but it still gets the
    // RequestId, and needed gets the full size; the retry depends on both.
    ASSERT_EQ(HttpReceiveHttpRequest(queue, HTTP_NULL_ID, 0, record, 2520, &needed, nullptr),
              static_cast<ULONG>(ERROR_MORE_DATA));
    EXPECT_GT(needed, 2520u);
    HTTP_REQUEST_ID id = record->RequestId;
    ASSERT_NE(id, HTTP_NULL_ID);
    // Still short: the same answer again, and the request stays.
    ASSERT_EQ(HttpReceiveHttpRequest(queue, id, 0, record, 2520, &needed, nullptr), static_cast<ULONG>(ERROR_MORE_DATA));
    std::vector<char> big(needed);
    record = reinterpret_cast<PHTTP_REQUEST>(big.data());
    ULONG used = 0;
    ASSERT_EQ(HttpReceiveHttpRequest(queue, id, 0, record, needed, &used, nullptr), NO_ERROR);
    EXPECT_EQ(used, needed);
    EXPECT_EQ(record->RequestId, id);
    // The pointers in the record must lead into the caller's own buffer; these two bound it.
    const char* start = big.data();
    const char* end = start + big.size();
    std::string raw(record->pRawUrl, record->RawUrlLength);
    EXPECT_EQ(raw[0], '/');
    // The length leaves out the terminator, but it must be there: other code here reads pRawUrl as
    // a C string.
    EXPECT_EQ(record->pRawUrl[record->RawUrlLength], '\0');
    // FullUrlLength is in bytes, hence the division. The text must finish below end, not at it, to
    // leave room for the terminator.
    EXPECT_TRUE(reinterpret_cast<const char*>(record->CookedUrl.pFullUrl) >= start &&
                reinterpret_cast<const char*>(record->CookedUrl.pFullUrl + record->CookedUrl.FullUrlLength / sizeof(WCHAR)) < end);
    EXPECT_EQ(record->CookedUrl.pFullUrl[record->CookedUrl.FullUrlLength / sizeof(WCHAR)], L'\0');
    if (std::string(c.what) == "long URL") {
      EXPECT_EQ(raw, long_path);
    } else {
      const HTTP_KNOWN_HEADER& auth = record->Headers.KnownHeaders[HttpHeaderAuthorization];
      EXPECT_EQ(std::string(auth.pRawValue, auth.RawValueLength), long_value);
      EXPECT_EQ(auth.pRawValue[auth.RawValueLength], '\0');
      ASSERT_EQ(record->Headers.UnknownHeaderCount, 1);
      EXPECT_EQ(std::string(record->Headers.pUnknownHeaders[0].pName), "X-Long");
      // The value has 3000 characters, so this is the address of its terminator, which must still
      // lie inside the buffer.
      EXPECT_TRUE(record->Headers.pUnknownHeaders[0].pRawValue + 3000 < end);
    }
    HTTP_RESPONSE response{};
    response.StatusCode = 204;
    EXPECT_EQ(HttpSendHttpResponse(queue, id, 0, &response, nullptr, nullptr, nullptr, 0, nullptr, nullptr), NO_ERROR);
    EXPECT_EQ(client.Read().status, 204);
    // The id is spent once the request has been taken whole.
    EXPECT_EQ(HttpReceiveHttpRequest(queue, id, 0, record, needed, &used, nullptr), static_cast<ULONG>(ERROR_CONNECTION_INVALID));
  }
  CloseHandle(queue);
}

TEST_F(HttpServerApi, ClientGoneBeforeTheRetryGivesConnectionInvalid) {
  RefusingPort hold(RefusingPort::kForServerUnderTest);
  HANDLE queue = nullptr;
  ASSERT_EQ(HttpCreateHttpHandle(&queue, 0), NO_ERROR);
  ASSERT_EQ(HttpAddUrl(queue, Wide(Prefix("+", hold.port(), "/")).c_str(), nullptr), NO_ERROR);
  auto client = std::make_unique<RawHttpClient>(hold.port());
  client->Send("GET /" + std::string(3000, 'x') + " HTTP/1.1\r\nHost: h\r\n\r\n");
  std::vector<char> buffer(2520);
  auto* record = reinterpret_cast<PHTTP_REQUEST>(buffer.data());
  ULONG needed = 0;
  ASSERT_EQ(HttpReceiveHttpRequest(queue, HTTP_NULL_ID, 0, record, 2520, &needed, nullptr), static_cast<ULONG>(ERROR_MORE_DATA));
  // Saved before the resize below, which may move the storage and leave record pointing nowhere
  // until it is cast again.
  HTTP_REQUEST_ID id = record->RequestId;
  client.reset();
  buffer.resize(needed);
  record = reinterpret_cast<PHTTP_REQUEST>(buffer.data());
  const ULONG size = static_cast<ULONG>(buffer.size());
  ULONG used = 0;
  // The retry names a request whose client has gone. It must fail instead of waiting, with a code
  // that differs from that of a closed queue.
  EXPECT_EQ(HttpReceiveHttpRequest(queue, id, 0, record, size, &used, nullptr), static_cast<ULONG>(ERROR_CONNECTION_INVALID));
  // The queue goes on with the next client.
  RawHttpClient next(hold.port());
  next.Send("GET /next HTTP/1.1\r\nHost: h\r\n\r\n");
  ASSERT_EQ(HttpReceiveHttpRequest(queue, HTTP_NULL_ID, 0, record, size, &used, nullptr), NO_ERROR);
  EXPECT_EQ(std::string(record->pRawUrl), "/next");
  CloseHandle(queue);
}

// The thread's state in /proc: 'S' once it sleeps in its wait.
bool Sleeping(pid_t tid) {
  // The line reads "<tid> (<name>) <state> ...". The name may itself contain spaces and
  // parentheses, so the search is for the last ')', and the state is two places behind it: in "42
  // (a) b) S 1" that is 8 and then 10. If the thread does not exist, the text is empty and the
  // answer is false.
  std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  size_t paren = text.rfind(')');
  return paren != std::string::npos && paren + 2 < text.size() && text[paren + 2] == 'S';
}

TEST_F(HttpServerApi, ClosingTheQueueEndsABlockedReceiveAndItsConnections) {
  RefusingPort hold(RefusingPort::kForServerUnderTest);
  HANDLE queue = nullptr;
  ASSERT_EQ(HttpCreateHttpHandle(&queue, 0), NO_ERROR);
  ASSERT_EQ(HttpAddUrl(queue, Wide(Prefix("+", hold.port(), "/")).c_str(), nullptr), NO_ERROR);
  std::vector<char> buffer(4096);
  // A request waits in the queue until the program takes it; the receive
  // after it blocks.
  RawHttpClient waiting(hold.port());
  waiting.Send("GET /waits HTTP/1.1\r\nHost: h\r\n\r\n");
  auto* record = reinterpret_cast<PHTTP_REQUEST>(buffer.data());
  // Taken but never answered, so its connection is still open when the queue is closed.
  ASSERT_EQ(HttpReceiveHttpRequest(queue, HTTP_NULL_ID, 0, record, 4096, nullptr, nullptr), NO_ERROR);
  RawHttpClient queued(hold.port());
  queued.Send("GET /queued HTTP/1.1\r\nHost: h\r\n\r\n");
  std::atomic<pid_t> tid{0};
  std::atomic<ULONG> result{0};
  std::atomic<int> step{0};
  // The thread takes /queued and then blocks in a second receive. step tells how far it is; result
  // is the second receive's code, or the first one's if that failed.
  std::thread receiver([&] {
    tid = static_cast<pid_t>(gettid());
    std::vector<char> own(4096);
    auto* r = reinterpret_cast<PHTTP_REQUEST>(own.data());
    ULONG first = HttpReceiveHttpRequest(queue, HTTP_NULL_ID, 0, r, 4096, nullptr, nullptr);  // /queued
    step = 1;
    result = first == NO_ERROR ? HttpReceiveHttpRequest(queue, HTTP_NULL_ID, 0, r, 4096, nullptr, nullptr) : first;
    step = 2;
  });
  // step becomes 1 before the second receive is entered, so the sleeping state is needed as well;
  // closing earlier would test a receive on a closed handle, not a blocked one.
  ASSERT_TRUE(korda::test::WaitFor([&] { return step == 1 && Sleeping(tid); }, std::chrono::seconds(60)));
  ASSERT_EQ(CloseHandle(queue), TRUE);
  receiver.join();
  EXPECT_EQ(result, static_cast<ULONG>(ERROR_OPERATION_ABORTED));
  EXPECT_EQ(HttpReceiveHttpRequest(queue, HTTP_NULL_ID, 0, record, 4096, nullptr, nullptr), static_cast<ULONG>(ERROR_INVALID_HANDLE));
  // The clients whose requests were never answered see their connections close.
  EXPECT_TRUE(waiting.WaitClosed());
  EXPECT_TRUE(queued.WaitClosed());
  // The prefix went with the queue.
  HANDLE again = nullptr;
  ASSERT_EQ(HttpCreateHttpHandle(&again, 0), NO_ERROR);
  EXPECT_EQ(HttpAddUrl(again, Wide(Prefix("+", hold.port(), "/")).c_str(), nullptr), NO_ERROR);
  CloseHandle(again);
}

TEST_F(HttpServerApi, RequestsBeyondTheQueueLengthGet503) {
  RefusingPort hold(RefusingPort::kForServerUnderTest);
  HANDLE queue = nullptr;
  ASSERT_EQ(HttpCreateHttpHandle(&queue, 0), NO_ERROR);
  ASSERT_EQ(HttpAddUrl(queue, Wide(Prefix("+", hold.port(), "/")).c_str(), nullptr), NO_ERROR);
  // Ten more than the 1000 requests a queue holds. Nothing receives until all are sent, so they
  // pile up.
  const int kClients = 1010;
  std::vector<std::unique_ptr<RawHttpClient>> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.push_back(std::make_unique<RawHttpClient>(hold.port()));
    clients.back()->Send("GET /n" + std::to_string(i) + " HTTP/1.1\r\nHost: h\r\n\r\n");
  }
  // Exactly the ten beyond 1000 are answered by the layer.
  std::vector<bool> refused(kClients, false);
  int count = 0;
  ASSERT_TRUE(korda::test::WaitFor(
      [&] {
        for (int i = 0; i < kClients; ++i) {
          // A time-out of 0 only looks. The program has answered nobody yet, so a readable socket
          // points to the layer's 503. The predicate runs repeatedly, and a client already marked
          // is skipped so that it counts once.
          pollfd p{clients[i]->fd(), POLLIN, 0};
          if (!refused[i] && poll(&p, 1, 0) == 1) {
            refused[i] = true;
            ++count;
          }
        }
        // Compared with >=, because one pass can count past ten; the exact number is checked
        // below.
        return count >= 10;
      },
      std::chrono::seconds(60)));
  // No client number is assumed: the requests travel on separate connections, and the last ten
  // sent need not be the last ten to arrive.
  for (int i = 0; i < kClients; ++i) {
    if (refused[i]) {
      EXPECT_EQ(clients[i]->Read().status, 503);
    }
  }
  std::vector<char> buffer(4096);
  auto* record = reinterpret_cast<PHTTP_REQUEST>(buffer.data());
  // Takes exactly the requests that fit; one more receive would find the queue empty and block.
  for (int i = 0; i < 1000; ++i) {
    ASSERT_EQ(HttpReceiveHttpRequest(queue, HTTP_NULL_ID, 0, record, 4096, nullptr, nullptr), NO_ERROR);
    HTTP_RESPONSE response{};
    response.StatusCode = 200;
    ASSERT_EQ(HttpSendHttpResponse(queue, record->RequestId, 0, &response, nullptr, nullptr, nullptr, 0, nullptr, nullptr), NO_ERROR);
  }
  EXPECT_EQ(count, 10);
  for (int i = 0; i < kClients; ++i) {
    if (!refused[i]) {
      EXPECT_EQ(clients[i]->Read().status, 200);
    }
  }
  CloseHandle(queue);
}

TEST_F(HttpServerApi, CallsCheckHandlesAndArguments) {
  HANDLE queue = nullptr;
  EXPECT_EQ(HttpCreateHttpHandle(nullptr, 0), static_cast<ULONG>(ERROR_INVALID_PARAMETER));
  ASSERT_EQ(HttpCreateHttpHandle(&queue, 0), NO_ERROR);
  std::vector<char> buffer(4096);
  auto* record = reinterpret_cast<PHTTP_REQUEST>(buffer.data());
  ULONG bytes = 0;
  // 16 bytes cannot hold even the fixed part of HTTP_REQUEST, so no id could be returned for a
  // retry; that is a wrong argument, not ERROR_MORE_DATA.
  EXPECT_EQ(HttpReceiveHttpRequest(queue, HTTP_NULL_ID, 0, record, 16, &bytes, nullptr), static_cast<ULONG>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(HttpReceiveRequestEntityBody(queue, 12345, 0, buffer.data(), 100, &bytes, nullptr), static_cast<ULONG>(ERROR_CONNECTION_INVALID));
  HTTP_RESPONSE response{};
  response.StatusCode = 200;
  EXPECT_EQ(HttpSendHttpResponse(queue, 12345, 0, &response, nullptr, nullptr, nullptr, 0, nullptr, nullptr), static_cast<ULONG>(ERROR_CONNECTION_INVALID));
  // A line break in the reason would let it add header lines to the response. The id is the same
  // unknown one as above, yet the code differs: the reason is checked before the id.
  response.pReason = "OK\r\nX-Injected: 1";
  response.ReasonLength = static_cast<USHORT>(strlen(response.pReason));
  EXPECT_EQ(HttpSendHttpResponse(queue, 12345, 0, &response, nullptr, nullptr, nullptr, 0, nullptr, nullptr), static_cast<ULONG>(ERROR_INVALID_PARAMETER));
  ASSERT_EQ(CloseHandle(queue), TRUE);
  EXPECT_EQ(CloseHandle(queue), FALSE);
  EXPECT_EQ(HttpReceiveHttpRequest(queue, HTTP_NULL_ID, 0, record, 4096, &bytes, nullptr), static_cast<ULONG>(ERROR_INVALID_HANDLE));
  EXPECT_EQ(HttpReceiveHttpRequest(nullptr, HTTP_NULL_ID, 0, record, 4096, &bytes, nullptr), static_cast<ULONG>(ERROR_INVALID_HANDLE));
  // An event handle is no request queue.
  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  EXPECT_EQ(HttpAddUrl(event, L"http://+:8080/x/", nullptr), static_cast<ULONG>(ERROR_INVALID_HANDLE));
  CloseHandle(event);
}

TEST_F(HttpServerApi, FaultRulesFailTheChosenPrefix) {
  RefusingPort hold(RefusingPort::kForServerUnderTest);
  HANDLE queue = nullptr;
  ASSERT_EQ(HttpCreateHttpHandle(&queue, 0), NO_ERROR);
  // The rule names the call, a part of the prefix, the result and how often it applies: error 5 is
  // ERROR_ACCESS_DENIED, and after one hit the same prefix is accepted. It is set after
  // HttpInitialize and still has to take effect.
  setenv("KORDA_WINPORT_FAULTS", "HttpAddUrl@/faulty/=5,count=1", 1);
  EXPECT_EQ(HttpAddUrl(queue, Wide(Prefix("+", hold.port(), "/fine/")).c_str(), nullptr), NO_ERROR);
  EXPECT_EQ(HttpAddUrl(queue, Wide(Prefix("+", hold.port(), "/faulty/")).c_str(), nullptr), static_cast<ULONG>(ERROR_ACCESS_DENIED));
  EXPECT_EQ(HttpAddUrl(queue, Wide(Prefix("+", hold.port(), "/faulty/")).c_str(), nullptr), NO_ERROR);  // count=1
  // The environment belongs to the whole process, so the rule must not stay behind for later
  // tests.
  unsetenv("KORDA_WINPORT_FAULTS");
  CloseHandle(queue);
}

// Uses no fixture, because the first call must find the API not initialized. After other tests in
// the same process that holds only if each has undone its own HttpInitialize.
TEST(HttpServerApiStart, QueueNeedsInitializeAndVersionOne) {
  HANDLE queue = nullptr;
  EXPECT_EQ(HttpCreateHttpHandle(&queue, 0), static_cast<ULONG>(ERROR_DLL_INIT_FAILED));
  HTTPAPI_VERSION two = {2, 0};
  EXPECT_EQ(HttpInitialize(two, HTTP_INITIALIZE_SERVER, nullptr), static_cast<ULONG>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(HttpInitialize(HTTPAPI_VERSION_1, 0, nullptr), static_cast<ULONG>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(HttpInitialize(HTTPAPI_VERSION_1, HTTP_INITIALIZE_SERVER, nullptr), NO_ERROR);
  EXPECT_EQ(HttpCreateHttpHandle(&queue, 0), NO_ERROR);
  CloseHandle(queue);
  EXPECT_EQ(HttpTerminate(HTTP_INITIALIZE_SERVER, nullptr), NO_ERROR);
}

}  // namespace
