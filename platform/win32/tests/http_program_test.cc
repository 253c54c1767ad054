// The program-style test server (win32_http_test_server) answers libcurl
// and raw-socket clients: bodies in pieces, "100 Continue", keep-alive and
// pipelining, HTTP/1.0, clients that go away, the layer's own answers to
// bad heads, and time-outs.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "http_client.h"
#include "platform/win32/win32.h"
#include "testsupport.h"

namespace {

using korda::test::BackgroundProcess;
using korda::test::HttpReply;
using korda::test::RawHttpClient;
using korda::test::RefusingPort;
using korda::test::TempDir;

// The test server on a port of its own, started with `extra_env`.
class TestServer {
 public:
  // Starts the binary named by KORDA_HTTP_TEST_SERVER with one prefix and returns once its log
  // holds READY or 60 s have passed. A time-out only leaves ready_ false, so a test checks ready()
  // before it sends anything.
  explicit TestServer(const std::vector<std::string>& extra_env = {}, const std::string& path = "/app/") {
    port_ = hold_.port();
    log_ = dir_.File("server.log");
    process_ = std::make_unique<BackgroundProcess>(
        std::getenv("KORDA_HTTP_TEST_SERVER"),
        std::vector<std::string>{"http://+:" + std::to_string(port_) + path}, dir_.path(), log_, extra_env);
    ready_ = korda::test::WaitFor([this] { return Log().find("READY") != std::string::npos; }, std::chrono::seconds(60));
  }
  // READY alone is not enough: "failed" anywhere in the log also counts as not ready. The log is
  // read again on each call, so a test that provokes a failed body read would get false
  // afterwards.
  bool ready() const { return ready_ && Log().find("failed") == std::string::npos; }
  int port() const { return port_; }
  std::string Url(const std::string& rest) const { return "http://127.0.0.1:" + std::to_string(port_) + rest; }
  std::string Log() const { return korda::test::ReadFile(log_); }
  // The server writes its log from another process, so a line may come after the client has its
  // reply; hence the wait.
  bool LogHas(const std::string& text) const {
    return korda::test::WaitFor([&] { return Log().find(text) != std::string::npos; }, std::chrono::seconds(60));
  }
  bool Running() { return process_->Running(); }

 private:
  // Members are destroyed in reverse order, so process_ goes before the directory with its log and
  // before the held port. Keep hold_ and dir_ above process_.
  RefusingPort hold_{RefusingPort::kForServerUnderTest};
  TempDir dir_;
  int port_ = 0;
  std::string log_;
  std::unique_ptr<BackgroundProcess> process_;
  bool ready_ = false;
};

// The value of `key=` in the server's report.
std::string Field(const std::string& report, const std::string& key) {
  // The newline in front keeps "body" from matching inside "more-body=". The first line of the
  // report has none before it, so the compare below covers that case.
  size_t at = report.find("\n" + key + "=");
  if (report.compare(0, key.size() + 1, key + "=") == 0) at = 0;
  else if (at == std::string::npos) return "<missing>";
  else at += 1;
  size_t start = at + key.size() + 1;
  // The body may itself hold newlines, so it is taken to the end of the report and has to be the
  // last field.
  if (key == "body") return report.substr(start);
  return report.substr(start, report.find('\n', start) - start);
}

// libcurl's callback for body and headers alike; out is the string set with WRITEDATA or
// HEADERDATA. Returning less than size * count would make curl abort the transfer.
size_t Collect(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

struct CurlReply {
  long status = 0;
  std::string body, headers;
  long connects = 0;
};

// Runs one transfer on a handle the caller owns and may use again, which lets curl keep the
// connection. The handle still holds the addresses of this call's strings afterwards, so a later
// transfer has to come through here, where they are set anew.
CurlReply Perform(CURL* curl, const std::string& url) {
  CurlReply reply;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  // Proxy variables in the environment must not divert requests to 127.0.0.1.
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 60L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply.body);
  // Interim responses pass through this callback too, so reply.headers can hold "100 Continue"
  // ahead of the final head.
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, Collect);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &reply.headers);
  EXPECT_EQ(curl_easy_perform(curl), CURLE_OK);
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
  // Counts the connections opened for this transfer: 0 means that an earlier one was used again.
  curl_easy_getinfo(curl, CURLINFO_NUM_CONNECTS, &reply.connects);
  return reply;
}

// Repeatable letters whose sequence shifts by one every 251 bytes: index 0 gives 'a', 1 gives 'h',
// and 251 gives 'q' where the plain step of 7 would give 'p'. Letters 8192 apart differ by 20 or
// 21 places, so two exchanged pieces of that size show in a comparison.
std::string Pattern(size_t size) {
  std::string text(size, '\0');
  for (size_t i = 0; i < size; ++i) text[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
  return text;
}

TEST(HttpProgram, CurlBodiesArriveWholeInPieces) {
  TestServer server;
  ASSERT_TRUE(server.ready()) << server.Log();
  struct Case {
    const char* what;
    size_t size;
    bool chunked;
  } cases[] = {
      {"small", 10, false},
      {"large, sent after 100 Continue", 100000, false},
      {"chunked", 70000, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string body = Pattern(c.size);
    CURL* curl = curl_easy_init();
    // curl does not copy POSTFIELDS, so body has to outlive Perform.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    // Without "100 Continue" curl would wait this long before it sends the body.
    curl_easy_setopt(curl, CURLOPT_EXPECT_100_TIMEOUT_MS, 60000L);
    curl_slist* headers = nullptr;
    if (c.chunked) headers = curl_slist_append(headers, "Transfer-Encoding: chunked");
    // Asks for the handshake explicitly, whatever size curl itself would start it at.
    if (c.size > 1024) headers = curl_slist_append(headers, "Expect: 100-continue");
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    CurlReply reply = Perform(curl, server.Url("/app/post"));
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(Field(reply.body, "body-bytes"), std::to_string(c.size));
    EXPECT_TRUE(Field(reply.body, "body") == body);
    // Rounds up to the fewest pieces possible when one read returns at most 8192 bytes: 1 for 10
    // bytes, 13 for 100000 and 9 for 70000.
    EXPECT_GE(std::stoul(Field(reply.body, "pieces")), (c.size + 8191) / 8192);
    EXPECT_EQ(Field(reply.body, "verb"), std::to_string(static_cast<int>(HttpVerbPOST)));
    if (c.size > 1024) {
      EXPECT_NE(reply.headers.find("100 Continue"), std::string::npos);
    }
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
  }
}

TEST(HttpProgram, CurlKeepsItsConnectionAndSeesTheProgramsHeaders) {
  TestServer server;
  ASSERT_TRUE(server.ready()) << server.Log();
  CURL* curl = curl_easy_init();
  for (int i = 0; i < 3; ++i) {
    CurlReply reply = Perform(curl, server.Url("/app/k" + std::to_string(i) + "?n=" + std::to_string(i)));
    EXPECT_EQ(reply.status, 200);
    // One handle serves all requests: the first opens the connection and the later ones must find
    // it still open.
    EXPECT_EQ(reply.connects, i == 0 ? 1 : 0) << "request " << i;
    EXPECT_EQ(Field(reply.body, "url"), server.Url("/app/k" + std::to_string(i) + "?n=" + std::to_string(i)));
    EXPECT_EQ(Field(reply.body, "record"), "inside");
    EXPECT_EQ(Field(reply.body, "more-body"), "0");
    EXPECT_NE(reply.headers.find("Content-Type: text/plain"), std::string::npos);
  }
  // A 401 with an empty body must leave the connection usable as well; Content-Length: 0 tells
  // curl where the response ends.
  CurlReply challenge = Perform(curl, server.Url("/app/x?challenge"));
  EXPECT_EQ(challenge.status, 401);
  EXPECT_NE(challenge.headers.find("HTTP/1.1 401 Authentication Required\r\n"), std::string::npos);
  EXPECT_NE(challenge.headers.find("WWW-Authenticate: Basic realm=\"test\"\r\n"), std::string::npos);
  EXPECT_NE(challenge.headers.find("Content-Length: 0\r\n"), std::string::npos);
  EXPECT_EQ(challenge.connects, 0);
  curl_easy_cleanup(curl);
}

TEST(HttpProgram, ExpectContinueIsAnsweredWhenTheBodyIsRead) {
  TestServer server;
  ASSERT_TRUE(server.ready()) << server.Log();
  RawHttpClient client(server.port());
  client.Send("POST /app/c HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\nExpect: 100-continue\r\n\r\n");
  // The client holds the body back until the server asks for it.
  HttpReply go_on = client.Read();
  EXPECT_EQ(go_on.status, 100);
  EXPECT_EQ(go_on.reason, "Continue");
  client.Send("hello");
  HttpReply reply = client.Read();
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(Field(reply.body, "body"), "hello");
}

TEST(HttpProgram, PipelinedRequestsAreAnsweredInOrder) {
  TestServer server;
  ASSERT_TRUE(server.ready()) << server.Log();
  RawHttpClient client(server.port());
  // All four go out together, so later requests already wait behind the first. The bodies of p2
  // and p3 are delimited in different ways, and p3 leaves its body unread; a byte of it left over
  // would be taken for the start of p4.
  client.Send(
      "GET /app/p1 HTTP/1.1\r\nHost: h\r\n\r\n"
      "POST /app/p2 HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\n\r\nabc"
      "POST /app/p3?noread HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nxy\r\n0\r\n\r\n"
      "GET /app/p4 HTTP/1.1\r\nHost: h\r\n\r\n");
  const char* paths[] = {"/app/p1", "/app/p2", "/app/p3", "/app/p4"};
  for (const char* path : paths) {
    SCOPED_TRACE(path);
    HttpReply reply = client.Read();
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(Field(reply.body, "path"), path);
    EXPECT_EQ(reply.headers.count("connection"), 0u);
  }
}

TEST(HttpProgram, ConnectionCloseAndHttp10) {
  TestServer server;
  ASSERT_TRUE(server.ready()) << server.Log();
  struct Case {
    const char* what;
    std::string head;
    bool closes;
    const char* connection;  // the response's Connection header
  } cases[] = {
      {"HTTP/1.0", "GET /app/a HTTP/1.0\r\n\r\n", true, "close"},
      {"HTTP/1.0 keep-alive", "GET /app/a HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n", false, "keep-alive"},
      {"HTTP/1.1 close", "GET /app/a HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n", true, "close"},
      {"unread small body kept", "POST /app/a?noread HTTP/1.1\r\nHost: h\r\nContent-Length: 10\r\n\r\n0123456789", false, ""},
      {"unread large body closes",
       "POST /app/a?noread HTTP/1.1\r\nHost: h\r\nContent-Length: 200000\r\n\r\n" + std::string(200000, 'z'), true,
       "close"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RawHttpClient client(server.port());
    client.Send(c.head);
    HttpReply reply = client.Read();
    EXPECT_EQ(reply.status, 200);
    // A missing header compares as an empty string, which the unread small body case expects.
    EXPECT_EQ(reply.headers.count("connection") ? reply.headers["connection"] : "", c.connection);
    if (c.closes) {
      EXPECT_TRUE(client.WaitClosed());
    } else {
      // Only a second answer proves that the connection is usable: the ten unread body bytes must
      // be skipped first, or they would be parsed as the next request line.
      client.Send("GET /app/second HTTP/1.1\r\nHost: h\r\n\r\n");
      EXPECT_EQ(Field(client.Read().body, "path"), "/app/second");
    }
  }
}

TEST(HttpProgram, ChunkedBodyInOddPieces) {
  TestServer server;
  ASSERT_TRUE(server.ready()) << server.Log();
  RawHttpClient client(server.port());
  client.Send("POST /app/c HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n");
  // Chunks of 5, 1 and 10 bytes (the size A is hexadecimal) make "hello 0123456789". The first
  // size carries an extension and a trailer follows the zero chunk; neither may end up in the
  // body.
  const std::string framed = "5;name=value\r\nhello\r\n1\r\n \r\nA\r\n0123456789\r\n0\r\nX-Trailer: t\r\n\r\n";
  // The 61 bytes go out as twenty writes of 3 and one of 1, so cuts fall within size lines and
  // line ends; the final line feed goes alone.
  for (size_t i = 0; i < framed.size(); i += 3) client.Send(framed.substr(i, 3));
  HttpReply reply = client.Read();
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(Field(reply.body, "body"), "hello 0123456789");
  // The connection goes on after the trailer.
  client.Send("GET /app/after HTTP/1.1\r\nHost: h\r\n\r\n");
  EXPECT_EQ(Field(client.Read().body, "path"), "/app/after");
}

TEST(HttpProgram, ClientGoneBeforeItsBodyAndTheServerGoesOn) {
  TestServer server;
  ASSERT_TRUE(server.ready()) << server.Log();
  {
    RawHttpClient client(server.port());
    // Announces 1000 bytes but sends 11. The end of the block closes the socket, so the program's
    // read of the body has to fail.
    client.Send("POST /app/gone HTTP/1.1\r\nHost: h\r\nContent-Length: 1000\r\n\r\nonly-a-part");
  }
  // 1229 is ERROR_CONNECTION_INVALID. The wait also puts this failure before the next client
  // starts.
  EXPECT_TRUE(server.LogHas("HttpReceiveRequestEntityBody failed with 1229"));
  {
    RawHttpClient client(server.port());
    client.Send("POST /app/bad HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n");
    HttpReply reply = client.Read();
    EXPECT_EQ(reply.status, 400);  // broken framing: the layer answers and closes
    EXPECT_TRUE(client.WaitClosed());
  }
  EXPECT_TRUE(server.Running());
  RawHttpClient next(server.port());
  next.Send("GET /app/next HTTP/1.1\r\nHost: h\r\n\r\n");
  EXPECT_EQ(Field(next.Read().body, "path"), "/app/next");
}

TEST(HttpProgram, LongUrlAndHeaderGrowTheProgramsBuffer) {
  TestServer server;
  ASSERT_TRUE(server.ready()) << server.Log();
  // URL and header come to about 7000 characters: too much for the program's first buffer, so it
  // must ask again with a larger one, yet under the 16 KB limit of a head.
  const std::string path = "/app/" + std::string(3000, 'u');
  RawHttpClient client(server.port());
  client.Send("GET " + path + " HTTP/1.1\r\nHost: h\r\nX-Big: " + std::string(4000, 'h') + "\r\n\r\n");
  HttpReply reply = client.Read();
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(Field(reply.body, "path"), path);
  EXPECT_NE(reply.body.find("header X-Big: " + std::string(4000, 'h') + "\n"), std::string::npos);
  EXPECT_EQ(Field(reply.body, "record"), "inside");
  EXPECT_TRUE(server.LogHas("more data"));
}

TEST(HttpProgram, HeadsInSmallPiecesAndWithBareLineFeeds) {
  TestServer server;
  ASSERT_TRUE(server.ready()) << server.Log();
  struct Case {
    const char* what;
    std::string head;
    size_t piece;
  } cases[] = {
      {"a byte at a time", "GET /app/bytes HTTP/1.1\r\nHost: h\r\nX-A: 1\r\n\r\n", 1},
      {"bare line feeds", "GET /app/lf HTTP/1.1\nHost: h\n\n", 64},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RawHttpClient client(server.port());
    // A piece of 1 sends each byte by itself; 64 is more than the 30 bytes of the second head, so
    // that goes out whole.
    for (size_t i = 0; i < c.head.size(); i += c.piece) client.Send(c.head.substr(i, c.piece));
    HttpReply reply = client.Read();
    EXPECT_EQ(reply.status, 200);
    // The target starts at 4, behind "GET ", and ends at the next space.
    EXPECT_EQ(Field(reply.body, "path"), c.head.substr(4, c.head.find(' ', 4) - 4));
  }
}

TEST(HttpProgram, BadHeadsGetTheLayersAnswer) {
  TestServer server;
  ASSERT_TRUE(server.ready()) << server.Log();
  struct Case {
    const char* what;
    std::string head;
    int status;
  } cases[] = {
      {"not HTTP", "HELLO\r\n\r\n", 400},
      {"header without colon", "GET /app/ HTTP/1.1\r\nHost h\r\n\r\n", 400},
      {"folded header", "GET /app/ HTTP/1.1\r\nHost: h\r\nX-A: 1\r\n  2\r\n\r\n", 400},
      {"bad escape", "GET /app/%zz HTTP/1.1\r\nHost: h\r\n\r\n", 400},
      {"short escape", "GET /app/%4 HTTP/1.1\r\nHost: h\r\n\r\n", 400},
      {"two lengths", "POST /app/ HTTP/1.1\r\nHost: h\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n", 400},
      {"length and chunked", "POST /app/ HTTP/1.1\r\nHost: h\r\nContent-Length: 1\r\nTransfer-Encoding: chunked\r\n\r\n", 400},
      {"unknown coding", "POST /app/ HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: gzip\r\n\r\n", 400},
      {"length not a number", "POST /app/ HTTP/1.1\r\nHost: h\r\nContent-Length: -1\r\n\r\n", 400},
      {"two hosts", "GET /app/ HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", 400},
      {"head above 16 KB", "GET /app/ HTTP/1.1\r\nHost: h\r\nX-Pad: " + std::string(17000, 'p') + "\r\n\r\n", 400},
      {"not registered", "GET /other/ HTTP/1.1\r\nHost: h\r\n\r\n", 404},
  };
  // The layer closes after each of these answers, even the 404, so every case needs its own
  // client.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RawHttpClient client(server.port());
    client.Send(c.head);
    HttpReply reply = client.Read();
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.headers["connection"], "close");
    EXPECT_TRUE(client.WaitClosed());
  }
  EXPECT_EQ(server.Log().find("more data"), std::string::npos);  // none reached the program
}

TEST(HttpProgram, SlowAndIdleConnectionsAreClosed) {
  // One second is well below the 60 s a client waits, so WaitClosed sees the server's time-out and
  // not its own.
  TestServer server({"KORDA_WINPORT_HTTP_TIMEOUT_MS=1000"});
  ASSERT_TRUE(server.ready()) << server.Log();
  // These stop at three stages: within the head, before any byte, and after 5 of 10 body bytes.
  // All are open together, so their time-outs run side by side.
  RawHttpClient incomplete(server.port()), idle(server.port()), stalled(server.port());
  incomplete.Send("GET /app/ HTTP/1.1\r\nHost: h\r\n");  // the head never ends
  stalled.Send("POST /app/s HTTP/1.1\r\nHost: h\r\nContent-Length: 10\r\n\r\n12345");  // the body stops
  EXPECT_TRUE(incomplete.WaitClosed());
  EXPECT_TRUE(idle.WaitClosed());
  EXPECT_TRUE(stalled.WaitClosed());
  // Only the stalled request had a whole head and so reached the program, whose read of the body
  // then fails.
  EXPECT_TRUE(server.LogHas("HttpReceiveRequestEntityBody failed with 1229"));
  RawHttpClient next(server.port());
  next.Send("GET /app/next HTTP/1.1\r\nHost: h\r\n\r\n");
  EXPECT_EQ(Field(next.Read().body, "path"), "/app/next");
}

}  // namespace
