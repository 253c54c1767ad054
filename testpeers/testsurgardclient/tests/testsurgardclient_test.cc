/*
 * Each test runs the program named by TESTSURGARDCLIENT as a child process and checks its exit
 * status and captured output. OneShotReceiver plays the peer inside the test process: it is
 * already listening before its thread starts, so the port can be used as soon as the object
 * exists. That thread collects one frame, stores it and then replies. Received joins the thread
 * before reading the stored bytes, and this join is what makes the access from the test thread
 * ordered.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "testsupport.h"

namespace {

using namespace std::chrono_literals;

const std::string kFrame = std::string("5012 180001R40722000") + '\x14';

std::string Client() { return getenv("TESTSURGARDCLIENT"); }

// A one-connection receiver on 127.0.0.1 that reads one frame and answers
// with reply (nothing when empty), then closes.
class OneShotReceiver {
 public:
  explicit OneShotReceiver(std::string reply) : reply_(std::move(reply)) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    // The address was bound with port 0, so the kernel picked a free port; getsockname reads it
    // back for the client's command line.
    socklen_t size = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &size);
    port_ = ntohs(a.sin_port);
    listen(fd_, 16);
    thread_ = std::thread([this] {
      int c = accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      char buf[64];
      size_t got = 0;
      // TCP may deliver the frame in pieces, so reading goes on until all 21 bytes are in or the
      // client closes.
      while (got < kFrame.size()) {
        ssize_t n = recv(c, buf + got, sizeof buf - got, 0);
        if (n <= 0) break;
        got += static_cast<size_t>(n);
      }
      received_.assign(buf, got);
      if (!reply_.empty()) send(c, reply_.data(), reply_.size(), MSG_NOSIGNAL);
      close(c);
    });
  }
  ~OneShotReceiver() {
    // If no client ever connected, the thread is still blocked in accept; the shutdown wakes it,
    // so it must come before the join. The descriptor is closed last, when the thread no longer
    // uses it.
    shutdown(fd_, SHUT_RDWR);
    thread_.join();
    close(fd_);
  }
  int port() const { return port_; }
  std::string Received() {
    thread_.join();
    // The destructor joins again, and joining a thread that is not joinable throws, so an empty
    // thread takes the place of the finished one.
    thread_ = std::thread([] {});
    return received_;
  }

 private:
  std::string reply_, received_;
  int fd_ = -1, port_ = 0;
  std::thread thread_;
};

TEST(TestSurgardClientTest, WrongArgumentCountPrintsUsage) {
  korda::test::TempDir dir;
  // Also arguments it cannot use: a port that is no number from 1 to
  // 65535, an address that does not parse.
  for (auto args : {std::vector<std::string>{}, {"5000"}, {"5000", "127.0.0.1", "x"}, {"abc", "127.0.0.1"},
                    {"0", "127.0.0.1"}, {"70000", "127.0.0.1"}, {"5000x", "127.0.0.1"}, {"5000", "12345"},
                    {"5000", "host"}}) {
    SCOPED_TRACE(args.size() == 2 ? args[0] + " " + args[1] : std::to_string(args.size()) + " arguments");
    auto r = korda::test::RunProgram(Client(), args, dir.path(), 10s);
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_NE(r.err.find("Usage "), std::string::npos);
    EXPECT_NE(r.err.find(" <port_num> <address>\n"), std::string::npos);
  }
}

TEST(TestSurgardClientTest, SendsTheFrameAndPrintsTheReply) {
  korda::test::TempDir dir;
  OneShotReceiver receiver(std::string(1, '\x06'));
  auto r = korda::test::RunProgram(Client(), {std::to_string(receiver.port()), "127.0.0.1"},
                                   dir.path(), 20s);
  EXPECT_EQ(r.exit_status, 0);
  // The byte 0x06 shows up twice: raw on the text line, then as the digits 06 below HEX.
  EXPECT_EQ(r.out, "127.0.0.1:" + std::to_string(receiver.port()) + " is open\n\x06\nHEX\n06\n");
  EXPECT_EQ(receiver.Received(), kFrame);
}

TEST(TestSurgardClientTest, NoReplyOrNoReceiverStillEndsWithZero) {
  korda::test::TempDir dir;
  {
    // With an empty reply the receiver closes after the frame, so the client's recv returns 0 and
    // no reply lines are printed.
    OneShotReceiver silent("");
    auto r = korda::test::RunProgram(Client(), {std::to_string(silent.port()), "127.0.0.1"},
                                     dir.path(), 20s);
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.out, "127.0.0.1:" + std::to_string(silent.port()) + " is open\n");
  }
  // A port that stays bound and never listens: nobody else can open it.
  int reserved = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(reserved, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  socklen_t size = sizeof a;
  getsockname(reserved, reinterpret_cast<sockaddr*>(&a), &size);
  int closedPort = ntohs(a.sin_port);
  auto r = korda::test::RunProgram(Client(), {std::to_string(closedPort), "127.0.0.1"},
                                   dir.path(), 20s);
  // Closed only after the client has run, since the open descriptor is what keeps the port
  // reserved.
  close(reserved);
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.out, "");
}

}  // namespace
