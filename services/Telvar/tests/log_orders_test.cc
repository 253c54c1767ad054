// The request logs seen from outside: DEBUG 0 writes no URL log, a
// connection's Debug 2 and 3 write its entries (3 also prints), an
// unusable LogFile path is given up after 10 passes while the orders
// behind it (also those of other processes) are written, and a LogFile
// path too long for a label costs only its log entry.
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <regex>
#include <string>

#include "platform/win32/tests/http_client.h"
#include "services/Telvar/tests/telvar_program.h"

namespace {

using korda::test::RawHttpClient;
using korda::test::ReadFile;
using korda::test::RefusingPort;
using korda::test::RunProgram;
using korda::test::WaitFor;
using telvar_test::TelvarProgram;

const char kEnvelope[] =
    "<?xml version=\"1.0\"?><soapenv:Envelope><soapenv:Body><ws:PutCoord><ObjectID>LOG-7</ObjectID>"
    "</ws:PutCoord></soapenv:Body></soapenv:Envelope>";

int Post(int port, const std::string& path, const std::string& body) {
  RawHttpClient client(port);
  client.Send("POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + std::to_string(body.size()) +
              "\r\n\r\n" + body);
  return client.Read().status;
}

bool Exists(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0;
}

TEST(LogOrders, UnusablePathIsGivenUpWhileTheOrdersBehindAreWritten) {
  RefusingPort port(RefusingPort::kForServerUnderTest);
  TelvarProgram telvar;
  telvar.WriteGlobalIni({{"OTHER", {{"DEBUG", "0"}}}});
  std::string base = "http://+:" + std::to_string(port.port());
  std::string long_path(260, 'x');
  telvar.WriteConnections({
      {"HTTP_CONNECTION_BAD", {{"URL", base + "/bad/"}, {"Debug", "2"}, {"LogFile", "no_such_dir/bad.log"}}},
      {"HTTP_CONNECTION_GOOD", {{"URL", base + "/good/"}, {"Debug", "3"}, {"LogFile", "good.log"}}},
      {"HTTP_CONNECTION_LONG", {{"URL", base + "/long/"}, {"Debug", "2"}, {"LogFile", long_path}}},
  });
  telvar.Start();
  ASSERT_TRUE(telvar.WaitOutput("listening for requests on the following url3: ")) << telvar.Output();

  ASSERT_EQ(Post(port.port(), "/bad/", kEnvelope), 200);
  // An order of another process, behind the one that cannot be written.
  korda::test::WriteFile(telvar.File("order.txt"), "injected text");
  korda::test::ProcessResult sent = RunProgram(
      getenv("KORDA_MQ"), {"send", telvar.logs(), "--label", "injected.log", "--body-file", "order.txt"},
      telvar.dir(), std::chrono::seconds(60), {"KORDA_WINPORT_ROOT=" + telvar_test::StateRoot()});
  ASSERT_EQ(sent.exit_status, 0) << sent.out << sent.err;
  ASSERT_EQ(Post(port.port(), "/good/", kEnvelope), 200);
  // Too long for a label: answered as usual, its entry is not written.
  ASSERT_EQ(Post(port.port(), "/long/", kEnvelope), 200);

  ASSERT_TRUE(telvar.WaitOutput("File order for 'no_such_dir/bad.log'")) << telvar.Output();
  EXPECT_NE(telvar.Output().find("taken off the queue: it could not be written 10 times in a row"), std::string::npos);
  EXPECT_EQ(telvar.Count("Packet is not write\r\n"), 10u);
  EXPECT_GE(telvar.Count("File 'no_such_dir/bad.log' is not opened!"), 10u);
  ASSERT_TRUE(WaitFor([&] { return ReadFile(telvar.File("injected.log")) == "injected text"; },
                      std::chrono::seconds(60)));
  ASSERT_TRUE(WaitFor([&] { return ReadFile(telvar.File("good.log")).find("Response [200]") != std::string::npos; },
                      std::chrono::seconds(60)));
  EXPECT_NE(telvar.Output().find("Response = [LOG-7]\r\n"), std::string::npos);  // Debug 3 only
  EXPECT_EQ(telvar.Count("Response = [LOG-7]\r\n"), 1u);
  EXPECT_FALSE(Exists(telvar.File(long_path)));
  EXPECT_EQ(telvar.Output().find("File order for 'xxxx"), std::string::npos);
  // DEBUG 0: no URL log.
  EXPECT_FALSE(Exists(telvar.File("Logs")));
  EXPECT_TRUE(telvar.Running());
}

// A body-less POST still gets its entry: the incoming line, the URL, the
// stamped 400 and an empty reply line.
TEST(LogOrders, EmptyBodyEntry) {
  RefusingPort port(RefusingPort::kForServerUnderTest);
  TelvarProgram telvar;
  telvar.WriteGlobalIni();
  std::string url = "http://+:" + std::to_string(port.port()) + "/e/";
  telvar.WriteConnections({{"HTTP_CONNECTION", {{"URL", url}, {"Debug", "2"}, {"LogFile", "e.log"}}}});
  telvar.Start();
  ASSERT_TRUE(telvar.WaitOutput("listening for requests on the following url1: ")) << telvar.Output();
  RawHttpClient client(port.port());
  client.Send("POST /e/ HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n");
  ASSERT_EQ(client.Read().status, 400);
  ASSERT_TRUE(WaitFor([&] { return ReadFile(telvar.File("e.log")).find("Response [400]") != std::string::npos; },
                      std::chrono::seconds(60)));
  std::string cooked = "http://127.0.0.1:" + std::to_string(port.port()) + "/e/";
  std::regex shape("^\nIncoming URL \\.\\.\\.  \\[[^\\]]+\\]\n" + std::regex_replace(cooked, std::regex("[.]"), "\\.") +
                   "\nResponse \\[400\\]  \\[[^\\]]+\\]\n\n\n$");
  EXPECT_TRUE(std::regex_search(ReadFile(telvar.File("e.log")), shape)) << ReadFile(telvar.File("e.log"));
}

// A request the queue did not take is answered 400 and nothing is queued;
// the next one goes through.
TEST(LogOrders, QueueSendFailureAnswers400) {
  RefusingPort port(RefusingPort::kForServerUnderTest);
  TelvarProgram telvar;
  telvar.WriteGlobalIni();
  std::string url = "http://+:" + std::to_string(port.port()) + "/q/";
  telvar.WriteConnections({{"HTTP_CONNECTION", {{"URL", url}, {"Debug", "3"}}}});
  telvar.Start({"KORDA_WINPORT_FAULTS=MQSendMessage@" + telvar.requests() + "=0xC00E0027,count=1"});
  ASSERT_TRUE(telvar.WaitOutput("listening for requests on the following url1: ")) << telvar.Output();
  EXPECT_EQ(Post(port.port(), "/q/", kEnvelope), 400);
  EXPECT_TRUE(telvar_test::PeekQueue(telvar.requests()).empty());
  EXPECT_NE(telvar.Output().find("ErrorCode=C00E0027 [LOG-7]\r\n"), std::string::npos) << telvar.Output();
  EXPECT_EQ(Post(port.port(), "/q/", kEnvelope), 200);
  EXPECT_EQ(telvar_test::PeekQueue(telvar.requests()).size(), 1u);
}

}  // namespace
