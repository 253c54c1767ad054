// WinINet's HTTP client calls against small HTTP and HTTPS servers of the
// test's own (/usr/bin/python3, certificates made by make_test_pki.sh).
#include <gtest/gtest.h>

#include <stdlib.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/win32/win32.h"
#include "testsupport.h"

namespace {

using korda::test::BackgroundProcess;
using korda::test::TempDir;
using korda::test::WaitFor;

// Sends requests through the WinINet handles and checks status, headers, body and last error
// against what small local servers answered or recorded. Exchange opens the session, connection
// and request; Send must succeed before Status or Body gives an answer, and it may be repeated on
// the same request. The plain-HTTP tests share one server process, while the certificate test
// starts one for each certificate. Environment variables steer certificates, proxies and planned
// faults for the whole process, so a test that sets them also clears them.
constexpr auto kLimit = std::chrono::seconds(60);

// A file that does not exist yet gives an empty string, as a stream that failed to open is at its
// end at once. The callers poll files that the server may not have written so far.
std::string Slurp(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class HttpServer {
 public:
  explicit HttpServer(const std::string& cert = "") {
    std::vector<std::string> args = {KORDA_WININET_HTTP_SERVER, "--record", logs_.File("targets")};
    if (!cert.empty()) args.insert(args.end(), {"--cert", cert});
    process_.reset(new BackgroundProcess("/usr/bin/python3", args, logs_.path(), logs_.File("log")));
    WaitFor(
        [&] {
          std::string text = Slurp(logs_.File("log"));
          size_t at = text.find("READY port=");
          // Waits for the whole line before reading the number, so a port that is half written to
          // the log is not taken for the real one.
          if (at != std::string::npos && text.find('\n', at) != std::string::npos) port_ = atoi(text.c_str() + at + 11);
          return port_ > 0 || !process_->Running();
        },
        kLimit);
    EXPECT_GT(port_, 0) << "wininet_http_server.py did not start: " << Slurp(logs_.File("log"));
  }
  int port() const { return port_; }
  // The request targets the server received, one a line.
  std::string Targets() const { return Slurp(logs_.File("targets")); }

 private:
  // Declared before the process and so destroyed after it, as the server's log and its record of
  // targets are kept in this folder.
  TempDir logs_;
  std::unique_ptr<BackgroundProcess> process_;
  int port_ = 0;
};

// The test certificates, made once per test binary.
struct Pki {
  TempDir dir;
  Pki() {
    auto made = korda::test::RunProgram(KORDA_TEST_PKI_SCRIPT, {dir.path()}, dir.path(), std::chrono::seconds(180));
    EXPECT_EQ(made.exit_status, 0) << made.out << made.err;
  }
  std::string File(const char* name) const { return dir.File(name); }
};

// The static is built on the first call, so the script runs only when a test needs certificates,
// and later calls get the same folder.
const Pki& TestPki() {
  static Pki pki;  // its folder is removed when the binary ends
  return pki;
}

// One request's handles, closed at the end of the scope.
struct Exchange {
  HINTERNET session = nullptr, connection = nullptr, request = nullptr;
  BOOL sent = FALSE;
  DWORD error = 0;

  Exchange(int port, const std::wstring& path, DWORD flags = INTERNET_FLAG_KEEP_CONNECTION, DWORD timeout_ms = 0,
           const wchar_t* host = L"127.0.0.1") {
    // The name given here is sent as the User-Agent header, which the echo test looks for.
    session = InternetOpenW(L"clientsender", INTERNET_OPEN_TYPE_PRECONFIG, NULL, NULL, 0);
    EXPECT_NE(session, nullptr);
    if (timeout_ms) {
      for (DWORD option : {INTERNET_OPTION_RECEIVE_TIMEOUT, INTERNET_OPTION_CONNECT_TIMEOUT,
                           INTERNET_OPTION_SEND_TIMEOUT})
        InternetSetOptionW(session, option, &timeout_ms, sizeof(timeout_ms));
    }
    connection = InternetConnectW(session, host, (INTERNET_PORT)port, NULL, NULL, INTERNET_SERVICE_HTTP, 0, 0);
    EXPECT_NE(connection, nullptr);
    request = HttpOpenRequestW(connection, L"GET", path.c_str(), NULL, NULL, NULL, flags, 0);
    EXPECT_NE(request, nullptr);
  }
  ~Exchange() {
    // Closes from the request up to the session, the reverse of the order they were opened in. A
    // test that closes a handle itself must set it to null, or it would be closed twice.
    for (HINTERNET h : {request, connection, session}) {
      if (h) InternetCloseHandle(h);
    }
  }
  // The length -1 tells the call to measure the header text up to its terminator. error is 0 after
  // a success, so a result from an earlier send does not stay behind.
  bool Send(const wchar_t* headers = NULL) {
    sent = HttpSendRequestW(request, headers, (DWORD)-1, NULL, 0);
    error = sent ? 0 : GetLastError();
    return sent;
  }
  DWORD Status() {
    DWORD status = 0, length = sizeof(status);
    EXPECT_TRUE(HttpQueryInfoW(request, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &length, NULL));
    return status;
  }
  // The body as the programs read it: ask what is there, read that much.
  std::string Body(std::vector<DWORD>* pieces = nullptr) {
    std::string body;
    for (;;) {
      DWORD available = 0, read = 0;
      if (!InternetQueryDataAvailable(request, &available, 0, 0)) break;
      // The extra byte keeps the buffer from being empty at the end of the body, where 0 bytes are
      // available. The read of 0 bytes then ends the loop.
      std::vector<char> buffer(available + 1);
      if (!InternetReadFile(request, buffer.data(), available, &read) || read == 0) break;
      if (pieces) pieces->push_back(read);
      body.append(buffer.data(), read);
    }
    return body;
  }
};

std::string Pattern(size_t n) {
  std::string out(n, '\0');
  // The remainder by 251 does not line up with pieces of 8192 bytes: byte 0 is 0 and byte 8192 is
  // 116. Pieces that are swapped or repeated therefore differ from the expected body.
  for (size_t i = 0; i < n; ++i) out[i] = (char)((i * 7) % 251);
  return out;
}

class WinInetHttp : public ::testing::Test {
 protected:
  // One server process serves the whole suite, so its record of targets grows from test to test
  // and a test that searches it needs a path of its own.
  static void SetUpTestSuite() { plain_ = new HttpServer(); }
  static void TearDownTestSuite() {
    delete plain_;
    plain_ = nullptr;
  }
  void SetUp() override {
    ASSERT_GT(plain_->port(), 0);
    // Removes settings that came with the environment or were left by a test that stopped before
    // its own cleanup.
    unsetenv("KORDA_WINPORT_CA_FILE");
    unsetenv("KORDA_WINPORT_FAULTS");
  }
  int port() const { return plain_->port(); }
  static HttpServer* plain_;
};
HttpServer* WinInetHttp::plain_ = nullptr;

TEST_F(WinInetHttp, ErrorStatusesAreAnswersNotFailures) {
  for (DWORD status : {200u, 404u, 500u}) {
    SCOPED_TRACE(status);
    Exchange x(port(), L"/status/" + std::to_wstring(status));
    ASSERT_TRUE(x.Send()) << x.error;
    EXPECT_EQ(x.Status(), status);
    char text[16];
    DWORD length = sizeof(text);
    ASSERT_TRUE(HttpQueryInfoA(x.request, HTTP_QUERY_STATUS_CODE, text, &length, NULL));
    EXPECT_EQ(std::string(text), std::to_string(status));
    // On success the length counts the characters without the terminator, 3 for "404"; a buffer
    // that is too small gets the size with it.
    EXPECT_EQ(length, 3u);
    EXPECT_EQ(x.Body(), "status " + std::to_string(status));
  }
}

TEST_F(WinInetHttp, ChallengeIsReadBackAndTheSameRequestIsSentAgainWithCredentials) {
  Exchange x(port(), L"/auth/basic");
  ASSERT_TRUE(x.Send());
  EXPECT_EQ(x.Status(), (DWORD)HTTP_STATUS_DENIED);
  char challenge[2048];
  DWORD length = sizeof(challenge);
  ASSERT_TRUE(HttpQueryInfo(x.request, HTTP_QUERY_WWW_AUTHENTICATE, challenge, &length, NULL));
  EXPECT_EQ(std::string(challenge), "Basic realm=\"korda\"");
  EXPECT_EQ(length, 19u);
  WCHAR wide[64];
  length = sizeof(wide);
  ASSERT_TRUE(HttpQueryInfoW(x.request, HTTP_QUERY_WWW_AUTHENTICATE, wide, &length, NULL));
  EXPECT_EQ(std::wstring(wide), L"Basic realm=\"korda\"");
  // The W form counts in bytes, not characters: the 19 characters of the challenge make 38 bytes.
  EXPECT_EQ(length, 19u * sizeof(WCHAR));
  char method[16];
  length = sizeof(method);
  // The flag turns the query from the response's headers to those of the request.
  ASSERT_TRUE(HttpQueryInfoA(x.request, HTTP_QUERY_REQUEST_METHOD | HTTP_QUERY_FLAG_REQUEST_HEADERS, method, &length,
                             NULL));
  EXPECT_EQ(std::string(method), "GET");

  // Sent again on the same request handle, without opening a new one. The answer replaces the
  // first one completely, so the challenge can no longer be found afterwards.
  ASSERT_TRUE(x.Send(L"Authorization: Basic a29yZGE6cGFzcw==\r\n")) << x.error;
  EXPECT_EQ(x.Status(), (DWORD)HTTP_STATUS_OK);
  EXPECT_EQ(x.Body(), "authorized: Basic a29yZGE6cGFzcw==");
  // Only the final response's headers are there.
  length = sizeof(challenge);
  EXPECT_FALSE(HttpQueryInfoA(x.request, HTTP_QUERY_WWW_AUTHENTICATE, challenge, &length, NULL));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_HTTP_HEADER_NOT_FOUND);
}

TEST_F(WinInetHttp, ShortBufferGivesTheNeededLength) {
  Exchange x(port(), L"/auth/long");
  ASSERT_TRUE(x.Send());
  // The fixed part has 26 characters, so the value has 3026: too long for the first buffer of
  // 2048. The A form must ask for 3027 bytes and the W form for 6054.
  size_t value_length = std::string("Digest realm=\"\", nonce=\"n\"").size() + 3000;
  char small[2048];
  DWORD length = sizeof(small);
  EXPECT_FALSE(HttpQueryInfoA(x.request, HTTP_QUERY_WWW_AUTHENTICATE, small, &length, NULL));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(length, value_length + 1);
  std::vector<char> enough(length);
  ASSERT_TRUE(HttpQueryInfoA(x.request, HTTP_QUERY_WWW_AUTHENTICATE, enough.data(), &length, NULL));
  EXPECT_EQ(length, value_length);
  EXPECT_EQ(std::string(enough.data()).substr(0, 14), "Digest realm=\"");

  WCHAR wide[16];
  length = sizeof(wide);
  EXPECT_FALSE(HttpQueryInfoW(x.request, HTTP_QUERY_WWW_AUTHENTICATE, wide, &length, NULL));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(length, (value_length + 1) * sizeof(WCHAR));
  DWORD number = 0;
  // Numbers follow the same rule as text: two bytes cannot hold a DWORD, so the call fails and
  // asks for 4.
  length = 2;
  EXPECT_FALSE(HttpQueryInfoA(x.request, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &number, &length, NULL));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(length, 4u);
}

TEST_F(WinInetHttp, BodyComesInPiecesOfAtMost8KbThatJoinToWhatWasSent) {
  for (size_t n : {0u, 1u, 8191u, 8192u, 8193u, 100000u}) {
    SCOPED_TRACE(n);
    Exchange x(port(), L"/body?n=" + std::to_wstring(n));
    ASSERT_TRUE(x.Send());
    std::vector<DWORD> pieces;
    EXPECT_EQ(x.Body(&pieces), Pattern(n));
    for (DWORD piece : pieces) EXPECT_LE(piece, 8192u);
    // Rounds up, so each piece except the last must be full: 0 bytes give no piece, 8192 give one,
    // 8193 give two and 100000 give 13.
    EXPECT_EQ(pieces.size(), (n + 8191) / 8192);
    // Both start at 1 so that a 0 afterwards was written by the calls. The end of the body is a
    // success with 0 bytes, not an error.
    DWORD available = 1, read = 1;
    char byte;
    EXPECT_TRUE(InternetQueryDataAvailable(x.request, &available, 0, 0));
    EXPECT_EQ(available, 0u);
    EXPECT_TRUE(InternetReadFile(x.request, &byte, 1, &read));
    EXPECT_EQ(read, 0u);
  }
  // A reader with a small buffer gets what fits.
  Exchange x(port(), L"/body?n=100");
  ASSERT_TRUE(x.Send());
  char buffer[30];
  DWORD read = 0;
  ASSERT_TRUE(InternetReadFile(x.request, buffer, sizeof(buffer), &read));
  EXPECT_EQ(std::string(buffer, read), Pattern(100).substr(0, 30));
}

// The table shows what is left alone: an existing "%20" is not escaped twice, and "/./../" is not
// shortened. Characters outside ASCII go as escaped UTF-8, U+0448 becoming %D1%88, and a missing
// first slash is added.
TEST_F(WinInetHttp, TargetIsEscapedOnlyWhereARequestLineNeedsItAndHeadersGoAsGiven) {
  struct Case {
    std::wstring path;
    std::string sent;
  } cases[] = {
      {L"/echo/2019-05-14 03:00:00", "/echo/2019-05-14%2003:00:00"},
      {L"/echo/q?date=2019-05-14 03:00:00&id=12", "/echo/q?date=2019-05-14%2003:00:00&id=12"},
      {L"/echo/\"<>\\^`{|}#", "/echo/%22%3C%3E%5C%5E%60%7B%7C%7D%23"},
      {L"/echo/already%20escaped/./../x", "/echo/already%20escaped/./../x"},
      {L"/echo/\x0448\x043a\x043e\x043b\x0430", "/echo/%D1%88%D0%BA%D0%BE%D0%BB%D0%B0"},
      {L"echo/without-slash", "/echo/without-slash"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sent);
    Exchange x(port(), c.path);
    // The first header has no value and must still arrive as an empty one; a header given as a
    // bare name and colon is easily dropped on the way.
    ASSERT_TRUE(x.Send(L"Authorization: \r\nX-Korda: one two\r\n")) << x.error;
    std::string echo = x.Body();
    EXPECT_EQ(echo.substr(0, echo.find('\n')), c.sent);
    EXPECT_NE(echo.find("\nAuthorization: \n"), std::string::npos) << echo;
    EXPECT_NE(echo.find("\nX-Korda: one two\n"), std::string::npos) << echo;
    EXPECT_NE(echo.find("\nUser-Agent: clientsender\n"), std::string::npos) << echo;
  }
  Exchange x(port(), L"/echo");
  EXPECT_FALSE(x.Send(L"not a header line"));
  EXPECT_EQ(x.error, (DWORD)ERROR_HTTP_INVALID_HEADER);
}

TEST_F(WinInetHttp, HeaderBytesOfTheAFormGoAsGivenThoseOfTheWFormAsUtf8) {
  // windows-1251 bytes of a Digest nonce, say: the A form sends them as they
  // are, the W form the UTF-8 of its text.
  Exchange a(port(), L"/echo");
  ASSERT_TRUE(HttpSendRequestA(a.request, "X-Korda: \xCD\xEE\xED\xF1-1\r\n", (DWORD)-1, NULL, 0)) << GetLastError();
  std::string echo = a.Body();
  EXPECT_NE(echo.find("\nX-Korda: \xCD\xEE\xED\xF1-1\n"), std::string::npos) << echo;
  Exchange w(port(), L"/echo");
  ASSERT_TRUE(w.Send(L"X-Korda: \x041d\x043e\x043d\x0441-1\r\n")) << w.error;
  echo = w.Body();
  EXPECT_NE(echo.find("\nX-Korda: \xD0\x9D\xD0\xBE\xD0\xBD\xD1\x81-1\n"), std::string::npos) << echo;
}

TEST_F(WinInetHttp, RedirectsAreFollowedUpToALimit) {
  {
    Exchange x(port(), L"/redirect/3");
    ASSERT_TRUE(x.Send());
    EXPECT_EQ(x.Status(), 200u);
    std::string echo = x.Body();
    EXPECT_EQ(echo.substr(0, echo.find('\n')), "/echo/landed");
  }
  {
    Exchange x(port(), L"/loop");
    // The loop never reaches a final answer, so the send itself fails; the chain of three above
    // ends in a normal 200.
    EXPECT_FALSE(x.Send());
    EXPECT_EQ(x.error, (DWORD)ERROR_HTTP_REDIRECT_FAILED);
  }
  {
    Exchange x(port(), L"/redirect/1", INTERNET_FLAG_KEEP_CONNECTION | INTERNET_FLAG_NO_AUTO_REDIRECT);
    ASSERT_TRUE(x.Send());
    EXPECT_EQ(x.Status(), 302u);
  }
}

TEST_F(WinInetHttp, BodyAbove16MbFailsTheSend) {
  for (const wchar_t* path : {L"/big", L"/big-chunked"}) {
    SCOPED_TRACE(std::string(path, path + wcslen(path)));
    Exchange x(port(), path);
    // The limit strikes in the send and not in a later read, which shows that the body is fetched
    // before Send returns. Afterwards there is no response to read, hence the handle state error
    // below.
    EXPECT_FALSE(x.Send());
    EXPECT_EQ(x.error, (DWORD)ERROR_NOT_ENOUGH_MEMORY);
    DWORD available = 0;
    EXPECT_FALSE(InternetQueryDataAvailable(x.request, &available, 0, 0));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INTERNET_INCORRECT_HANDLE_STATE);
  }
}

TEST_F(WinInetHttp, SilentServerAndClosedPortEndTheSend) {
  {
    Exchange x(port(), L"/silent", INTERNET_FLAG_KEEP_CONNECTION, 1500);
    EXPECT_FALSE(x.Send());
    EXPECT_EQ(x.error, (DWORD)ERROR_INTERNET_TIMEOUT);
  }
  korda::test::RefusingPort closed;
  Exchange x(closed.port(), L"/");
  EXPECT_FALSE(x.Send());
  EXPECT_EQ(x.error, (DWORD)ERROR_INTERNET_CANNOT_CONNECT);
}

// A one-connection HTTP server of the test's own: it answers with a head
// announcing `length` body bytes, sends `burst` of them at once and the rest
// one by one `every_ms` apart, or stops after the burst when every_ms is 0.
// It notes when its last byte left, so that the client's silence is
// measured from there.
class DrippingServer {
 public:
  DrippingServer(size_t length, size_t burst, int every_ms) {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    // On failure the constructor returns with port 0 and no thread. The test checks the port, and
    // the destructor joins only a thread that was started.
    if (bind(listener_, (sockaddr*)&address, sizeof address) != 0 || listen(listener_, 4) != 0 ||
        getsockname(listener_, (sockaddr*)&address, &size) != 0)
      return;
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this, length, burst, every_ms] { Serve(length, burst, every_ms); });
  }
  ~DrippingServer() {
    // Wakes an accept that no client has answered; the socket is closed only after the thread has
    // ended.
    if (listener_ != INVALID_SOCKET) shutdown(listener_, SD_BOTH);
    if (thread_.joinable()) thread_.join();
    if (listener_ != INVALID_SOCKET) closesocket(listener_);
  }
  int port() const { return port_; }
  std::chrono::steady_clock::time_point LastByte() {
    std::lock_guard<std::mutex> hold(mutex_);
    return last_byte_;
  }

 private:
  void Serve(size_t length, size_t burst, int every_ms) {
    SOCKET peer = accept(listener_, nullptr, nullptr);
    if (peer == INVALID_SOCKET) return;
    std::string head;
    char c;
    while (head.find("\r\n\r\n") == std::string::npos && recv(peer, &c, 1, 0) == 1) head += c;
    std::string body = Pattern(length);
    // The full length is announced whatever the burst, so a client that got only part of the body
    // knows that more is due and has to wait.
    std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n" + body.substr(0, burst);
    Sent(peer, answer);
    for (size_t i = burst; every_ms > 0 && i < length; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(every_ms));
      Sent(peer, body.substr(i, 1));
    }
    // Silent until the client gives up (or long after it should have).
    timeval limit = {60, 0};
    setsockopt(peer, SOL_SOCKET, SO_RCVTIMEO, (const char*)&limit, sizeof limit);
    recv(peer, &c, 1, 0);
    closesocket(peer);
  }
  void Sent(SOCKET peer, const std::string& data) {
    send(peer, data.data(), (int)data.size(), 0);
    // The time is taken after the send, under the lock, because the test's thread reads it through
    // LastByte while this one may still be sending.
    std::lock_guard<std::mutex> hold(mutex_);
    last_byte_ = std::chrono::steady_clock::now();
  }
  SOCKET listener_ = INVALID_SOCKET;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::chrono::steady_clock::time_point last_byte_;
};

// The receive time-out is the longest silence a send waits through: counted
// from the last byte (a trickle that never pauses that long is read whole,
// however long it takes in all), and kept to within about 10 %, where
// libcurl's own stall check averaged the speed over some 5 s (a server that
// stopped after 30 body bytes held a 1 s time-out for 7 s).
TEST_F(WinInetHttp, TheReceiveTimeOutIsTheLongestSilenceASendWaitsThrough) {
  const DWORD kTimeoutMs = 1000;
  const double kLoadMarginMs = 600;  // for a loaded machine
  // The third case takes about 3200 ms in all, over three times the time-out, but no gap is longer
  // than 400 ms, so it must succeed. A limit on the total time would fail it.
  struct Case {
    const char* what;
    size_t length, burst;
    int every_ms;
    bool whole;
  } cases[] = {
      {"stall after 30 body bytes", 1000, 30, 0, false},
      {"stall after the head", 1000, 0, 0, false},
      {"8 bytes 400 ms apart", 8, 0, 400, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Declared before the Exchange and so destroyed after it: closing the client's handles lets
    // the server's last recv return.
    DrippingServer server(c.length, c.burst, c.every_ms);
    ASSERT_GT(server.port(), 0);
    Exchange x(server.port(), L"/", INTERNET_FLAG_KEEP_CONNECTION, kTimeoutMs);
    bool sent = x.Send();
    auto returned = std::chrono::steady_clock::now();
    if (c.whole) {
      ASSERT_TRUE(sent) << x.error;
      EXPECT_EQ(x.Body(), Pattern(c.length));
      continue;
    }
    EXPECT_FALSE(sent);
    EXPECT_EQ(x.error, (DWORD)ERROR_INTERNET_TIMEOUT);
    double silence_ms = std::chrono::duration<double, std::milli>(returned - server.LastByte()).count();
    // With a time-out of 1000 ms the silence must last from 900 to 1700 ms, the upper end being
    // 1100 plus the margin for load.
    EXPECT_GE(silence_ms, kTimeoutMs * 0.9) << "measured " << silence_ms << " ms";
    EXPECT_LE(silence_ms, kTimeoutMs * 1.1 + kLoadMarginMs) << "measured " << silence_ms << " ms";
  }
}

TEST_F(WinInetHttp, ClosingTheRequestCancelsASendThatWaits) {
  struct Sender {
    Exchange x;
    BOOL sent = TRUE;
    DWORD error = 0;
    // No other test uses this path, so finding it in the shared server's record means that this
    // very request has arrived.
    explicit Sender(int port) : x(port, L"/silent/cancel") {}
    static DWORD WINAPI Run(LPVOID self) {
      auto* s = static_cast<Sender*>(self);
      s->sent = HttpSendRequestW(s->x.request, NULL, 0, NULL, 0);
      s->error = GetLastError();
      return 0;
    }
  } sender(port());
  HANDLE thread = CreateThread(NULL, 0, Sender::Run, &sender, 0, NULL);
  // Closing earlier could hit a send that has not begun; once the server has the target, the
  // thread is waiting for the answer.
  ASSERT_TRUE(WaitFor([&] { return plain_->Targets().find("/silent/cancel") != std::string::npos; }, kLimit));
  ASSERT_TRUE(InternetCloseHandle(sender.x.request));
  ASSERT_EQ(WaitForSingleObject(thread, 30000), WAIT_OBJECT_0);
  CloseHandle(thread);
  // Already closed above, so the destructor of Exchange must skip it.
  sender.x.request = nullptr;
  EXPECT_FALSE(sender.sent);
  EXPECT_EQ(sender.error, (DWORD)ERROR_INTERNET_OPERATION_CANCELLED);
}

TEST_F(WinInetHttp, ThreadsFetchAtOnceEachWithItsOwnHandles) {
  struct School {
    School(int port, size_t size) : port(port), size(size) {}
    int port;
    size_t size;
    std::string body;
    DWORD status = 0;
    static DWORD WINAPI Run(LPVOID self) {
      auto* s = static_cast<School*>(self);
      Exchange x(s->port, L"/body?n=" + std::to_wstring(s->size));
      if (x.Send()) {
        s->status = x.Status();
        s->body = x.Body();
      }
      return 0;
    }
  };
  std::vector<School> schools;
  // The vector is filled before a thread starts, as growing it would move the elements the threads
  // point to. The sizes run from 20000 to 27777, all different, so a body that reached the wrong
  // thread would be noticed.
  for (size_t i = 0; i < 8; ++i) schools.emplace_back(port(), 20000 + i * 1111);
  std::vector<HANDLE> threads;
  for (School& school : schools) threads.push_back(CreateThread(NULL, 0, School::Run, &school, 0, NULL));
  for (HANDLE thread : threads) {
    EXPECT_EQ(WaitForSingleObject(thread, 60000), WAIT_OBJECT_0);
    CloseHandle(thread);
  }
  for (const School& school : schools) {
    EXPECT_EQ(school.status, 200u);
    EXPECT_EQ(school.body, Pattern(school.size));
  }
}

TEST_F(WinInetHttp, LoopbackNeverGoesThroughAProxy) {
  // Nothing accepts connections on this port, so a request that went by way of the proxy would
  // fail; the sends succeed only if they go straight to the server.
  korda::test::RefusingPort proxy;
  std::string address = "http://127.0.0.1:" + std::to_string(proxy.port());
  setenv("http_proxy", address.c_str(), 1);
  setenv("HTTPS_PROXY", address.c_str(), 1);
  setenv("ALL_PROXY", address.c_str(), 1);
  for (const wchar_t* host : {L"127.0.0.1", L"localhost"}) {
    Exchange x(port(), L"/status/200", INTERNET_FLAG_KEEP_CONNECTION, 0, host);
    EXPECT_TRUE(x.Send()) << x.error;
  }
  unsetenv("http_proxy");
  unsetenv("HTTPS_PROXY");
  unsetenv("ALL_PROXY");
}

TEST_F(WinInetHttp, FaultRuleFailsTheSendOfOneUrl) {
  korda::test::TempDir state;
  setenv("KORDA_WINPORT_ROOT", state.path().c_str(), 1);
  // The rule names a call, a part of the URL and the error to give: 12002 is
  // ERROR_INTERNET_TIMEOUT. The request for /status/202 does not match it and goes through.
  setenv("KORDA_WINPORT_FAULTS", "HttpSendRequestW@/status/201=12002", 1);
  Exchange failing(port(), L"/status/201");
  EXPECT_FALSE(failing.Send());
  EXPECT_EQ(failing.error, (DWORD)ERROR_INTERNET_TIMEOUT);
  Exchange passing(port(), L"/status/202");
  EXPECT_TRUE(passing.Send());
  unsetenv("KORDA_WINPORT_FAULTS");
  unsetenv("KORDA_WINPORT_ROOT");
}

TEST(WinInetHttps, PeerAndHostNameAreAlwaysVerified) {
  const Pki& pki = TestPki();
  // Each server presents a different certificate, so in each case only the certificate or the CA
  // file can explain the error.
  HttpServer good(pki.File("server.pem")), expired(pki.File("expired.pem")), wronghost(pki.File("wronghost.pem"));
  struct Case {
    const char* what;
    int port;
    std::string ca_file;  // empty: the system's store only
    DWORD error;          // 0: the exchange succeeds
  } cases[] = {
      {"trusted through the CA file", good.port(), pki.File("ca.pem"), 0},
      {"not in the system's store", good.port(), "", ERROR_INTERNET_INVALID_CA},
      {"another CA added", good.port(), pki.File("other-ca.pem"), ERROR_INTERNET_INVALID_CA},
      {"expired", expired.port(), pki.File("ca.pem"), ERROR_INTERNET_SEC_CERT_DATE_INVALID},
      {"for another host", wronghost.port(), pki.File("ca.pem"), ERROR_INTERNET_SEC_CERT_CN_INVALID},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The variable has to be cleared as well as set, or the case without a CA file would run with
    // the one from the case before it.
    if (c.ca_file.empty()) {
      unsetenv("KORDA_WINPORT_CA_FILE");
    } else {
      setenv("KORDA_WINPORT_CA_FILE", c.ca_file.c_str(), 1);
    }
    Exchange x(c.port, L"/status/200", INTERNET_FLAG_KEEP_CONNECTION | INTERNET_FLAG_SECURE);
    // Compares the success of the send with the case's expectation: error 0 means that it must
    // succeed, and anything else that it must fail with just that code.
    EXPECT_EQ(x.Send(), c.error == 0);
    EXPECT_EQ(x.error, c.error);
    if (c.error == 0) {
      EXPECT_EQ(x.Body(), "status 200");
    }
  }
  unsetenv("KORDA_WINPORT_CA_FILE");
}

}  // namespace
