// The test EGTS server against the hand-computed fixtures: it takes the
// converter's authorisation packet, logs its record, and answers with the
// fixture bytes, so its checksums agree with the hand-computed ones.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "egts_server_fixture.h"

namespace {

std::vector<uint8_t> Hex(const std::string& text) {
  std::vector<uint8_t> out;
  for (std::size_t i = 0; i + 1 < text.size();) {
    if (text[i] == ' ' || text[i] == '|') { ++i; continue; }
    out.push_back(static_cast<uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
    i += 2;
  }
  return out;
}

const char* kAuthPacket =
    "01 00 02 0b 00 24 00 01 00 01 16 | 19 00 01 00 01 39 30 00 00 01 01 | 01 16 00 | "
    "39 30 00 00 03 05 00 41 42 2d 31 32 33 34 35 00 00 00 00 00 00 00 | da 40";
const char* kAuthAnswer = "01 00 00 0b 00 10 00 01 00 00 2e 01 00 00 06 00 01 00 00 01 01 00 03 00 01 00 00 5c b3";

int Connect(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  timeval tv = {10, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  return fd;
}

std::vector<uint8_t> ReadBytes(int fd, std::size_t count) {
  std::vector<uint8_t> out(count);
  std::size_t got = 0;
  while (got < count) {
    ssize_t n = recv(fd, out.data() + got, count - got, 0);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  out.resize(got);
  return out;
}

TEST(TestEgtsServer, AnswersTheAuthorisationFixtureByteForByte) {
  korda::test::TempDir dir;
  TestEgtsServer server(dir, {"auth=0"});
  ASSERT_GT(server.port(), 0);
  int fd = Connect(server.port());
  ASSERT_GE(fd, 0);
  std::vector<uint8_t> packet = Hex(kAuthPacket);
  // Sent a byte at a time: the server cuts packets by their lengths.
  for (uint8_t b : packet) ASSERT_EQ(send(fd, &b, 1, MSG_NOSIGNAL), 1);
  EXPECT_EQ(ReadBytes(fd, 29), Hex(kAuthAnswer));
  close(fd);
  auto lines = server.Lines({"\"event\":\"packet\"", "\"hcs_ok\":true", "\"sfrcs_ok\":true"});
  ASSERT_EQ(lines.size(), 1u);
  auto records = server.Lines({"\"event\":\"record\"", "\"sst\":1"});
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(JsonNumber(records[0], "tid"), 12345);
  EXPECT_EQ(JsonNumber(records[0], "hdid"), 5);
  EXPECT_NE(records[0].find("\"imei\":\"AB-12345\""), std::string::npos);
  // The confirmation it sent names the record it confirms.
  ASSERT_TRUE(server.WaitCount({"\"event\":\"confirm\""}, 1));
  auto confirms = server.Lines({"\"event\":\"confirm\""});
  ASSERT_EQ(confirms.size(), 1u);
  EXPECT_EQ(JsonNumber(confirms[0], "service"), 1);
  EXPECT_EQ(JsonNumber(confirms[0], "crn"), JsonNumber(records[0], "rn"));
  EXPECT_EQ(JsonNumber(confirms[0], "result"), 0);
  EXPECT_EQ(JsonNumber(confirms[0], "rpid"), JsonNumber(lines[0], "pid"));
}

TEST(TestEgtsServer, DamagedPacketsAreLoggedAndNotAnswered) {
  korda::test::TempDir dir;
  TestEgtsServer server(dir, {"auth=0"});
  int fd = Connect(server.port());
  ASSERT_GE(fd, 0);
  std::vector<uint8_t> packet = Hex(kAuthPacket);
  packet[20] ^= 1;  // frame data no longer match SFRCS
  ASSERT_EQ(send(fd, packet.data(), packet.size(), MSG_NOSIGNAL), static_cast<ssize_t>(packet.size()));
  ASSERT_TRUE(server.WaitCount({"\"sfrcs_ok\":false"}, 1));
  EXPECT_EQ(server.Count({"\"event\":\"record\""}), 0u);
  EXPECT_EQ(server.Count({"\"event\":\"confirm\""}), 0u);
  close(fd);
}

// A server told to stay silent confirms nothing, and logs no confirmation.
TEST(TestEgtsServer, SilentServerLogsNoConfirmation) {
  korda::test::TempDir dir;
  TestEgtsServer server(dir, {"silent"});
  int fd = Connect(server.port());
  ASSERT_GE(fd, 0);
  std::vector<uint8_t> packet = Hex(kAuthPacket);
  ASSERT_EQ(send(fd, packet.data(), packet.size(), MSG_NOSIGNAL), static_cast<ssize_t>(packet.size()));
  ASSERT_TRUE(server.WaitCount({"\"event\":\"record\""}, 1));
  timeval second = {1, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &second, sizeof second);
  EXPECT_EQ(ReadBytes(fd, 1).size(), 0u);  // a second passes without a byte
  EXPECT_EQ(server.Count({"\"event\":\"confirm\""}), 0u);
  close(fd);
}

TEST(TestEgtsServer, SwitchesShapeTheAnswer) {
  struct Row {
    std::vector<std::string> switches;
    std::size_t bytes;     // what the client then reads
    const char* expected;  // hex, or null when only the size counts
  } rows[] = {
      // The result of the record response is the auth switch's.
      {{"auth=151"}, 29, nullptr},
      // A RESULT_CODE packet follows in the same write: 11 + 3 + 7 + 4 + 2 more bytes.
      {{"auth=0", "auth-code=0"}, 29 + 24, nullptr},
      // An empty response packet (11 + 3 + 2) before the answer.
      {{"auth=0", "coalesce"}, 16 + 29, nullptr},
      {{"auth=0", "fdl0"}, 11, nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.switches[0] + " " + row.switches.back());
    korda::test::TempDir dir;
    TestEgtsServer server(dir, row.switches);
    int fd = Connect(server.port());
    ASSERT_GE(fd, 0);
    std::vector<uint8_t> packet = Hex(kAuthPacket);
    ASSERT_EQ(send(fd, packet.data(), packet.size(), MSG_NOSIGNAL), static_cast<ssize_t>(packet.size()));
    std::vector<uint8_t> got = ReadBytes(fd, row.bytes);
    EXPECT_EQ(got.size(), row.bytes);
    if (row.switches[0] == "auth=151" && got.size() == 29) {
      EXPECT_EQ(got[26], 151);
      ASSERT_TRUE(server.WaitCount({"\"event\":\"confirm\"", "\"result\":151"}, 1));
    }
    close(fd);
  }
}

}  // namespace
