// The test event server as a process on 127.0.0.1, spoken to with raw sockets.
#include "testsupport.h"

#include <arpa/inet.h>
#include <jansson.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <optional>
#include <string>

using namespace korda::test;
using namespace std::chrono_literals;

namespace {

std::string ServerExe() { return std::getenv("TESTVARDUNSERVER"); }

// A blocking connection that keeps unread bytes in buf_ between calls, so answers that arrive
// together are still returned one at a time.
class Client {
 public:
  explicit Client(int port) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~Client() { close(fd_); }
  bool connected() const { return connected_; }
  // ASSERT_EQ returns from the enclosing function, which must be void; a failed send is recorded,
  // but the calling test runs on.
  void Send(const std::string& s) { ASSERT_EQ(send(fd_, s.data(), s.size(), MSG_NOSIGNAL), (ssize_t)s.size()); }

  // One answer (head and Content-Length body), or nothing within limit.
  std::optional<std::string> ReadAnswer(std::chrono::milliseconds limit = 20s) {
    // Fixed once, so an answer arriving in many small pieces cannot stretch the limit.
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      size_t head_end = buf_.find("\r\n\r\n");
      if (head_end != std::string::npos) {
        size_t cl = buf_.find("Content-Length: ");
        // "Content-Length: " is 16 characters long, and stoul stops at the carriage return after
        // the digits. With the head ending at 100 and a length of 171, want is 100 + 4 + 171 =
        // 275.
        size_t want = head_end + 4 + std::stoul(buf_.substr(cl + 16));
        if (buf_.size() >= want) {
          std::string a = buf_.substr(0, want);
          // Bytes past this answer stay for the next call.
          buf_.erase(0, want);
          return a;
        }
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
      char tmp[4096];
      ssize_t n = recv(fd_, tmp, sizeof tmp, 0);
      // A closed connection gives the same empty result as silence, so callers cannot tell the two
      // apart.
      if (n <= 0) return std::nullopt;
      buf_.append(tmp, static_cast<size_t>(n));
    }
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
  std::string buf_;
};

std::string Post(const std::string& path) {
  return "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n\r\n";
}

// Needs a complete answer such as ReadAnswer returns; the 4 skips the blank line's "\r\n\r\n".
std::string Body(const std::string& answer) { return answer.substr(answer.find("\r\n\r\n") + 4); }

// Releases the root value. The array and object getters return borrowed pointers, so what they
// give is valid only while the owning Json lives.
struct JsonDeleter {
  void operator()(json_t* j) const { json_decref(j); }
};
using Json = std::unique_ptr<json_t, JsonDeleter>;
// Text that does not parse gives a null pointer, which json_is_array reports as false, so the
// tests' ASSERT_TRUE catches it.
Json ParseJson(const std::string& s) { return Json(json_loads(s.c_str(), 0, nullptr)); }

// Starts a server process of its own for each test, so event counters begin at 1 every time and no
// test depends on another.
class TestVardunServer : public ::testing::Test {
 protected:
  void SetUp() override {
    // A port picked free may be taken before the server binds it; the server
    // then ends with a failure status and another port is tried.
    for (int attempt = 0; attempt < 5; ++attempt) {
      port_ = FreePort();
      server_ = std::make_unique<BackgroundProcess>(
          ServerExe(), std::vector<std::string>{std::to_string(port_), "127.0.0.1"}, dir_.path(), Log());
      // The wait ends at the listen line, at an early exit or after 30 seconds, so the next line
      // checks again which of these it was.
      WaitFor([&] { return Listening() || !server_->Running(); }, 30s);
      if (Listening() && server_->Running()) return;
    }
    FAIL() << ReadFile(Log());
  }
  bool Listening() const { return ReadFile(Log()).find("Waiting for incoming connections") != std::string::npos; }
  std::string Log() const { return dir_.File("server.log"); }
  TempDir dir_;
  int port_ = 0;
  // Declared after dir_ and therefore destroyed before it.
  std::unique_ptr<BackgroundProcess> server_;
};

TEST_F(TestVardunServer, EventCounterRisesWithEveryAnswerAndCarriesTheTime) {
  Client c(port_);
  ASSERT_TRUE(c.connected());
  for (int want = 1; want <= 2; ++want) {
    // Taken before the request goes out, so the server's time cannot be earlier; the upper bound
    // below allows two seconds for the round trip.
    long long before = time(nullptr);
    c.Send(Post("/GetEvents"));
    auto a = c.ReadAnswer();
    ASSERT_TRUE(a);
    // rfind with position 0 can match only at the start, which makes this a prefix check.
    EXPECT_EQ(a->rfind("HTTP/1.1 200 OK\r\nVersion: HTTP/1.1\r\nContent-Type: text/html; charset=utf-8\r\n", 0), 0u);
    std::string body = Body(*a);
    EXPECT_EQ(body.front(), '[');
    EXPECT_EQ(body.substr(body.size() - 2), "}]");
    EXPECT_EQ(body.find(' '), std::string::npos);
    Json j = ParseJson(body);
    ASSERT_TRUE(json_is_array(j.get()));
    json_t* e = json_array_get(j.get(), 0);
    // The counter is compared as a string: json_string_value returns null for a JSON number, and
    // the comparison would then fail.
    EXPECT_STREQ(json_string_value(json_object_get(e, "inc_counter")), std::to_string(want).c_str());
    long long date = std::atoll(json_string_value(json_object_get(e, "event_date")));
    EXPECT_GE(date, before);
    EXPECT_LE(date, before + 2);
    EXPECT_STREQ(json_string_value(json_object_get(e, "object_id")), "1");
    EXPECT_STREQ(json_string_value(json_object_get(e, "alarm")), "501");
    EXPECT_STREQ(json_string_value(json_object_get(e, "status")), "101");
  }
}

TEST_F(TestVardunServer, ObjectsAnswerHasByteExactLengthAndOnePassport) {
  Client c(port_);
  c.Send(Post("/GetObjects"));
  auto a = c.ReadAnswer();
  ASSERT_TRUE(a);
  std::string body = Body(*a);
  // Both sides count bytes, so a length counted in characters would show up here because of the
  // Cyrillic text.
  EXPECT_NE(a->find("Content-Length: " + std::to_string(body.size()) + "\r\n"), std::string::npos);
  Json j = ParseJson(body);
  ASSERT_TRUE(json_is_array(j.get()));
  ASSERT_EQ(json_array_size(j.get()), 1u);
  json_t* p = json_object_get(json_array_get(j.get(), 0), "passport");
  // A bare number here, whereas the event body carries its update_date in quotes.
  EXPECT_TRUE(json_is_integer(json_object_get(p, "update_date")));
  EXPECT_STREQ(json_string_value(json_object_get(p, "latitude")), "52.4777");
  json_t* persons = json_object_get(p, "resp_persons");
  ASSERT_EQ(json_array_size(persons), 2u);
  EXPECT_TRUE(json_object_get(json_array_get(persons, 0), "fullname"));
  // A missing key gives null, so this pins the spelling without the underscore.
  EXPECT_FALSE(json_object_get(json_array_get(persons, 0), "full_name"));
  EXPECT_EQ(json_array_size(json_object_get(p, "pictures")), 2u);
}

TEST_F(TestVardunServer, RoutesBySubstringOfThePath) {
  // The second path contains both names and gets events, because the server looks for GetEvents
  // first. The last one shows that matching is case-sensitive.
  struct Case {
    std::string path;
    const char* marker;  // nullptr: no answer
  } cases[] = {
      {"/api/GetEventsNow", "inc_counter"},
      {"/GetObjects/GetEvents", "inc_counter"},
      {"/x/GetObjects?y=1", "passport"},
      {"/", nullptr},
      {"/getevents", nullptr},
  };
  for (const auto& cs : cases) {
    SCOPED_TRACE(cs.path);
    Client c(port_);
    c.Send("GET " + cs.path + " HTTP/1.1\r\n\r\n");
    // The wait for a missing answer runs to its limit, so it is kept short; an expected answer
    // gets 20 seconds to allow for a busy machine.
    auto a = c.ReadAnswer(cs.marker ? 20s : 300ms);
    if (cs.marker) {
      ASSERT_TRUE(a);
      EXPECT_NE(a->find(cs.marker), std::string::npos);
    } else {
      EXPECT_FALSE(a);
      // The connection stays open for the next request.
      c.Send(Post("/GetObjects"));
      EXPECT_TRUE(c.ReadAnswer());
    }
  }
}

TEST_F(TestVardunServer, TwoRequestsOnOneConnectionGetTwoAnswers) {
  Client c(port_);
  c.Send(Post("/GetEvents"));
  ASSERT_TRUE(c.ReadAnswer());
  c.Send(Post("/GetObjects"));
  auto a = c.ReadAnswer();
  ASSERT_TRUE(a);
  EXPECT_NE(a->find("passport"), std::string::npos);
}

TEST_F(TestVardunServer, HeadSplitOverTwoReadsIsNotAnswered) {
  Client c(port_);
  // A first answer shows the connection's thread waiting in its receive, so
  // the first half below arrives as a read of its own.
  c.Send(Post("/GetObjects"));
  ASSERT_TRUE(c.ReadAnswer());
  std::string req = Post("/GetEvents");
  // Sends "POST /GetE", an incomplete head that the server drops.
  c.Send(req.substr(0, 10));
  // The pause makes the two halves arrive as two reads; each is parsed alone.
  EXPECT_FALSE(c.ReadAnswer(1000ms));
  // The rest begins with "vents HTTP/1.1", which is no valid request line by itself.
  c.Send(req.substr(10));
  EXPECT_FALSE(c.ReadAnswer(1000ms));
  c.Send(req);
  auto a = c.ReadAnswer();
  ASSERT_TRUE(a);
  // Still 1, which shows that neither half reached GetEvents.
  EXPECT_NE(a->find("\"inc_counter\":\"1\""), std::string::npos);
}

TEST_F(TestVardunServer, TelnetInterruptClosesAndClientsThatLeaveDoNotStopIt) {
  // Each client leaves without reading its answer, so the server may be sending to a connection
  // that is already gone.
  for (int i = 0; i < 20; ++i) {
    Client gone(port_);
    gone.Send(Post("/GetObjects"));
  }
  Client c(port_);
  // None of the five bytes is zero, so the conversion to std::string keeps them all and the server
  // can match the exact length.
  c.Send("\xFF\xF4\xFF\xFD\x06");
  EXPECT_FALSE(c.ReadAnswer(1000ms));
  // A new connection is answered, so the interrupt ended only the one that sent it.
  Client d(port_);
  d.Send(Post("/GetObjects"));
  EXPECT_TRUE(d.ReadAnswer());
  EXPECT_TRUE(server_->Running());
}

TEST_F(TestVardunServer, SigtermEndsWithStatusOne) {
  // Status 1 comes from the watcher thread's _exit(1). Stop sleeps for two seconds first, which
  // the 30-second limit has to cover.
  EXPECT_EQ(server_->Stop(SIGTERM, 30s), 1);
  EXPECT_NE(ReadFile(Log()).find("Quit of program is successfull!"), std::string::npos);
}

TEST(TestVardunServerStart, UsageAndListenFailuresAreReported) {
  TempDir dir;
  // No port, a port that is no number from 1 to 65535, an address that does
  // not parse: the usage and a failure, never a listener elsewhere.
  for (auto args : {std::vector<std::string>{}, {"abc"}, {"0"}, {"65536"}, {"80x"}, {"-5"}, {"8080", "12345"},
                    {"8080", "localhost"}}) {
    SCOPED_TRACE(args.empty() ? "no argument" : args[0] + (args.size() > 1 ? " " + args[1] : ""));
    ProcessResult usage = RunProgram(ServerExe(), args, dir.path(), 30s);
    // main returns -1, and the system keeps only the low eight bits of an exit status: 255.
    EXPECT_EQ(usage.exit_status, 255);
    EXPECT_NE(usage.out.find("usage: <port>"), std::string::npos);
    EXPECT_EQ(usage.out.find("Start server"), std::string::npos) << usage.out;
  }

  // A port that is taken: the harness must see a failure.
  int taken = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = 0;
  inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
  ASSERT_EQ(bind(taken, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  // With a listener on the port, Linux refuses the server's bind even though the server sets
  // SO_REUSEADDR.
  ASSERT_EQ(listen(taken, 1), 0);
  socklen_t len = sizeof a;
  getsockname(taken, reinterpret_cast<sockaddr*>(&a), &len);
  ProcessResult busy = RunProgram(ServerExe(), {std::to_string(ntohs(a.sin_port)), "127.0.0.1"}, dir.path(), 30s);
  // Released only after the run, so the port is taken for as long as the server tries it.
  close(taken);
  // PrepareServer returns -1 here, which main turns into exit status 2.
  EXPECT_NE(busy.exit_status, 0);
  EXPECT_NE(busy.out.find("Bind failed. Error ["), std::string::npos);
}

}  // namespace
