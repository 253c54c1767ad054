#include "frame_split.h"

#include <arpa/inet.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "settings.h"
#include "testsupport.h"

#include "receiver.h"
#include "test_frames.h"

namespace {

using namespace frames;

// What a connection makes of its pending bytes: "F<n>" per frame, "B<n>"
// per dropped block, and "+<n>" for the bytes left waiting.
std::string Take(std::string pending) {
  std::string out;
  for (;;) {
    FrameScan s = NextFrame(pending.data(), pending.size());
    if (s.result == ScanResult::kNeedMore) break;
    out += (s.result == ScanResult::kFrame ? "F" : "B") + std::to_string(s.size) + " ";
    pending.erase(0, s.size);
  }
  return out + "+" + std::to_string(pending.size());
}

TEST(FrameSplitTest, FramesAreTakenOneByOne) {
  const struct {
    std::string bytes;
    std::string expected;
  } cases[] = {
      {kSimple, "F21 +0"},
      {kSimple + kSimple, "F21 F21 +0"},                 // two frames, one read
      {kSimple + kHeartbeat + kIMEITime, "F21 F21 F47 +0"},
      {kSimple.substr(0, 10), "+10"},                    // first half of a split frame
      {kSimple + kV4.substr(0, 7), "F21 +7"},
      {"", "+0"},
      {"abcde", "B5 +0"},                                // garbage: dropped at once
      {"abcde" + kSimple, "B5 F21 +0"},                  // noise in front of a frame
      {std::string(100, 'a') + kIMEITime, "B100 F47 +0"},
      {"5012x", "B5 +0"},                                // byte 4 not a blank
      {kSimple.substr(0, 20) + " " + '\x14', "B22 +0"},  // DC4 one position off
      {kSimple.substr(0, 20) + std::string(30, ' '), "B50 +0"},  // longer than any frame
      {"\xFF\xF4\xFF\xFD\x06", "B5 +0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(Take(c.bytes), c.expected);
  }
}

TEST(FrameSplitTest, ASplitFrameIsCompletedByTheNextRead) {
  std::string pending = kSimpleTime.substr(0, 17);
  EXPECT_EQ(NextFrame(pending.data(), pending.size()).result, ScanResult::kNeedMore);
  pending += kSimpleTime.substr(17);
  FrameScan s = NextFrame(pending.data(), pending.size());
  EXPECT_EQ(s.result, ScanResult::kFrame);
  EXPECT_EQ(s.size, 35u);
}

TEST(FrameSplitTest, ClosingSequences) {
  EXPECT_TRUE(IsClosingSequence("\xFF\xF4\xFF\xFD\x06", 5));
  EXPECT_TRUE(IsClosingSequence("\x03", 1));
  EXPECT_FALSE(IsClosingSequence("\xFF\xF4\xFF\xFD", 4));
  EXPECT_FALSE(IsClosingSequence("\x03\x03", 2));
  EXPECT_FALSE(IsClosingSequence(kSimple.data(), kSimple.size()));
}

TEST(ReceiverAllowedTest, OnlyNamedPeersOrLoopbackByDefault) {
  const struct {
    const char* list;
    const char* peer;
    bool allowed;
  } cases[] = {
      {"", "127.0.0.1", true},   {"", "127.1.2.3", true},         {"", "10.0.0.1", false},
      {"10.0.0.1", "10.0.0.1", true}, {"10.0.0.1, 10.0.0.2", "10.0.0.2", true},
      {"10.0.0.1", "127.0.0.1", false}, {"*", "192.0.2.7", true}, {"bogus", "127.0.0.1", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.list) + " / " + c.peer);
    in_addr a{};
    ASSERT_EQ(inet_pton(AF_INET, c.peer, &a), 1);
    EXPECT_EQ(ReceiverAllowed(c.list, a.s_addr), c.allowed);
  }
}

// A connection handler on one end of a socket pair; the test is the
// receiver on the other.
class HandlerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    memset(&gp, 0, sizeof gp);
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv_), 0);
    connection_.fd = sv_[0];
    handler_ = std::thread([this] { connection_handler(&connection_); });
    timeval wait{20, 0};
    setsockopt(sv_[1], SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  }
  void TearDown() override {
    shutdown(sv_[1], SHUT_RDWR);  // ends a handler that is still reading
    handler_.join();
    close(sv_[1]);
  }
  // Sends bytes and waits until the handler has read them all, so that the
  // next send is a receive of its own.
  void SendAlone(const std::string& bytes) {
    ASSERT_EQ(send(sv_[1], bytes.data(), bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size()));
    ASSERT_TRUE(korda::test::WaitFor(
        [&] {
          int unread = -1;
          return ioctl(sv_[1], SIOCOUTQ, &unread) == 0 && unread == 0;
        },
        std::chrono::seconds(20)));
  }
  // True when the handler closed its end without sending anything.
  bool ClosedSilently() {
    char byte;
    return recv(sv_[1], &byte, 1, 0) == 0;
  }
  int sv_[2] = {-1, -1};
  Connection connection_;
  std::thread handler_;
};

TEST_F(HandlerTest, ClosingSequenceEndsTheConnection) {
  SendAlone("\xFF\xF4\xFF\xFD\x06");
  EXPECT_TRUE(ClosedSilently());
}

TEST_F(HandlerTest, ClosingByteAfterHalfAFrameEndsTheConnection) {
  SendAlone(kSimple.substr(0, 9));
  SendAlone("\x03");
  EXPECT_TRUE(ClosedSilently());
}

TEST_F(HandlerTest, GarbageGetsNoReplyAndTheConnectionStaysOpen) {
  SendAlone("abcde");
  SendAlone(kSimple.substr(0, 20) + " " + '\x14');  // DC4 one position off
  timeval shortWait{0, 300 * 1000};
  setsockopt(sv_[1], SOL_SOCKET, SO_RCVTIMEO, &shortWait, sizeof shortWait);
  char byte;
  EXPECT_EQ(recv(sv_[1], &byte, 1, 0), -1);  // nothing came, nothing closed
  EXPECT_EQ(errno, EAGAIN);
}

}  // namespace
