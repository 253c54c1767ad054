// Delivery by the real program in "/app" mode against the test EGTS server:
// a kill between the server's receipt and the remove, a server that never
// answers, refuses or never completes the connect with the default
// time-out, and a comparer file that is missing.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "egts_server_fixture.h"
#include "services/Telvar/tests/telvar_program.h"

namespace {

using korda::test::WaitFor;
using telvar_test::PeekQueue;
using telvar_test::SendToQueue;
using telvar_test::TelvarProgram;

const std::string kRecord = "\"event\":\"record\",";
const std::string kSst1 = "\"sst\":1,";
const std::string kSst2 = "\"sst\":2,";
const std::string kPacket = "\"event\":\"packet\",";

std::string PutCoord(const std::string& object_id) {
  return "<?xml version=\"1.0\"?>\r\n<soapenv:Envelope xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\">"
         "<soapenv:Body><ws:PutCoord><ObjectID>" +
         object_id +
         "</ObjectID><Coord time=\"2024-03-04T05:06:07Z\" lon=\"37.62\" lat=\"55.75\" alt=\"0\" speed=\"60\" "
         "dir=\"90\" valid=\"1\"/></ws:PutCoord></soapenv:Body></soapenv:Envelope>\r\n";
}

// Starts the program and queues one message once its queues exist.
void StartAndSend(TelvarProgram& telvar, const std::vector<std::string>& bodies) {
  telvar.WriteConnections({});
  telvar.Start();
  ASSERT_TRUE(WaitFor([&] { return SendToQueue(telvar.requests(), bodies[0], ""); }, std::chrono::seconds(60)))
      << telvar.Output();
  for (size_t i = 1; i < bodies.size(); ++i) ASSERT_TRUE(SendToQueue(telvar.requests(), bodies[i], ""));
}

long Ms(const std::string& line) { return JsonNumber(line, "ms"); }

// The message is taken off only after the server's confirmation: killed
// while the answer is still on its way, the program sends it again after
// the restart. The server then holds it twice (at least once, never lost).
TEST(TelvarDelivery, KilledBeforeTheRemoveSendsTheMessageAgainAfterRestart) {
  korda::test::TempDir dir;
  TestEgtsServer slow(dir, {"auth=0", "tele=0", "delay=15000"}, 0, "slow");
  TelvarProgram telvar;
  telvar.WriteGlobalIni({{"EGTSSERVER", {{"PORT", std::to_string(slow.port())}}}, {"OTHER", {{"TIMEOUT", "60000"}}}});
  StartAndSend(telvar, {PutCoord("5001")});
  ASSERT_TRUE(slow.WaitCount({kRecord, kSst2}, 1, std::chrono::seconds(90))) << telvar.Output();
  telvar.Kill();
  ASSERT_EQ(PeekQueue(telvar.requests()).size(), 1u) << "the answer came before the kill";

  TestEgtsServer server(dir, {"auth=0", "tele=0"}, 0, "egts");
  telvar.WriteGlobalIni({{"EGTSSERVER", {{"PORT", std::to_string(server.port())}}}});
  telvar.Start();
  ASSERT_TRUE(WaitFor([&] { return PeekQueue(telvar.requests()).empty(); }, std::chrono::seconds(60)))
      << telvar.Output();
  // A fresh registry after the restart: authorised again, then the teledata.
  std::vector<std::string> auth = server.Lines({kRecord, kSst1});
  ASSERT_EQ(auth.size(), 1u);
  EXPECT_NE(auth[0].find("\"imei\":\"5001\""), std::string::npos);
  EXPECT_EQ(server.Count({kRecord, kSst2}), 1u);
  EXPECT_EQ(slow.Count({kRecord, kSst2}), 1u);
}

// TIMEOUT 0 means the default of 10 s: a server that accepts and never
// answers ends the exchange then, the message stays and the next cycle
// authorises again.
TEST(TelvarDelivery, SilentServerEndsTheExchangeAfterTheDefaultTimeout) {
  korda::test::TempDir dir;
  TestEgtsServer server(dir, {"silent"});
  TelvarProgram telvar;
  telvar.WriteGlobalIni({{"EGTSSERVER", {{"PORT", std::to_string(server.port())}}}, {"OTHER", {{"TIMEOUT", "0"}}}});
  StartAndSend(telvar, {PutCoord("6001")});
  ASSERT_TRUE(server.WaitCount({kPacket}, 2, std::chrono::seconds(90))) << telvar.Output();
  std::vector<std::string> packets = server.Lines({kPacket});
  EXPECT_GE(Ms(packets[1]) - Ms(packets[0]), 9500) << packets[0] << "\n" << packets[1];
  EXPECT_EQ(server.Count({kRecord, kSst1}), 2u);
  EXPECT_EQ(server.Count({kRecord, kSst2}), 0u);
  std::vector<telvar_test::QueueMessage> queued = PeekQueue(telvar.requests());
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_NE(queued[0].body.find("6001"), std::string::npos);
}

// A port that refuses the connect: each cycle names the refusal by its
// code, and the message stays for the next one.
TEST(TelvarDelivery, RefusedConnectIsReportedByItsCodeAndKeepsTheMessage) {
  TelvarProgram telvar;  // its EGTS port refuses
  telvar.WriteGlobalIni();
  StartAndSend(telvar, {PutCoord("9001")});
  ASSERT_TRUE(telvar.WaitOutput("Connect error 10061\n", 2)) << telvar.Output();
  EXPECT_EQ(telvar.Count("Connect error 10035\n"), 0u) << telvar.Output();
  std::vector<telvar_test::QueueMessage> queued = PeekQueue(telvar.requests());
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_NE(queued[0].body.find("9001"), std::string::npos);
}

// A listener whose accept queue is full drops further SYNs, so a connect to
// it neither completes nor fails. With backlog 0 one queued connection
// fills it.
class FullListener {
 public:
  FullListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::listen(fd_, 0), 0);
    socklen_t length = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    filler_ = ::socket(AF_INET, SOCK_STREAM, 0);
    ::fcntl(filler_, F_SETFL, O_NONBLOCK);
    ::connect(filler_, reinterpret_cast<sockaddr*>(&address), sizeof address);
  }
  ~FullListener() {
    ::close(filler_);
    ::close(fd_);
  }
  int port() const { return port_; }
  unsigned Queued() const {
    tcp_info info{};
    socklen_t length = sizeof info;
    return ::getsockopt(fd_, IPPROTO_TCP, TCP_INFO, &info, &length) == 0 ? info.tcpi_unacked : 0;
  }

 private:
  int fd_ = -1;
  int filler_ = -1;
  int port_ = 0;
};

TEST(TelvarDelivery, ConnectThatNeverCompletesGivesUpAfterTheDefaultTimeout) {
  FullListener listener;
  ASSERT_TRUE(WaitFor([&] { return listener.Queued() >= 1; }, std::chrono::seconds(30)));
  TelvarProgram telvar;
  telvar.WriteGlobalIni({{"EGTSSERVER", {{"PORT", std::to_string(listener.port())}}}, {"OTHER", {{"TIMEOUT", "0"}}}});
  // An empty queue costs no connect: the wait starts with the message.
  StartAndSend(telvar, {PutCoord("7001")});
  auto sent = std::chrono::steady_clock::now();
  ASSERT_TRUE(telvar.WaitOutput("Connect error 10060\n")) << telvar.Output();
  EXPECT_GE(std::chrono::steady_clock::now() - sent, std::chrono::milliseconds(9500));
  std::vector<telvar_test::QueueMessage> queued = PeekQueue(telvar.requests());
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_NE(queued[0].body.find("7001"), std::string::npos);
}

// FILECOMPARER 1 with a comparer file that is not there: the map is empty,
// so every message is dropped without a packet.
TEST(TelvarDelivery, MissingComparerFileDropsEveryMessage) {
  korda::test::TempDir dir;
  TestEgtsServer server(dir, {"auth=0", "tele=0"});
  TelvarProgram telvar;
  telvar.WriteGlobalIni({{"EGTSSERVER",
                          {{"PORT", std::to_string(server.port())}, {"FILECOMPARER", "1"},
                           {"FILECOMPARERNAME", "no_such_comparer.txt"}}},
                         {"OTHER", {{"DEBUG", "2"}}}});
  StartAndSend(telvar, {PutCoord("8001"), PutCoord("8002"), PutCoord("8003")});
  ASSERT_TRUE(WaitFor([&] { return PeekQueue(telvar.requests()).empty(); }, std::chrono::seconds(60)))
      << telvar.Output();
  EXPECT_GE(telvar.Count("!!!!RRR---------------\n"), 3u) << telvar.Output();
  EXPECT_EQ(server.Count({kRecord}), 0u);
}

}  // namespace
