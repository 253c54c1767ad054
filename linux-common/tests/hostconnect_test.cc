// The reachability probe against real loopback ports.
#include "linux-common/hostconnect.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <vector>

#include "testsupport.h"

namespace {

// A socket bound to a port of 127.0.0.1, listening with the given backlog
// (or, with a backlog below 0, bound only: a closed port that nobody else can
// take while the test runs); closed on scope end.
class Listener {
 public:
  explicit Listener(int backlog) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    if (backlog >= 0) listen(fd_, backlog);
    socklen_t n = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n);
    port_ = ntohs(a.sin_port);
  }
  ~Listener() { close(fd_); }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

}  // namespace

TEST(HostconnectTest, ListeningClosedNamesAndBadAddresses) {
  Listener listening(16);
  Listener bound_only(-1);
  const int closed = bound_only.port();
  struct Case {
    const char* host;
    int port;
    int expected;
  } cases[] = {
      {"127.0.0.1", listening.port(), 1},   {"127.0.0.1", closed, 0},
      {"localhost", listening.port(), 1},   {"localhost", closed, 0},  // names are looked up
      {"no-such-host.invalid", listening.port(), 0},
      {nullptr, listening.port(), 0},       {"", listening.port(), 0},
      {"127.0.0.1.5", listening.port(), 0}, {"999.0.0.1", listening.port(), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host ? c.host : "(null)");
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(hostconnect(c.host, c.port, 30), c.expected);
    // A refused port answers at once: no wait for the time-out.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  }
}

TEST(HostconnectTest, BlackHoledPortRunsIntoTheTimeout) {
  // A listener that never accepts, its queue filled: further SYNs are dropped.
  Listener full(0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(full.port()));
  inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
  std::vector<int> fillers;
  for (int i = 0; i < 4; ++i) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    fillers.push_back(fd);
  }
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(hostconnect("127.0.0.1", full.port(), 1), 0);
  auto waited = std::chrono::steady_clock::now() - start;
  // Bounded by the time-out, not by the kernel's SYN retries (minutes).
  EXPECT_GE(waited, std::chrono::milliseconds(900));
  EXPECT_LT(waited, std::chrono::seconds(10));
  // A time-out of 0 does not wait for the handshake.
  start = std::chrono::steady_clock::now();
  EXPECT_EQ(hostconnect("127.0.0.1", full.port(), 0), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  for (int fd : fillers) close(fd);
}
