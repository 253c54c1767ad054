// The queue-to-EGTS sender: a private queue of the test's own, the sender
// thread, and the test EGTS server. What the server received, what left the
// queue and what stayed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "egts_server_fixture.h"
#include "frame/service_hooks.h"
#include "platform/win32/win32.h"
#include "services/Telvar/device_registry.h"
#include "services/Telvar/egts_sender.h"
#include "services/Telvar/exchange_times.h"
#include "services/Telvar/service_run.h"
#include "services/Telvar/settings.h"
#include "services/Telvar/telvar_put_coord.h"

namespace {

// Runs RequestQueueThread end to end: texts go into a private queue, the thread sends them to a
// test EGTS server, and the checks read the server's JSON log, the queue and the console.
// SenderTest gives each test its own root directory and resets the process-wide settings, registry
// and exchange times. A test adjusts Settings before it calls StartSender, and reads RecordCounter
// before it too, since the fixture does not reset that counter and numbers are compared relative
// to it. The last two tests call FormEgtsId and ParseCoordTime directly, with no queue or server.
const std::string kTele = "\"event\":\"record\",";
// The trailing comma belongs to the match: without it, sst 1 would also be found in sst 10. The
// tests read imei and tid from sst 1 records, and rn, oid and ntm from sst 2 records.
const std::string kSst1 = "\"sst\":1,";
const std::string kSst2 = "\"sst\":2,";

// The fixed time attribute is searched for and replaced by the test of impossible times, so both
// must change together. The extra text lands inside PutCoord, after Coord.
std::string PutCoord(const std::string& object_id, const std::string& extra = "") {
  return "<?xml version=\"1.0\"?>\r\n<soapenv:Envelope xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\">"
         "<soapenv:Body><ws:PutCoord><ObjectID>" +
         object_id +
         "</ObjectID><Coord time=\"2024-03-04T05:06:07Z\" lon=\"37.62\" lat=\"55.75\" alt=\"0\" speed=\"60\" "
         "dir=\"90\" valid=\"1\"/>" +
         extra + "</ws:PutCoord></soapenv:Body></soapenv:Envelope>\r\n";
}

// The sender thread over a queue of the test's own; stopped and joined on
// destruction.
class SenderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Set before the first queue call, so that the queue lives under this test's own directory;
    // Queued passes the same root to the tool.
    setenv("KORDA_WINPORT_ROOT", root.path().c_str(), 1);
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
    std::memset(&Settings, 0, sizeof Settings);
    std::strcpy(Settings.SERVERIP, "127.0.0.1");
    Settings.TIMEOUT = 1000;
    Settings.DEVICEWITHOUTPREFIXLEN = 8;
    Settings.HDID = 5;
    // Registry and exchange times outlive a single test in the process. An id left registered
    // would change how many authorisations the next test counts.
    ClearDeviceRegistry();
    ClearExchangeTimes();
    StopFlag = 0;
    DWORD length = kFormatNameLength;
    HRESULT created = CreateQueue(L".\\private$\\sender_test", nullptr, format, &length);
    ASSERT_TRUE(created == 0 || created == MQ_ERROR_QUEUE_EXISTS);
    ASSERT_EQ(MQOpenQueue(format, MQ_SEND_ACCESS, MQ_DENY_NONE, &send_handle), 0);
  }
  // Runs after a failed ASSERT as well, so the thread is joined before its std::thread member is
  // destroyed; destroying a joinable one ends the process.
  void TearDown() override {
    StopSender();
    MQCloseQueue(send_handle);
  }

  // The ASSERT needs a void function, and its failure leaves Send but not the calling test. The
  // property arrays are parallel: values[i] belongs to ids[i].
  void Send(const std::string& body, const wchar_t* label = L"") {
    MSGPROPID ids[3] = {PROPID_M_BODY, PROPID_M_LABEL, PROPID_M_DELIVERY};
    MQPROPVARIANT values[3] = {};
    values[0].vt = VT_VECTOR | VT_UI1;
    // The length is the exact byte count, without a terminating zero.
    values[0].caub.cElems = static_cast<ULONG>(body.size());
    values[0].caub.pElems = reinterpret_cast<UCHAR*>(const_cast<char*>(body.data()));
    values[1].vt = VT_LPWSTR;
    values[1].pwszVal = const_cast<wchar_t*>(label);
    values[2].vt = VT_UI1;
    values[2].bVal = MQMSG_DELIVERY_RECOVERABLE;
    MQMSGPROPS props = {};
    props.cProp = 3;
    props.aPropID = ids;
    props.aPropVar = values;
    ASSERT_EQ(MQSendMessage(send_handle, &props, nullptr), 0);
  }
  // The queue's messages as korda_mq shows them.
  std::string Queued() {
    const char* tool = std::getenv("KORDA_MQ");
    auto shown = korda::test::RunProgram(tool ? tool : "korda_mq", {"show", "sender_test"}, root.path(),
                                         std::chrono::seconds(30), {"KORDA_WINPORT_ROOT=" + root.path()});
    return shown.out;
  }
  // Goes by the word ObjectID in the tool's output, so a body without that word does not count as
  // queued.
  bool QueueEmpty() { return Queued().find("ObjectID") == std::string::npos; }

  // The port is stored before the thread exists. Call StopSender before a second start: assigning
  // over a joinable std::thread ends the process.
  void StartSender(int port) {
    Settings.PORT = port;
    sender = std::thread([this] { RequestQueueThread(format); });
  }
  // May be called twice, as TearDown does after a test that stopped the sender itself: the second
  // call finds nothing to join. The flag returns to 0 after the join, as an earlier reset could be
  // missed by the thread.
  void StopSender() {
    StopFlag = 1;
    if (sender.joinable()) sender.join();
    StopFlag = 0;
  }

  korda::test::TempDir root;
  korda::test::TempDir dir;
  wchar_t format[kFormatNameLength] = {};
  QUEUEHANDLE send_handle = nullptr;
  std::thread sender;
};

TEST_F(SenderTest, ThreeMessagesOnOneConnectionThenAFourthOnTheSame) {
  TestEgtsServer server(dir, {"auth=0", "tele=0"});
  Send(PutCoord("1001"));
  Send(PutCoord("1001"));
  Send(PutCoord("1001"));
  const uint16_t first = RecordCounter;
  StartSender(server.port());
  ASSERT_TRUE(server.WaitCount({kTele, kSst2}, 3));
  // Waiting for the drained queue makes the fourth message arrive after the first three are done,
  // which shows that the connection outlives an empty queue.
  ASSERT_TRUE(korda::test::WaitFor([&] { return QueueEmpty(); }, std::chrono::seconds(20)));
  Send(PutCoord("1001"));
  ASSERT_TRUE(server.WaitCount({kTele, kSst2}, 4));
  auto tele = server.Lines({kTele, kSst2});
  ASSERT_EQ(tele.size(), 4u);
  // Teledata numbers run on from first although an authorisation was sent too. The cast follows
  // the 16-bit wrap: with first 65534, the third record has number 0.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(JsonNumber(tele[i], "rn"), static_cast<uint16_t>(first + i));
  EXPECT_EQ(server.Count({kTele, kSst1}), 1u);
  EXPECT_EQ(server.Count({"\"event\":\"connect\""}), 1u);
  EXPECT_EQ(server.Count({"\"event\":\"close\""}), 0u);
}

TEST_F(SenderTest, ServerDownThenUpDeliversEveryMessageOnceInOrder) {
  korda::test::RefusingPort held(korda::test::RefusingPort::kForServerUnderTest);
  for (const char* id : {"2001", "2002", "2003"}) Send(PutCoord(id));
  StartSender(held.port());
  SYSTEMTIME first = {}, later = {};
  // A time other than zero marks the first attempt on the refusing port; the wait after it sees
  // that time change, which marks another attempt.
  ASSERT_TRUE(korda::test::WaitFor(
      [&] {
        CopyExchangeTimes(&first, nullptr);
        return !IsZeroTime(first);
      },
      std::chrono::seconds(20)));
  ASSERT_TRUE(korda::test::WaitFor(
      [&] {
        CopyExchangeTimes(&later, nullptr);
        return std::memcmp(&later, &first, sizeof first) != 0;
      },
      std::chrono::seconds(20)));
  SYSTEMTIME delivery;
  CopyExchangeTimes(nullptr, &delivery);
  EXPECT_TRUE(IsZeroTime(delivery));
  // Failed attempts must leave the message in the queue.
  EXPECT_NE(Queued().find("2001"), std::string::npos);

  // Takes over the very port the running sender keeps trying, so Settings.PORT stays as it is.
  TestEgtsServer server(dir, {"auth=0", "tele=0"}, held.port());
  ASSERT_TRUE(korda::test::WaitFor([&] { return QueueEmpty(); }, std::chrono::seconds(30)));
  auto auth = server.Lines({kTele, kSst1});
  ASSERT_EQ(auth.size(), 3u);
  EXPECT_NE(auth[0].find("\"imei\":\"2001\""), std::string::npos);
  EXPECT_NE(auth[1].find("\"imei\":\"2002\""), std::string::npos);
  EXPECT_NE(auth[2].find("\"imei\":\"2003\""), std::string::npos);
  EXPECT_EQ(server.Count({kTele, kSst2}), 3u);
}

TEST_F(SenderTest, ServerClosingOnTheSecondMessageKeepsItWithItsNumber) {
  // Packets: authorisation and teledata of the 1st, then the 2nd's
  // teledata, on which the server closes without answering.
  TestEgtsServer server(dir, {"auth=0", "tele=0", "close-after=3"});
  Send(PutCoord("3001"));
  Send(PutCoord("3001", "<x/>"));
  Send(PutCoord("3001", "<y/>"));
  const uint16_t first = RecordCounter;
  StartSender(server.port());
  ASSERT_TRUE(korda::test::WaitFor([&] { return QueueEmpty(); }, std::chrono::seconds(30)));
  auto tele = server.Lines({kTele, kSst2});
  // Four teledata records for three messages: the 1st, the 2nd unanswered, the 2nd again, the 3rd.
  // With first 10 the numbers are 10, 11, 11, 12.
  ASSERT_EQ(tele.size(), 4u);
  EXPECT_EQ(JsonNumber(tele[0], "rn"), first);
  EXPECT_EQ(JsonNumber(tele[1], "rn"), static_cast<uint16_t>(first + 1));
  EXPECT_EQ(JsonNumber(tele[2], "rn"), static_cast<uint16_t>(first + 1));  // the 2nd again, same RN
  EXPECT_EQ(JsonNumber(tele[3], "rn"), static_cast<uint16_t>(first + 2));
  // The registry was cleared: the second connection authorised again.
  EXPECT_EQ(server.Count({kTele, kSst1}), 2u);
  EXPECT_EQ(server.Count({"\"event\":\"connect\""}), 2u);
}

TEST_F(SenderTest, TextsThatAreNoXmlAreDroppedAndOthersOfAnySizeDelivered) {
  TestEgtsServer server(dir, {"auth=0", "tele=0"});
  Send("no xml at all Envelope>");
  // An opening envelope tag without attributes, and a body of 20 KB.
  Send("<soapenv:Envelope><soapenv:Body><ws:PutCoord><ObjectID>4001</ObjectID><Coord lat=\"1\" lon=\"2\"/>"
       "</ws:PutCoord></soapenv:Body></soapenv:Envelope>");
  Send(PutCoord("4002", "<Pad>" + std::string(20 * 1024, 'p') + "</Pad>"));
  StartSender(server.port());
  ASSERT_TRUE(korda::test::WaitFor([&] { return QueueEmpty(); }, std::chrono::seconds(30)));
  auto auth = server.Lines({kTele, kSst1});
  // Exactly two authorisations, in sending order: the text without XML neither reached the server
  // nor held up those behind it.
  ASSERT_EQ(auth.size(), 2u);
  EXPECT_NE(auth[0].find("\"imei\":\"4001\""), std::string::npos);
  EXPECT_NE(auth[1].find("\"imei\":\"4002\""), std::string::npos);
}

TEST_F(SenderTest, LabelledIdAuthorisesEveryMessage) {
  TestEgtsServer server(dir, {"auth=0", "tele=0"});
  Send(PutCoord("1234567890"), L"P");
  Send(PutCoord("1234567890"), L"P");
  StartSender(server.port());
  ASSERT_TRUE(korda::test::WaitFor([&] { return QueueEmpty(); }, std::chrono::seconds(30)));
  auto auth = server.Lines({kTele, kSst1});
  // Two messages of one id give two authorisations here, while three unlabelled ones in the first
  // test give one. With length 8, 1234567890 is cut to 34567890; the label P shows in the imei but
  // not in the tid.
  ASSERT_EQ(auth.size(), 2u);
  EXPECT_NE(auth[0].find("\"imei\":\"P34567890\""), std::string::npos);
  EXPECT_EQ(JsonNumber(auth[0], "tid"), 34567890);
  EXPECT_EQ(server.Count({kTele, kSst2}), 2u);
}

TEST_F(SenderTest, LengthZeroKeepsTheWholeIdAsTheTerminalId) {
  Settings.DEVICEWITHOUTPREFIXLEN = 0;
  TestEgtsServer server(dir, {"auth=0", "tele=0"});
  Send(PutCoord("1234"));
  Send(PutCoord("5678"));
  StartSender(server.port());
  ASSERT_TRUE(server.WaitCount({kTele, kSst2}, 2));
  auto auth = server.Lines({kTele, kSst1});
  ASSERT_EQ(auth.size(), 2u);
  EXPECT_EQ(JsonNumber(auth[0], "tid"), 1234);
  EXPECT_EQ(JsonNumber(auth[1], "tid"), 5678);
  auto tele = server.Lines({kTele, kSst2});
  ASSERT_EQ(tele.size(), 2u);
  EXPECT_EQ(JsonNumber(tele[0], "oid"), 1234);
  EXPECT_EQ(JsonNumber(tele[1], "oid"), 5678);
}

// Phone numbers and IMEIs that 32 bits cannot hold go out as their last 9
// digits, each vehicle its own terminal; an id that fits stays whole. The
// cut is said once per id, however often the id authorises.
TEST_F(SenderTest, IdsTooLongForATidKeepTheirLast9DigitsAndAreSaidOnce) {
  Settings.DEVICEWITHOUTPREFIXLEN = 0;
  TestEgtsServer server(dir, {"auth=0", "tele=0"});
  struct Case {
    const char* object_id;
    const wchar_t* label;
    // The value 4294967295 needs a long wider than 32 bits. In the IMEI case the last nine digits
    // are 035643809, and the leading zero is lost in the number.
    long tid;
  } cases[] = {
      {"9161234567", L"", 161234567},      // a phone number
      {"571299975", L"", 571299975},       // the TID the one above used to take
      {"4294967296", L"", 294967296},      // 2^32, used to go out as 0
      {"356938035643809", L"", 35643809},  // an IMEI
      {"4294967295", L"", 4294967295L},    // the largest that fits
      {"9161234567", L"P", 161234567},     // a labelled id authorises every message
      {"9161234567", L"P", 161234567},
  };
  for (const Case& c : cases) Send(PutCoord(c.object_id), c.label);
  // Begins before the thread starts, so that its first lines are caught as well.
  testing::internal::CaptureStdout();
  StartSender(server.port());
  const bool all = server.WaitCount({kTele, kSst2}, std::size(cases));
  // The sender is stopped before the capture ends, so no line is printed while it is being read.
  // The wait's result is asserted after that, since leaving early would keep stdout captured.
  StopSender();
  const std::string console = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(all) << console;
  auto auth = server.Lines({kTele, kSst1});
  auto tele = server.Lines({kTele, kSst2});
  // Five different unlabelled ids authorise once each and the labelled one twice, which makes
  // seven, so record i belongs to case i.
  ASSERT_EQ(auth.size(), std::size(cases));
  ASSERT_EQ(tele.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].object_id);
    EXPECT_EQ(JsonNumber(auth[i], "tid"), cases[i].tid);
    EXPECT_EQ(JsonNumber(tele[i], "oid"), cases[i].tid);
  }
  const char* said[] = {
      "Terminal id [9161234567] is longer than a TID holds: it goes out as TID 161234567, its last 9 "
      "digits\n",
      "Terminal id [4294967296] is longer than a TID holds: it goes out as TID 294967296, its last 9 "
      "digits\n",
      "Terminal id [356938035643809] is longer than a TID holds: it goes out as TID 35643809, its last 9 "
      "digits\n",
      "Terminal id [P9161234567] is longer than a TID holds: it goes out as TID 161234567, its last 9 "
      "digits\n",
  };
  for (const char* line : said) EXPECT_EQ(korda::test::Count(console, line), 1u) << console;
  // The total rules out a notice for the two ids that fit. The labelled id counts as an id of its
  // own, and its second authorisation adds no line.
  EXPECT_EQ(korda::test::Count(console, "Terminal id ["), std::size(said)) << console;
}

// A time that cannot be right (no date, a date before 1970 or after 3000)
// is no time: the position goes out with the time it is sent, as one
// without a time attribute does; a good time goes out as it is.
TEST_F(SenderTest, TimesThatCannotBeRightGoOutAsTheSendTime) {
  setenv("TZ", "UTC", 1);
  tzset();
  TestEgtsServer server(dir, {"auth=0", "tele=0"});
  const char* const times[] = {"1969-12-31T23:00:00Z", "0000-00-00T00:00:00Z", "1900-06-01T10:00:00Z",
                               "3001-01-01T00:00:00Z", "2024-03-04T05:06:07Z"};
  for (const char* time : times) {
    std::string text = PutCoord("1001");
    const size_t at = text.find("2024-03-04T05:06:07Z");
    ASSERT_NE(at, std::string::npos);
    Send(text.replace(at, std::strlen("2024-03-04T05:06:07Z"), time));
  }
  constexpr int64_t kEgtsEpoch = 1262304000;  // 2010-01-01 UTC
  // Taken before the start, and its counterpart after the last record arrived, so each send time
  // must lie between the two.
  const int64_t before = static_cast<int64_t>(std::time(nullptr)) - kEgtsEpoch;
  StartSender(server.port());
  ASSERT_TRUE(server.WaitCount({kTele, kSst2}, std::size(times)));
  const int64_t after = static_cast<int64_t>(std::time(nullptr)) - kEgtsEpoch;
  auto tele = server.Lines({kTele, kSst2});
  ASSERT_EQ(tele.size(), std::size(times));
  // Stops before the last record, the one with the good time, which is checked on its own:
  // 1709528767 - 1262304000 = 447224767 seconds after the start of 2010.
  for (size_t i = 0; i + 1 < tele.size(); ++i) {
    SCOPED_TRACE(times[i]);
    const int64_t ntm = JsonNumber(tele[i], "ntm");
    EXPECT_GE(ntm, before);
    EXPECT_LE(ntm, after);
  }
  EXPECT_EQ(JsonNumber(tele.back(), "ntm"), 1709528767 - kEgtsEpoch);
}

TEST(EgtsId, FormedFromLabelAndObjectId) {
  // The part after the last slash or backslash counts, unless nothing follows it: dev/77 gives
  // P77, dev/ stays whole. With a label, the last length characters are kept; 0 keeps them all,
  // and -1 gives the same result as 8. Without a label the id stays uncut.
  struct Case {
    const char* object_id;
    const char* label;
    int16_t length;
    const char* id;
  } cases[] = {
      {"1234567890", "P", 8, "P34567890"}, {"dev/77", "P", 8, "P77"},     {"dev/", "P", 8, "Pdev/"},
      {"1234567890", "", 8, "1234567890"}, {"1234567890", "P", -1, "P34567890"},
      {"1234567890", "P", 0, "P1234567890"}, {"a\\b", "L", 8, "Lb"},      {"12345678", "P", 8, "P12345678"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.object_id);
    EXPECT_EQ(FormEgtsId(c.object_id, c.label, c.length), c.id);
  }
}

TEST(CoordTime, ShiftedByTheOffsetsAsLocalStandardTime) {
  setenv("TZ", "Europe/Berlin", 1);
  tzset();
  COORDRECORD record;
  // 10:00 UTC with GMTHOUR 1 (Berlin's standard offset): 11:00 local in
  // winter, and in summer the standard-time reading gives 12:00 wall time.
  ParseCoordTime("2024-01-15T10:00:00Z", record, 1, 0);
  EXPECT_EQ(record.hour, 11);
  EXPECT_EQ(record.day, 15);
  // 10:00 plus 1:30 is 11:30 standard time, which is 12:30 on a Berlin summer clock.
  ParseCoordTime("2024-07-15T10:00:00Z", record, 1, 30);
  EXPECT_EQ(record.hour, 12);
  EXPECT_EQ(record.minute, 30);
  // Year 0 stands for no time; both unreadable text and impossible dates must leave it so.
  COORDRECORD untouched;
  ParseCoordTime("no time", untouched, 0, 0);
  EXPECT_EQ(untouched.year, 0);
  // Shifted by its hour, the first of these would read 1970-01-01 00:00, and it must still be
  // refused.
  for (const char* time : {"1969-12-31T23:00:00Z", "0000-00-00T00:00:00Z", "3001-01-01T00:00:00Z"}) {
    ParseCoordTime(time, untouched, 1, 0);
    EXPECT_EQ(untouched.year, 0) << time;
  }
  // The zone belongs to the whole process, so Berlin must not remain set for tests that run later.
  setenv("TZ", "UTC", 1);
  tzset();
}

}  // namespace
