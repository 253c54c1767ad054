// One exchange against the test EGTS server: what the server received,
// what the exchange answered, and what it did to the registry, for the
// server's answers and faults.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "egts_server_fixture.h"
#include "platform/win32/win32.h"
#include "services/Telvar/comparer_file.h"
#include "services/Telvar/device_registry.h"
#include "services/Telvar/egts_exchange.h"
#include "services/Telvar/exchange_times.h"

namespace {

// Runs egtsproc against a test server whose switches choose its answers, and judges the outcome by
// the returned code, the device registry and the server's log of JSON lines. ExchangeTest owns the
// connection, settings and directory, and empties the registry, the maps and the exchange times
// before each test. A test starts the server, calls Connect, registers a terminal if authorisation
// is to be skipped, and then calls Run. For an unregistered terminal Run first sends an
// authorisation record and, if that is accepted, the teledata.
const std::string kTele = "\"event\":\"record\",";
// kTele matches every record event whatever its service, so it is paired with one of these two to
// pick out authorisation (1) or teledata (2).
const std::string kSst1 = "\"sst\":1,";
const std::string kSst2 = "\"sst\":2,";

COORDRECORD Position(const char* object_id) {
  COORDRECORD r;
  std::strncpy(r.ObjectID, object_id, sizeof r.ObjectID - 1);
  r.year = 2024;
  r.month = 3;
  r.day = 4;
  r.hour = 5;
  r.lat = 55.75;
  r.lon = 37.62;
  r.valid = 1;
  return r;
}

class ExchangeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
    ClearDeviceRegistry();
    CarIdQueue.clear();
    ComparerMap.clear();
    ClearExchangeTimes();
    settings.hdid = 5;
    // Letters and signs are deleted from an id, then its last 8 characters make the terminal id:
    // "X-00000200" gives 00000200, that is 200.
    settings.device_without_prefix_len = 8;
  }
  void TearDown() override { Disconnect(); }

  void Connect(int port, DWORD timeout_ms = 1000) {
    Disconnect();
    // Starts from a fresh connection state, so that nothing held from an earlier server is taken
    // for an answer of the new one.
    connection = EGTSCONNECTION();
    connection.socket = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<u_short>(port));
    a.sin_addr.s_addr = inet_addr("127.0.0.1");
    ASSERT_EQ(connect(connection.socket, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    // The receive time-out is what ends the wait for a server that never answers. It is given in
    // milliseconds as a DWORD, the form Winsock expects.
    setsockopt(connection.socket, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout_ms),
               sizeof timeout_ms);
    setsockopt(connection.socket, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&timeout_ms),
               sizeof timeout_ms);
    connection.packet_number = 1;
  }
  // May be called repeatedly: Connect, the table loop and TearDown each call it, and the
  // INVALID_SOCKET mark keeps a socket from being closed twice.
  void Disconnect() {
    if (connection.socket != INVALID_SOCKET) closesocket(connection.socket);
    connection.socket = INVALID_SOCKET;
  }
  // The same id goes in as the argument and inside the record. rn is the record number under which
  // the server logs the teledata, so tests tell messages apart by it.
  int Run(const char* object_id, uint16_t rn) {
    COORDRECORD r = Position(object_id);
    return egtsproc(object_id, &r, &settings, "", &connection, rn);
  }

  EGTSSETTINGS settings;
  EGTSCONNECTION connection;
  korda::test::TempDir dir;
};

TEST_F(ExchangeTest, NewTerminalAuthorisesThenOnlyTeledata) {
  TestEgtsServer server(dir, {"auth=0", "tele=0"});
  Connect(server.port());
  EXPECT_EQ(Run("12345", 7), kExchangeHandled);
  EXPECT_EQ(GetImeiState("12345"), 1);
  EXPECT_EQ(GetImeiTerminalId("12345"), 12345u);
  // The terminal is in the registry now, so this run sends teledata alone: over both runs the
  // server logs one authorisation and the teledata records 7 and 8.
  EXPECT_EQ(Run("12345", 8), kExchangeHandled);
  auto auth = server.Lines({kTele, kSst1});
  auto tele = server.Lines({kTele, kSst2});
  ASSERT_EQ(auth.size(), 1u);
  EXPECT_EQ(JsonNumber(auth[0], "rn"), 1);
  EXPECT_EQ(JsonNumber(auth[0], "tid"), 12345);
  ASSERT_EQ(tele.size(), 2u);
  EXPECT_EQ(JsonNumber(tele[0], "rn"), 7);
  EXPECT_EQ(JsonNumber(tele[0], "oid"), 12345);
  EXPECT_EQ(JsonNumber(tele[1], "rn"), 8);
  // Both runs must share the one connection; a reconnect would add a second event.
  EXPECT_EQ(server.Count({"\"event\":\"connect\""}), 1u);
  // SetUp cleared both times, so a value other than zero can only come from the runs above.
  SYSTEMTIME exchange, delivery;
  CopyExchangeTimes(&exchange, &delivery);
  EXPECT_FALSE(IsZeroTime(exchange));
  EXPECT_FALSE(IsZeroTime(delivery));
}

// One row per server behaviour: its switches, whether the terminal was
// registered and accepted before, and what the exchange must give.
TEST_F(ExchangeTest, ServerBehaviourTable) {
  // kExchangeHandled does not mean delivered: refused teledata counts as handled, and so does a
  // refused authorisation, which sends no teledata at all. The registry is cleared in just those
  // rows that end in kExchangeNoResponse; a bad header, an empty frame or a missing confirmation
  // leaves it alone.
  struct Row {
    const char* name;
    std::vector<std::string> switches;
    bool registered;
    int result;
    std::size_t teledata;  // teledata records the server must have logged
    bool registry_cleared;
  } rows[] = {
      {"confirmed", {"tele=0"}, true, kExchangeHandled, 1, false},
      {"teledata refused", {"tele=154"}, true, kExchangeHandled, 1, false},
      {"response without record response", {"tele=empty"}, true, kExchangeNotConfirmed, 1, false},
      {"stale confirmation", {"tele=stale"}, true, kExchangeNotConfirmed, 1, false},
      {"answer split over two sends", {"auth=0", "tele=0", "split=5:200"}, false, kExchangeHandled, 1, false},
      {"two answers in one write", {"auth=0", "tele=0", "coalesce"}, false, kExchangeHandled, 1, false},
      {"authorisation accepted as already there", {"auth=152"}, false, kExchangeHandled, 1, false},
      {"authorisation refused", {"auth=151"}, false, kExchangeHandled, 0, false},
      {"authorisation refused for the sender", {"auth=136"}, false, kExchangeHandled, 0, false},
      {"authorisation answer not understood", {"auth=153"}, false, kExchangeNotConfirmed, 0, false},
      {"refused only by an application-data result code", {"auth=none", "auth-code=151"}, false, kExchangeHandled,
       0, false},
      {"accepted only by an application-data result code", {"auth=none", "auth-code=0"}, false, kExchangeHandled,
       1, false},
      {"silent server", {"silent"}, true, kExchangeNoResponse, 1, true},
      {"closed on receipt", {"close-on-receipt"}, false, kExchangeNoResponse, 0, true},
      {"bad header checksum", {"bad-hcs"}, true, kExchangeBadHeader, 1, false},
      {"bad frame checksum", {"bad-sfrcs"}, true, kExchangeNoResponse, 1, true},
      {"no frame data", {"fdl0"}, true, kExchangeEmptyFrame, 1, false},
      {"frame data announced longer than sent", {"fdl-over=7"}, true, kExchangeNoResponse, 1, true},
      {"record length past the frame", {"rl-over"}, true, kExchangeNotConfirmed, 1, false},
      {"subrecord length past the record", {"srl-over"}, true, kExchangeNotConfirmed, 1, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Every row uses terminal 777, so an entry left by the row before would skip the
    // authorisation.
    ClearDeviceRegistry();
    // A directory for each row keeps the server logs apart, and with them the counts.
    korda::test::TempDir here;
    TestEgtsServer server(here, row.switches);
    ASSERT_GT(server.port(), 0);
    Connect(server.port());
    // Enters the terminal as already accepted, with state 1 and terminal id 777, so the exchange
    // goes straight to the teledata.
    if (row.registered) RegisterImei("777", SAVEIMEIDATA{1, 777});
    EXPECT_EQ(Run("777", 40), row.result);
    // The exchange can return before the server has written its log line, above all where no
    // answer is awaited to the end, so the counts wait for the packet.
    ASSERT_TRUE(server.WaitCount({"\"event\":\"packet\""}, 1));
    EXPECT_EQ(server.Count({kTele, kSst2}), row.teledata);
    // Where registry_cleared is false an entry must exist even if the row began without one: a
    // terminal whose authorisation was refused stays listed.
    EXPECT_EQ(IsImeiRegistered("777") == nullptr, row.registry_cleared);
    // Hangs up before this row's server is destroyed at the end of the loop body.
    Disconnect();
  }
}

TEST_F(ExchangeTest, DoubledAuthorisationAnswerSendsOneTeledataPacket) {
  TestEgtsServer server(dir, {"auth=0", "auth-code=0", "auth-split"});
  Connect(server.port());
  // Acceptance comes in two forms here, a record response and a result code, and the table shows
  // that either is enough alone. Only one of them may release the teledata, so two runs must give
  // two records, not three.
  EXPECT_EQ(Run("555", 3), kExchangeHandled);
  EXPECT_EQ(Run("555", 4), kExchangeHandled);
  auto tele = server.Lines({kTele, kSst2});
  ASSERT_EQ(tele.size(), 2u);
  EXPECT_EQ(JsonNumber(tele[0], "rn"), 3);
  EXPECT_EQ(JsonNumber(tele[1], "rn"), 4);
}

TEST_F(ExchangeTest, DoubledConfirmationIsNotTakenByTheNextMessage) {
  TestEgtsServer server(dir, {"tele=twice"});
  Connect(server.port());
  // Registering both terminals leaves teledata confirmations as the only answers on the
  // connection.
  RegisterImei("42", SAVEIMEIDATA{1, 42});
  RegisterImei("43", SAVEIMEIDATA{1, 43});
  EXPECT_EQ(Run("42", 10), kExchangeHandled);
  // The second confirmation of RN 10 may be held already; it must not
  // count for RN 11, whose own confirmation follows it.
  EXPECT_EQ(Run("43", 11), kExchangeHandled);
  EXPECT_EQ(server.Count({kTele, kSst2}), 2u);
}

TEST_F(ExchangeTest, StaleConfirmationLeavesTheRecordUnconfirmed) {
  TestEgtsServer server(dir, {"tele=stale"});
  Connect(server.port());
  RegisterImei("42", SAVEIMEIDATA{1, 42});
  EXPECT_EQ(Run("42", 20), kExchangeNotConfirmed);
  // RN 21 must stay unconfirmed too, whether by its own answer or by one left over from RN 20.
  EXPECT_EQ(Run("42", 21), kExchangeNotConfirmed);
}

TEST_F(ExchangeTest, ServerApplicationDataIsAnswered) {
  TestEgtsServer server(dir, {"auth=0", "auth-code=0", "expect-ack"});
  Connect(server.port());
  EXPECT_EQ(Run("900", 1), kExchangeHandled);
  // The server logs the acknowledgement once it has read it, which may be after Run has returned,
  // hence the wait.
  ASSERT_TRUE(server.WaitCount({"\"event\":\"ack\"", "\"matched\":true"}, 1));
}

TEST_F(ExchangeTest, ComparerDropsIdsItDoesNotKnowAndMapsTheOthers) {
  TestEgtsServer server(dir, {"auth=0"});
  Connect(server.port());
  settings.file_comparer = 1;
  ComparerMap["100"] = "X-00000200";
  // An id that is not in the map is reported as handled although no packet leaves.
  EXPECT_EQ(Run("101", 1), kExchangeHandled);
  EXPECT_EQ(server.Count({"\"event\":\"packet\""}), 0u);
  EXPECT_EQ(Run("100", 2), kExchangeHandled);
  auto auth = server.Lines({kTele, kSst1});
  ASSERT_EQ(auth.size(), 1u);
  // The mapped id replaces the object id in both places: its digits give the terminal id 200, and
  // the IMEI field carries the whole string.
  EXPECT_EQ(JsonNumber(auth[0], "tid"), 200);
  EXPECT_NE(auth[0].find("\"imei\":\"X-00000200\""), std::string::npos);
}

TEST_F(ExchangeTest, MissingArguments) {
  COORDRECORD r = Position("1");
  // Each missing pointer has a code of its own, from -11 to -14 in parameter order, and egtsproc
  // turns it into one common result. The connection is never opened here, so the arguments must be
  // checked before the socket is used.
  EXPECT_EQ(TryProcessEgts(nullptr, &r, &settings, "", &connection, 0), -11);
  EXPECT_EQ(TryProcessEgts("1", nullptr, &settings, "", &connection, 0), -12);
  EXPECT_EQ(TryProcessEgts("1", &r, nullptr, "", &connection, 0), -13);
  EXPECT_EQ(TryProcessEgts("1", &r, &settings, "", nullptr, 0), -14);
  EXPECT_EQ(egtsproc(nullptr, &r, &settings, "", &connection, 0), kExchangeMissingArgument);
}

}  // namespace
