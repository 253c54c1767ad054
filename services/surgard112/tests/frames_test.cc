/*
 * Checks the path of a frame from raw bytes to a parsed MF: recognising its kind, reading its
 * fields, choosing the event text and working out its time. ParseData also touches shared state,
 * as it records the object in terminals and, in save mode, writes the bytes under data/ instead of
 * filling an MF. Results depend on gp, the code table, the object directory and the TZ variable,
 * so tests set these before they parse. The sample frames come from test_frames.h.
 */
#include "frames.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <unistd.h>

#include "cid_codes.h"
#include "object_directory.h"
#include "settings.h"
#include "terminals.h"
#include "test_frames.h"
#include "testsupport.h"

namespace {

using namespace frames;

class FramesTest : public ::testing::Test {
 protected:
  // All of this is process-wide and would otherwise leak from one test into the next.
  void SetUp() override {
    memset(&gp, 0, sizeof gp);
    ClearCID();
    ClearInfo();
    terminals.clear();
  }
  // Replaces the whole code table, so a second call in one test drops the entries of the first.
  void Codes(const std::string& text) {
    korda::test::WriteFile(dir_.File("codes.txc"), text);
    ASSERT_EQ(LoadAdemcoCodes(dir_.File("codes.txc").c_str()), 1);
  }
  korda::test::TempDir dir_;
};

int Verify(const std::string& f) { return VerifyData(f.data(), static_cast<int64_t>(f.size())); }

// Runs all seven recognisers on all seven sample frames; a recogniser may accept only the frame
// whose kind equals its own index in the array, so the array order and the kind column must stay
// in step.
TEST_F(FramesTest, EachKindIsRecognisedByItsOwnRecogniserOnly) {
  using Recogniser = bool (*)(const char*, int64_t);
  const Recogniser all[] = {IsSurgardHeartBeat, IsSurgardSimple, IsSurgardSimpleWithTime,
                            IsSurgardV4,        IsSurgardV4WithTime, IsSurgardIMEI,
                            IsSurgardIMEIWithTime};
  const struct {
    const std::string& frame;
    size_t length;
    int kind;  // index into all
  } cases[] = {{kHeartbeat, 21, 0}, {kSimple, 21, 1}, {kSimpleTime, 35, 2}, {kV4, 25, 3},
               {kV4Time, 39, 4},    {kIMEI, 33, 5},   {kIMEITime, 47, 6}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    ASSERT_EQ(c.frame.size(), c.length);
    EXPECT_EQ(Verify(c.frame), 0);
    for (int k = 0; k < 7; ++k)
      EXPECT_EQ(all[k](c.frame.data(), static_cast<int64_t>(c.frame.size())), k == c.kind) << k;
  }
}

// The DC4 of a simple frame sits at index 20. The variants move it to 21 and 19, and others
// overwrite the blank at index 4 or the heartbeat's character at index 15.
TEST_F(FramesTest, BytesThatAreNoFrameAreRejected) {
  std::string blankMissing = kSimple;
  blankMissing[4] = 'x';
  std::string dc4Late = kSimple.substr(0, 20) + " " + '\x14';
  std::string dc4Early = kSimple.substr(0, 19) + '\x14';
  std::string heartbeatNoAt = kHeartbeat;
  heartbeatNoAt[15] = ' ';
  const struct {
    std::string bytes;
    int expected;
  } cases[] = {{"abcde", -3},
               {blankMissing, -3},
               {dc4Late, -3},
               {dc4Early, -3},
               {heartbeatNoAt, -3},
               {"\xFF\xF4\xFF\xFD\x06", -3},
               {"\x03", -3},
               {kSimple.substr(0, 20), -3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(Verify(c.bytes), c.expected);
  }
  // Null and empty input have codes of their own, -1 and -2; ParseData reports rejected bytes as
  // -10.
  EXPECT_EQ(VerifyData(nullptr, 21), -1);
  EXPECT_EQ(VerifyData(kSimple.data(), 0), -2);
  EXPECT_EQ(ParseData("abcde", 5, false, nullptr), -10);
}

TEST_F(FramesTest, BytesAfterTheDc4AreAllowedAndIgnored) {
  std::string withTail = kSimple + "junk";
  EXPECT_EQ(Verify(withTail), 0);
  std::unique_ptr<MF> mf;
  ASSERT_EQ(ParseData(withTail.data(), static_cast<int64_t>(withTail.size()), false, &mf), 0);
  EXPECT_EQ(mf->account, "0001");
}

// The time zone is fixed to UTC so that the local time the parser builds can be read back with
// gmtime_r. Frames without a time leave eventTime at 0.
TEST_F(FramesTest, FieldsOfEachKind) {
  setenv("TZ", "UTC", 1);
  tzset();
  const struct {
    const std::string& frame;
    const char* account;
    const char* qualifier;
    bool timed;
  } cases[] = {{kSimple, "0001", "R", false},          {kSimpleTime, "1234", "E", true},
               {kV4, "12345678", "E", false},          {kV4Time, "12345678", "E", true},
               {kIMEI, "3520990012345678", "E", false}, {kIMEITime, "3520990012345678", "E", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.frame);
    std::unique_ptr<MF> mf;
    ASSERT_EQ(ParseData(c.frame.data(), static_cast<int64_t>(c.frame.size()), false, &mf), 0);
    EXPECT_EQ(mf->account, c.account);
    EXPECT_EQ(mf->qualifier, c.qualifier);
    EXPECT_EQ(mf->eventTime != 0, c.timed);
    EXPECT_TRUE(HasTerminal(c.account));
  }
  std::unique_ptr<MF> mf;
  ASSERT_EQ(ParseData(kV4Time.data(), 39, false, &mf), 0);
  time_t t = static_cast<time_t>(mf->eventTime);
  tm parts{};
  gmtime_r(&t, &parts);
  // tm_mon counts from 0, so 11 is December. The year is not checked because the frame has none
  // and the result depends on today's date.
  EXPECT_EQ(parts.tm_mon, 11);
  EXPECT_EQ(parts.tm_mday, 31);
  EXPECT_EQ(parts.tm_hour, 23);
  EXPECT_EQ(parts.tm_min, 59);
  EXPECT_EQ(parts.tm_sec, 58);
}

// The 2 tells a caller that the frame was valid but that mf was left null.
TEST_F(FramesTest, HeartbeatParsesToTwoWithoutRecord) {
  std::unique_ptr<MF> mf;
  EXPECT_EQ(ParseData(kHeartbeat.data(), 21, false, &mf), 2);
  EXPECT_EQ(mf, nullptr);
  EXPECT_TRUE(terminals.empty());
}

// Directory number 1 is matched by account 0001, and its address lines come first. The frame is a
// restore of code 407; the table has no 407_3, so the text is RESTORETEXT followed by the entry
// for 407 alone.
TEST_F(FramesTest, DescriptionLinesWithAddressAndEventText) {
  snprintf(gp.SLAVENUMBERTEXT, 256, "Receiver");
  snprintf(gp.SLAVEINCOMELINENUMBERTEXT, 256, "Line");
  snprintf(gp.GROUPTEXT, 256, "Group");
  snprintf(gp.ZONENUMBERTEXT, 256, "Zone");
  snprintf(gp.RESTORETEXT, 256, "Restore");
  gp.USEALARMVOCABULARY = 1;
  Codes("407@@Remote arming@@1\n");
  korda::test::WriteFile(dir_.File("objects.dat"), ";1;Shop;Street 1;Floor 2;37,6;55,7\n");
  LoadDataFromDAT(dir_.File("objects.dat").c_str());
  std::unique_ptr<MF> mf;
  ASSERT_EQ(ParseData(kSimple.data(), 21, false, &mf), 0);
  EXPECT_EQ(mf->description,
            "Street 1\nFloor 2\n\nRestore\nRemote arming\nReceiver: 01\nLine: 2\nGroup: 22\nZone: 000\n");
  EXPECT_TRUE(mf->known);
}

// The qualifier picks the key suffix, E giving _1 and R giving _3, and that entry is decisive when
// present: 401 with R gives nothing because 401_3 is not relayed, although 401 is. Only when the
// suffixed key is absent does the bare code apply, with the qualifier's word on a line before it.
// That line stays, but empty, for a qualifier without a word, such as P.
TEST_F(FramesTest, EventTextFromTheVocabulary) {
  snprintf(gp.UNKNOWNCODETEXT, 256, "Unknown");
  snprintf(gp.ALARMTEXT, 256, "Alarm");
  snprintf(gp.RESTORETEXT, 256, "Restore");
  snprintf(gp.REPORTTEXT, 256, "Report");
  Codes("401_1@@Burglary@@1\n401_3@@Burglary restored@@0\n401@@Burglary any@@1\n"
        "407@@Remote arming@@1\n408@@Quiet@@0\n");
  const struct {
    int vocabulary;
    const char* code;
    const char* qualifier;
    const char* expected;
  } cases[] = {
      {0, "401", "E", "Unknown: E\n401"},        // vocabulary off: every code known
      {1, "401", "E", "Burglary"},               // code_1
      {1, "401", "e", "Burglary"},
      {1, "401", "R", ""},                       // 401_3 exists, not relayed
      {1, "407", "R", "Restore\nRemote arming"}, // falls back to the code alone
      {1, "407", "S", "Report\nRemote arming"},
      {1, "407", "P", "\nRemote arming"},        // 407_P absent, no word for P
      {1, "408", "E", ""},                       // code alone not relayed
      {1, "999", "E", ""},                       // unknown
      {1, "", "E", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.code) + c.qualifier);
    gp.USEALARMVOCABULARY = c.vocabulary;
    EXPECT_EQ(GetXYZ(c.code, c.qualifier), c.expected);
  }
}

// The sample frame is code 407 with qualifier R. It is refused with -1 while the bare 407 is not
// relayed, but heartbeats pass whatever the table holds.
TEST_F(FramesTest, VocabularyDecidesWhetherAFrameIsTaken) {
  Codes("407@@Remote arming@@0\n");
  gp.USEALARMVOCABULARY = 1;
  EXPECT_EQ(CheckVocabularyData(kSimple.data(), 21), -1);
  EXPECT_EQ(CheckVocabularyData(kHeartbeat.data(), 21), 0);
  EXPECT_EQ(CheckVocabularyData(nullptr, 21), -2);
  gp.USEALARMVOCABULARY = 0;
  EXPECT_EQ(CheckVocabularyData(kSimple.data(), 21), 0);
  // Back on before the last check, which would otherwise pass with any table.
  gp.USEALARMVOCABULARY = 1;
  Codes("407_3@@Remote disarming@@1\n");
  EXPECT_EQ(CheckVocabularyData(kSimple.data(), 21), 0);
}

// Frames carry day and month but no year, so the year is chosen by nearness to now. At 00:00:30 on
// 1 January 2027, 31/12 belongs to 2026, while 02/01 stays in 2027 although it lies a day ahead.
// Day 00 of March rolls back to 28 February.
TEST_F(FramesTest, FrameTimeTakesTheYearItMostLikelyHad) {
  setenv("TZ", "Europe/Moscow", 1);
  tzset();
  auto local = [](int y, int mo, int d, int h, int mi, int s) {
    tm t{};
    t.tm_year = y - 1900;
    t.tm_mon = mo - 1;
    t.tm_mday = d;
    t.tm_hour = h;
    t.tm_min = mi;
    t.tm_sec = s;
    // -1 lets mktime work out daylight saving time for that date itself.
    t.tm_isdst = -1;
    return mktime(&t);
  };
  time_t newYear = local(2027, 1, 1, 0, 0, 30);
  const struct {
    const char *hh, *mm, *ss, *dd, *mo;
    time_t now, expected;
  } cases[] = {
      {"23", "59", "58", "31", "12", newYear, local(2026, 12, 31, 23, 59, 58)},
      {"00", "00", "10", "01", "01", newYear, local(2027, 1, 1, 0, 0, 10)},
      {"00", "10", "00", "02", "01", newYear, local(2027, 1, 2, 0, 10, 0)},  // clock a bit ahead
      {"12", "00", "00", "15", "06", local(2026, 7, 1, 0, 0, 0), local(2026, 6, 15, 12, 0, 0)},
      {"00", "00", "00", "00", "03", local(2026, 7, 1, 0, 0, 0), local(2026, 2, 28, 0, 0, 0)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.dd) + "/" + c.mo);
    EXPECT_EQ(GetMessageTimeAt(c.hh, c.mm, c.ss, c.dd, c.mo, c.now), c.expected);
  }
  // TZ outlives the test, so it is set to a neutral zone for those that follow.
  setenv("TZ", "UTC", 1);
  tzset();
}

// The stored time 5 differs from the frame's, so the whole record is replaced and the card history
// of 77 is lost. Parsing the same frame again yields the same time, and the stored record with its
// 88 survives.
TEST_F(FramesTest, ParsingANewEventTimeReplacesTheObjectRecord) {
  AppendTerminal(MakeTerminal("1234", 5));
  terminals["1234"]->lastCardTime = 77;
  std::unique_ptr<MF> mf;
  ASSERT_EQ(ParseData(kSimpleTime.data(), 35, false, &mf), 0);
  EXPECT_EQ(terminals["1234"]->lastEventTime, mf->eventTime);
  EXPECT_EQ(terminals["1234"]->lastCardTime, 0);
  // The same time again keeps the record (and its card history).
  terminals["1234"]->lastCardTime = 88;
  ASSERT_EQ(ParseData(kSimpleTime.data(), 35, false, &mf), 0);
  EXPECT_EQ(terminals["1234"]->lastCardTime, 88);
}

// Files go to the relative folder data/, so the test works inside its temporary folder and returns
// at the end.
TEST_F(FramesTest, SaveModeWritesEventsAndSkipsHeartbeats) {
  char* old = getcwd(nullptr, 0);
  ASSERT_EQ(chdir(dir_.path().c_str()), 0);
  ASSERT_EQ(mkdir("data", 0700), 0);
  // In save mode a heartbeat gives 0 rather than 2 and leaves no file.
  EXPECT_EQ(ParseData(kHeartbeat.data(), 21, true, nullptr), 0);
  std::string tail = kSimple + "tail";
  EXPECT_EQ(ParseData(tail.data(), static_cast<int64_t>(tail.size()), true, nullptr), 0);
  EXPECT_EQ(ParseData("abcde", 5, true, nullptr), -10);
  std::vector<std::string> names;
  if (DIR* d = opendir("data")) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') names.push_back(e->d_name);
    closedir(d);
  }
  // Only the event was saved: neither the heartbeat nor the rejected bytes made a file.
  ASSERT_EQ(names.size(), 1u);
  // The file holds the bytes as received, including those after the DC4.
  EXPECT_EQ(korda::test::ReadFile("data/" + names[0]), tail);
  ASSERT_EQ(chdir(old), 0);
  // getcwd allocated this buffer because it was given a null pointer, so the caller has to free
  // it.
  free(old);
}

}  // namespace
