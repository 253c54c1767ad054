#include "frame/host_probe.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/win32/win32.h"
#include "testsupport.h"

namespace {

// A TCP listener on 127.0.0.1 with a port of the system's choice; it
// accepts and drops connections unless told not to.
class Listener {
 public:
  explicit Listener(int backlog = 16, bool accepting = true) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::listen(fd_, backlog), 0);
    socklen_t length = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    if (accepting) {
      acceptor_ = std::thread([this] {
        for (int peer; (peer = ::accept(fd_, nullptr, nullptr)) >= 0;) ::close(peer);
      });
    }
  }
  ~Listener() {
    ::shutdown(fd_, SHUT_RDWR);  // ends the blocked accept
    if (acceptor_.joinable()) acceptor_.join();
    ::close(fd_);
  }
  int port() const { return port_; }
  // Connections waiting in the accept queue.
  unsigned Queued() const {
    tcp_info info{};
    socklen_t length = sizeof info;
    return ::getsockopt(fd_, IPPROTO_TCP, TCP_INFO, &info, &length) == 0 ? info.tcpi_unacked : 0;
  }

 private:
  int fd_;
  int port_;
  std::thread acceptor_;
};

class HostProbeTest : public testing::Test {
 protected:
  void SetUp() override {
    WSADATA data;
    ASSERT_EQ(WSAStartup(MAKEWORD(1, 1), &data), 0);
  }
  void TearDown() override { WSACleanup(); }
};

// The probes' time-outs are generous: a reachable or refused port answers
// at once, and only a very busy machine ever waits for more.
TEST_F(HostProbeTest, ListeningPortIsReachable) {
  Listener listener;
  EXPECT_TRUE(hostconnect("127.0.0.1", listener.port(), 10));
  EXPECT_TRUE(hostconnect("localhost", listener.port(), 10));
  EXPECT_TRUE(hostconnect_resolving("127.0.0.1", listener.port(), 10));
  EXPECT_TRUE(hostconnect_resolving("localhost", listener.port(), 10));
}

TEST_F(HostProbeTest, RefusedPortIsNotReachable) {
  korda::test::RefusingPort closed;
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(hostconnect("127.0.0.1", closed.port(), 10));
  EXPECT_FALSE(hostconnect("localhost", closed.port(), 10));
  EXPECT_FALSE(hostconnect_resolving("localhost", closed.port(), 10));
  // Refused, not timed out.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

TEST_F(HostProbeTest, HostsThatAreNoAddressOrNoName) {
  Listener listener;
  EXPECT_FALSE(hostconnect(nullptr, listener.port(), 1));
  EXPECT_FALSE(hostconnect_resolving(nullptr, listener.port(), 1));
  EXPECT_FALSE(hostconnect("", listener.port(), 1));
  EXPECT_FALSE(hostconnect("999.0.0.1", listener.port(), 1));
  EXPECT_FALSE(hostconnect("no-such-host.invalid", listener.port(), 1));
  EXPECT_FALSE(hostconnect_resolving("no-such-host.invalid", listener.port(), 1));
}

TEST_F(HostProbeTest, SilentPeerTimesOut) {
  // A listener whose accept queue is full drops further SYNs: the connect
  // neither completes nor fails. With backlog 0 one connection fills it;
  // the probe starts only once that one is really queued.
  Listener listener(0, false);
  int filler = ::socket(AF_INET, SOCK_STREAM, 0);
  ::fcntl(filler, F_SETFL, O_NONBLOCK);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(listener.port()));
  ::connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ASSERT_TRUE(korda::test::WaitFor([&] { return listener.Queued() >= 1; }, std::chrono::seconds(30)));

  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(hostconnect("127.0.0.1", listener.port(), 1));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
  ::close(filler);
}

TEST_F(HostProbeTest, WorksWithDescriptorsAbove1024) {
  rlimit limit;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
  if (limit.rlim_cur < 1200 && limit.rlim_max >= 1200) {
    limit.rlim_cur = 1200;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
  std::vector<int> held;
  for (int i = 0; i < 1100; i++) {
    int fd = ::open("/dev/null", O_RDONLY);
    if (fd < 0) break;
    held.push_back(fd);
  }
  if (held.empty() || held.back() < 1024) {
    for (int fd : held) ::close(fd);
    GTEST_SKIP() << "cannot open descriptors above 1024 here";
  }
  Listener listener;
  korda::test::RefusingPort closed;
  EXPECT_TRUE(hostconnect("127.0.0.1", listener.port(), 10));
  EXPECT_FALSE(hostconnect("127.0.0.1", closed.port(), 10));
  for (int fd : held) ::close(fd);
}

TEST_F(HostProbeTest, ResolvingProbesRunSideBySide) {
  // A backlog that holds every probe at once: on a busy machine the
  // acceptor may not run for a while, and a dropped SYN is only resent
  // after a second or more, which is not what this test is about.
  Listener listener(256);
  std::atomic<int> reachable{0};
  std::vector<std::thread> workers;
  for (int t = 0; t < 8; t++) {
    workers.emplace_back([&] {
      for (int i = 0; i < 20; i++) reachable += hostconnect_resolving("localhost", listener.port(), 10) ? 1 : 0;
    });
  }
  for (auto& worker : workers) worker.join();
  EXPECT_EQ(reachable.load(), 8 * 20);
}

}  // namespace
