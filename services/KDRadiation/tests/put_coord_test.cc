/*
 * Checks the PutCoord SOAP text in both directions with GoogleTest: a message struct is built into
 * text, text is read back into an ObjectID, a status and a coordinate record, and a reply text is
 * built for a result code. Builder results are mostly compared as whole strings, so a changed
 * blank or line end fails a test. The reading tests go through a PutCoordReading whose callback is
 * a small consumer that keeps the record, so no database is needed. The texts handed back are C
 * strings which the tests release with free, mostly through one helper.
 */
#include "services/putcoord/put_coord.h"

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <cstdlib>
#include <cstring>
#include <string>

#include "services/putcoord/put_coord_reader.h"
#include "services/KDRadiation/radiation_put_coord.h"
#include "services/common/shared_hooks.h"

namespace {

// Takes ownership of the text: it is copied, then freed, so the caller must not use the pointer
// again. A null pointer becomes "<null>", which keeps "no text" apart from an empty string in
// comparisons; free accepts null.
std::string Take(char* text) {
  std::string copy = text ? text : "<null>";
  std::free(text);
  return copy;
}

// Value initialisation zeroes the plain fields not set here and leaves the lists empty. The
// coordinates are binary fractions (37.5, 55.75), so a float holds them exactly and the expected
// decimals carry no rounding noise.
PUTCOORDMSG Message(const char* object_id) {
  PUTCOORDMSG m{};
  std::snprintf(m.ObjectID, sizeof m.ObjectID, "%s", object_id);
  m.year = 2016, m.month = 3, m.day = 1, m.hour = 23, m.minute = 30, m.second = 0;
  m.lon = 37.5f, m.lat = 55.75f, m.alt = 150.0f;
  m.speed = 1234;
  m.dir = 90, m.valid = 1, m.motion = 0, m.online = 1;
  return m;
}

// The blank before the line end in the first two lines is part of the expected text. The reply
// tested further down has no such blanks, so the two heads cannot share one constant.
const char kHead[] =
    "<?xml version=\"1.0\" encoding=\"windows-1251\"?> \r\n"
    "<soapenv:Envelope xmlns:env=\"http://schemas.xmlsoap.org/soap/envelope\"> \r\n"
    "<soapenv:Header/>\r\n"
    "<soapenv:Body>\r\n"
    "<ws:PutCoord>\r\n";
const char kTail[] = "</ws:PutCoord>\r\n</soapenv:Body>\r\n</soapenv:Envelope>\r\n";

TEST(BuildPutCoord, ExactText) {
  // With the lists empty, no DigI, DigO, AnalogI or PortData element may appear, while AddInfo is
  // still written with its zeros.
  PUTCOORDMSG empty = Message("RAD-001");
  EXPECT_EQ(Take(BuildPutCoord(&empty)),
            std::string(kHead) +
                "<ObjectID>RAD-001</ObjectID>\r\n"
                "<Coord time=\"2016-03-01T23:30:00Z\" lon=\"37.500000\" lat=\"55.750000\" alt=\"150.000000\" "
                "speed=\"1234.0\" dir=\"90\" valid=\"1\"/>\r\n"
                "<AddInfo motion=\"0\" dist=\"0\" online=\"1\" mileage=\"0\"/>\r\n" +
                kTail);

  PUTCOORDMSG full = Message("00017");
  // One-digit hour, minute and second show the zero padding: 4:05:09 must come out as 04:05:09.
  full.year = 2026, full.month = 12, full.day = 16, full.hour = 4, full.minute = 5, full.second = 9;
  full.lon = -0.25f, full.lat = 0, full.alt = -12.5f;
  // A float has 24 significant bits, so 2^24 + 1 has no exact value and rounds to the even
  // neighbour 2^24.
  full.speed = 16777217;  // single precision on the way: 16777216.0
  full.dir = -1, full.valid = -1, full.motion = 1, full.online = 0;
  full.DigI = {3, 5};
  full.DigO = {4};
  // The second value is smaller than half of the seventh decimal (0.00000005), so it prints as
  // zero but keeps its minus sign.
  full.AnalogI = {{1, 12.5}, {2, -0.00000004}};
  // The first text needs XML escaping, the second is long enough to show that a port's data is not
  // limited to a short buffer.
  full.PortData = {{2, "R&D <7>"}, {9, std::string(300, 'x')}};
  // The lists follow AddInfo in the order DigI, DigO, AnalogI, PortData, each in the order of its
  // vector. The blanks around the equals sign of val belong to the format.
  EXPECT_EQ(Take(BuildPutCoord(&full)),
            std::string(kHead) +
                "<ObjectID>00017</ObjectID>\r\n"
                "<Coord time=\"2026-12-16T04:05:09Z\" lon=\"-0.250000\" lat=\"0.000000\" alt=\"-12.500000\" "
                "speed=\"16777216.0\" dir=\"-1\" valid=\"-1\"/>\r\n"
                "<AddInfo motion=\"1\" dist=\"0\" online=\"0\" mileage=\"0\"/>\r\n"
                "<DigI inpnum=\"3\"/>\r\n"
                "<DigI inpnum=\"5\"/>\r\n"
                "<DigO outnum=\"4\"/>\r\n"
                "<AnalogI num=\"1\" val = \"12.5000000\"/>\r\n"
                "<AnalogI num=\"2\" val = \"-0.0000000\"/>\r\n"
                "<PortData port=\"2\" recvd=\"R&amp;D &lt;7&gt;\"/>\r\n"
                "<PortData port=\"9\" recvd=\"" + std::string(300, 'x') + "\"/>\r\n" +  // never cut
                kTail);
  EXPECT_EQ(BuildPutCoord(nullptr), nullptr);
}

TEST(BuildPutCoord, TracedAboveDebugLevelOne) {
  // The hook lambdas capture nothing, so the state they share with the test has to be static.
  static std::string printed;
  static int level;
  SharedHooks hooks;
  hooks.debug_level = [] { return level; };
  hooks.print_line = [](const char* tag, const char* text) { printed += std::string(tag) + "|" + text; };
  SetSharedHooks(hooks);
  PUTCOORDMSG m = Message("A");
  for (int l : {1, 2}) {
    level = l;
    // The hook appends, so the string must be emptied before each level is tried.
    printed.clear();
    std::string text = Take(BuildPutCoord(&m));
    // The tag is empty, hence the leading bar. Every call of the hook adds a bar, so equality also
    // proves that the text was printed in a single call.
    EXPECT_EQ(printed, l > 1 ? "|" + text + "\n" : "");
  }
  // Default hooks go back in, so that later tests do not print into this test's string.
  SetSharedHooks(SharedHooks());
}

// A consumer of the test in place of the geo-object writer.
struct Consumer {
  // A copy, so that the test can look at the record after ReadPutCoord has returned.
  COORDRECORD record;
  int calls = 0;
  // What the callback reports back to the reader; a test sets it to a negative number to play a
  // failed database step.
  int result = 0;
  // Static, with the object passed through the context pointer. The context must not be null when
  // this is called: Read passes null when it has no consumer, so those tests also rely on the
  // callback staying unused.
  static int HandOver(COORDRECORD& record, void* context) {
    auto* self = static_cast<Consumer*>(context);
    self->record = record;
    self->calls++;
    return self->result;
  }
};

struct Parsed {
  int result;
  std::string object_id;  // "<null>" when none was handed over
  int16_t status;
};

// Without a consumer the reading is made as one without a usable connection, which suits check
// mode only; full mode needs a consumer. The offsets move the record's time and default to none.
Parsed Read(const std::string& text, bool full, Consumer* consumer = nullptr, int8_t hours = 0, int8_t minutes = 0) {
  PutCoordReading reading = RadiationPutCoordReading(consumer != nullptr, &Consumer::HandOver, consumer);
  char* id = nullptr;
  // No test expects 77, so a status that ReadPutCoord failed to write shows up in the comparison.
  int16_t status = 77;
  int result = ReadPutCoord(text.c_str(), &id, &status, hours, minutes, full, reading);
  return {result, Take(id), status};
}

// The children are inserted as raw XML, so callers must write their own entities, such as &amp;
// for an ampersand.
std::string Envelope(const std::string& put_coord_children) {
  return "<?xml version=\"1.0\"?><soapenv:Envelope><soapenv:Body><ws:PutCoord>" + put_coord_children +
         "</ws:PutCoord></soapenv:Body></soapenv:Envelope>";
}

TEST(ReadPutCoord, CheckMode) {
  const PUTCOORDMSG built = Message("RAD-001");
  struct Case {
    const char* what;
    std::string text;
    int result;
    std::string object_id;
    int16_t status;
  };
  // Text that does not parse gives -3 and a missing element path gives -1, both with status -1 and
  // no ObjectID. A missing ObjectID element is no failure: the result is 0 and the pointer stays
  // null, whereas an empty element gives an empty string. Cleaning drops certain characters and
  // the outer blanks, so " RAD-001/2 " becomes "RAD0012".
  const Case cases[] = {
      {"the built text", Take(BuildPutCoord(&built)), 0, "RAD001", 0},
      {"cleaned and trimmed", Envelope("<ObjectID> RAD-001/2 </ObjectID>"), 0, "RAD0012", 0},
      {"every removed byte", Envelope("<ObjectID>a!b?c&amp;d@e:f%g'h&quot;i/j^k*l+m-n</ObjectID>"), 0,
       "abcdefghijklmn", 0},
      {"blanks inside stay", Envelope("<ObjectID>  A B  </ObjectID>"), 0, "A B", 0},
      {"no ObjectID element", Envelope("<Coord lon=\"1\"/>"), 0, "<null>", 0},
      {"an empty ObjectID", Envelope("<ObjectID/>"), 0, "", 0},
      {"not XML", "<soapenv:Envelope>", -3, "<null>", -1},
      {"empty text", "", -3, "<null>", -1},
      {"no ws:PutCoord", "<soapenv:Envelope><soapenv:Body><PutCoord/></soapenv:Body></soapenv:Envelope>", -1,
       "<null>", -1},
      {"names compared with their prefix", "<Envelope><Body><ws:PutCoord/></Body></Envelope>", -1, "<null>", -1},
  };
  for (const Case& c : cases) {
    Parsed p = Read(c.text, false);
    EXPECT_EQ(p.result, c.result) << c.what;
    EXPECT_EQ(p.object_id, c.object_id) << c.what;
    EXPECT_EQ(p.status, c.status) << c.what;
  }
}

TEST(ReadPutCoord, RefusedCalls) {
  PutCoordReading reading = RadiationPutCoordReading(false, &Consumer::HandOver, nullptr);
  std::string text = Envelope("<ObjectID>1</ObjectID>");
  char given[] = "set";
  char* id = given;
  int16_t status = 5;
  // An id pointer that is not null on entry is refused before anything is written, so the caller
  // must reset it before each call.
  EXPECT_EQ(ReadPutCoord(text.c_str(), &id, &status, 0, 0, false, reading), -1);
  EXPECT_EQ(id, given);  // left alone
  EXPECT_EQ(status, 5);
  // Back to null, so that the refusals below come from their own argument and not from the id.
  id = nullptr;
  EXPECT_EQ(ReadPutCoord(nullptr, &id, &status, 0, 0, false, reading), -1);
  EXPECT_EQ(ReadPutCoord(text.c_str(), nullptr, &status, 0, 0, false, reading), -1);
  // Full mode without a usable database connection.
  EXPECT_EQ(ReadPutCoord(text.c_str(), &id, &status, 0, 0, true, reading), -1);
  EXPECT_EQ(id, nullptr);
  // The status may be omitted.
  EXPECT_EQ(ReadPutCoord(text.c_str(), &id, nullptr, 0, 0, false, reading), 0);
  EXPECT_STREQ(id, "1");
  std::free(id);
}

// A comparable copy of a list item. Comparing the doubles exactly is fine because the expected
// values (1.0, 2.5, 3.0) have exact binary forms.
struct Entry {
  int32_t port;
  double value;
  int32_t key;
  bool operator==(const Entry& o) const { return port == o.port && value == o.value && key == o.key; }
};
std::vector<Entry> Entries(const PORTLIST& list) {
  std::vector<Entry> entries;
  for (int32_t i = 0; i < list.GetCount(); ++i) {
    PORTITEM item = list.GetAt(i);
    entries.push_back({item.port, item.value, item.key});
  }
  return entries;
}
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Entry;
// without it a failure would print raw bytes.
void PrintTo(const Entry& e, std::ostream* os) { *os << "(" << e.port << ", " << e.value << ", " << e.key << ")"; }

TEST(ReadPutCoord, FullModeRecord) {
  Consumer consumer;
  // Attributes are matched by name across the elements, whichever element carries them. A num
  // waits until a later val completes the pair, even with other elements between: num 2 is joined
  // with val 3 two elements on. A prefix on an attribute (ws:lon) does not hinder the match, and a
  // number may have blanks before it and other characters after it.
  std::string text = Envelope(
      "<ObjectID>RAD-" + std::string(120, '7') + "</ObjectID>"
      "<Coord time=\"2016-03-01T23:30:00.250Z\" ws:lon=\"37.5\" lat=\" 55.75xyz\" alt=\"-1e2\" speed=\"12.9\" "
      "dir=\"-3.7\" valid=\"1\" mileage=\"99\"/>"
      "<AddInfo motion=\"-5\" dist=\"7\" online=\"1\"/>"
      "<AnalogI val=\"9\"/>"                     // no number pending: ignored
      "<AnalogI num=\"1\" val = \"2.5\"/>"
      "<DigI inpnum=\"3\"/><DigI inpnum=\"4\"/>"  // never a pending number
      "<DigO outnum=\"8\"/>"
      "<AnalogI num=\"2\"/><Coord valid=\"0\"/>"  // valid is not val
      "<AnalogI val=\"3\"/>"
      "<PortData port=\"6\" recvd=\"77\"/>"       // read by nobody
      "<Other speed=\"20\"/>");                   // element names are not looked at
  // Three hours are added to 23:30 on 1 March, so the record must show 02:30 on 2 March.
  Parsed p = Read(text, true, &consumer, 3, 0);
  ASSERT_EQ(p.result, 0);
  EXPECT_EQ(p.object_id, "RAD" + std::string(120, '7'));
  ASSERT_EQ(consumer.calls, 1);
  const COORDRECORD& r = consumer.record;
  // The returned ObjectID is whole (123 characters after cleaning), but the record's field keeps
  // just the first 100: "RAD" and 97 sevens.
  EXPECT_EQ(std::string(r.ObjectID), ("RAD" + std::string(120, '7')).substr(0, 100));
  EXPECT_EQ(r.year, 2016);
  EXPECT_EQ(r.month, 3);
  EXPECT_EQ(r.day, 2);
  EXPECT_EQ(r.hour, 2);
  EXPECT_EQ(r.minute, 30);
  EXPECT_EQ(r.milliseconds, 250);
  EXPECT_EQ(r.lon, 37.5);
  EXPECT_EQ(r.lat, 55.75);
  EXPECT_EQ(r.alt, -100.0);
  EXPECT_EQ(r.speed, 20);  // the later attribute wins
  EXPECT_EQ(r.dir, -3);
  EXPECT_EQ(r.valid, 0);
  EXPECT_EQ(r.motion, -5);
  EXPECT_EQ(r.dist, 7);
  EXPECT_EQ(r.online, 1);
  EXPECT_EQ(r.mileage, 0.0);  // KDRadiation does not read it
  // The third number is the item's position in its own list, counted from 0. Digital items have no
  // value in the text and are stored with 1.0.
  EXPECT_EQ(Entries(r.AnalogI), (std::vector<Entry>{{1, 2.5, 0}, {2, 3.0, 1}}));
  EXPECT_EQ(Entries(r.DigI), (std::vector<Entry>{{3, 1.0, 0}, {4, 1.0, 1}}));
  EXPECT_EQ(Entries(r.DigO), (std::vector<Entry>{{8, 1.0, 0}}));

  // The consumer's own code does not reach the caller: -7 turns into 999999, the code for which
  // BuildPutCoordResponse writes "Problem with write to base!". The ObjectID is withheld, yet the
  // status is still 0, so callers must look at the result.
  consumer.result = -7;  // the database step failed
  p = Read(text, true, &consumer);
  EXPECT_EQ(p.result, 999999);
  EXPECT_EQ(p.object_id, "<null>");
  EXPECT_EQ(p.status, 0);
}

TEST(ReadPutCoord, ConversionsClampToTheField) {
  struct Case {
    const char* attributes;
    int16_t speed, dir;
    uint8_t valid, dist, online;
  };
  // Fractions are cut toward zero and values out of range stop at the nearest limit instead of
  // wrapping: 70000 gives 32767, not 4464, and 256 gives 255, not 0. Not-a-number and text without
  // leading digits give 0, and "0x10" is read up to the x, so it is 0 as well.
  const Case cases[] = {
      {"speed=\"12.9\" dir=\"-3.7\" valid=\"1\" dist=\"2\" online=\"3\"", 12, -3, 1, 2, 3},
      {"speed=\"70000\" dir=\"-70000\" valid=\"300\" dist=\"256\" online=\"-1\"", 32767, -32768, 255, 255, 0},
      {"speed=\"1e300\" dir=\"-1e300\" valid=\"99999999999\" dist=\"-99999999999\" online=\"x\"", 32767, -32768,
       255, 0, 0},
      {"speed=\"nan\" dir=\"inf\" valid=\" 7z\" dist=\"+4\" online=\"0x10\"", 0, 32767, 7, 4, 0},
      {"speed=\"32767.9\" dir=\"-32768.9\" valid=\"255\" dist=\"0\" online=\"\"", 32767, -32768, 255, 0, 0},
  };
  for (const Case& c : cases) {
    // A new consumer for each case, so that no field can keep a value from the case before.
    Consumer consumer;
    ASSERT_EQ(Read(Envelope(std::string("<Coord ") + c.attributes + "/>"), true, &consumer).result, 0);
    const COORDRECORD& r = consumer.record;
    EXPECT_EQ(r.speed, c.speed) << c.attributes;
    EXPECT_EQ(r.dir, c.dir) << c.attributes;
    EXPECT_EQ(r.valid, c.valid) << c.attributes;
    EXPECT_EQ(r.dist, c.dist) << c.attributes;
    EXPECT_EQ(r.online, c.online) << c.attributes;
  }
}

TEST(ReadPutCoord, EscapedTextsComeBackUnchanged) {
  PUTCOORDMSG m = Message("A&B<C>\"D'E");
  m.PortData = {{1, "x&y"}};
  std::string text = Take(BuildPutCoord(&m));
  EXPECT_NE(text.find("<ObjectID>A&amp;B&lt;C&gt;&quot;D&apos;E</ObjectID>"), std::string::npos);

  // KDRadiation's own check accepts the text (and cleans the ObjectID).
  Parsed check = Read(text, false);
  EXPECT_EQ(check.result, 0);
  // Cleaning works on the decoded text: the ampersand and both quotes go, while the angle brackets
  // are not among the removed characters and stay.
  EXPECT_EQ(check.object_id, "AB<C>DE");

  // A reading that takes the ObjectID as written gets it back unchanged.
  Consumer consumer;
  PutCoordReading as_written = RadiationPutCoordReading(true, &Consumer::HandOver, &consumer);
  // A null set of removed characters switches the cleaning off for this reading alone.
  as_written.object_id_removed = nullptr;
  char* id = nullptr;
  ASSERT_EQ(ReadPutCoord(text.c_str(), &id, nullptr, 0, 0, true, as_written), 0);
  EXPECT_EQ(Take(id), "A&B<C>\"D'E");
  EXPECT_STREQ(consumer.record.ObjectID, "A&B<C>\"D'E");
  EXPECT_EQ(consumer.record.lon, 37.5);
}

TEST(ParseCoordTime, OffsetsAndMilliseconds) {
  struct Case {
    const char* text;
    int8_t hours, minutes;
    int year, month, day, hour, minute, second, ms;  // year 1: fields untouched
  };
  // The fraction is read as a whole number of milliseconds, so ".5" is 5 and not 500; numbers
  // outside 0 to 999 become 999. A fraction that does not split cleanly leaves the milliseconds
  // alone but still sets the other fields. The range is checked both before and after the offset:
  // 1969-12-31T23:00 plus 3 hours would land in 1970 and is refused all the same, and
  // 3000-12-31T23:00 plus 1 hour is refused because it reaches 3001.
  const Case cases[] = {
      {"2016-03-01T23:30:00.250Z", 3, 0, 2016, 3, 2, 2, 30, 0, 250},
      {"2016-03-01T23:30:00.5Z", 0, 0, 2016, 3, 1, 23, 30, 0, 5},
      {"2016-03-01T23:30:00.1234Z", 0, 0, 2016, 3, 1, 23, 30, 0, 999},
      {"2016-03-01T23:30:00.-5Z", 0, 0, 2016, 3, 1, 23, 30, 0, 999},
      {"2016-03-01T23:30:00.65541Z", 0, 0, 2016, 3, 1, 23, 30, 0, 999},  // not its low 16 bits (5)
      {"2016-03-01T23:30:00Z", 0, -45, 2016, 3, 1, 22, 45, 0, 0},
      {"2016-03-01T23:30:00.250", 0, 0, 2016, 3, 1, 23, 30, 0, 250},
      {"2016-03-01T23:30:00.2Z5Z", 0, 0, 2016, 3, 1, 23, 30, 0, 42},  // two pieces after "Z": kept
      {"2016-03-01T23:30:00.1.2Z", 0, 0, 2016, 3, 1, 23, 30, 0, 42},  // three pieces at ".": kept
      {"2024-02-28T22:00:00Z", 2, 30, 2024, 2, 29, 0, 30, 0, 0},
      {"1970-01-01T00:00:00Z", -1, 0, 1, 0, 0, 0, 0, 0, 42},            // before 1970: untouched
      {"3000-12-31T23:59:59Z", 0, 0, 3000, 12, 31, 23, 59, 59, 0},
      {"3000-12-31T23:00:00Z", 1, 0, 1, 0, 0, 0, 0, 0, 42},             // after 3000: untouched
      {"1970-01-01T00:00:00Z", 0, 0, 1970, 1, 1, 0, 0, 0, 0},           // the first second is a time
      {"1970-01-01T00:00:00Z", 3, 0, 1970, 1, 1, 3, 0, 0, 0},
      // Times that cannot be read or lie before 1970, whatever the offset.
      {"", 0, 0, 1, 0, 0, 0, 0, 0, 42},
      {"garbled", 3, 0, 1, 0, 0, 0, 0, 0, 42},
      {"2016-03-01T23:30Z", 0, 0, 1, 0, 0, 0, 0, 0, 42},
      {"0000-00-00T00:00:00Z", 0, 0, 1, 0, 0, 0, 0, 0, 42},
      {"0000-00-00T00:00:00Z", 3, 0, 1, 0, 0, 0, 0, 0, 42},
      {"2016-03-01T13:61:00Z", 0, 0, 1, 0, 0, 0, 0, 0, 42},
      {"2016-02-30T10:00:00Z", 3, 0, 1, 0, 0, 0, 0, 0, 42},
      {"1969-12-31T23:00:00Z", 0, 0, 1, 0, 0, 0, 0, 0, 42},
      {"1969-12-31T23:00:00Z", 3, 0, 1, 0, 0, 0, 0, 0, 42},
      {"1900-06-01T10:00:00Z", 0, 30, 1, 0, 0, 0, 0, 0, 42},
  };
  for (const Case& c : cases) {
    // The cases expect 0 in the remaining fields of an untouched record, so they rely on
    // COORDRECORD initialising itself. Year 1 and 42 milliseconds are marks that show whether
    // those two were written.
    COORDRECORD r;
    r.year = 1;
    r.milliseconds = 42;
    ParseCoordTime(c.text, r, c.hours, c.minutes);
    SCOPED_TRACE(c.text);
    EXPECT_EQ(r.year, c.year);
    EXPECT_EQ(r.month, c.month);
    EXPECT_EQ(r.day, c.day);
    EXPECT_EQ(r.hour, c.hour);
    EXPECT_EQ(r.minute, c.minute);
    EXPECT_EQ(r.second, c.second);
    EXPECT_EQ(r.milliseconds, c.ms);
  }
}

TEST(BuildPutCoordResponse, Texts) {
  const std::string head =
      "<?xml version=\"1.0\" encoding=\"windows-1251\"?>\r\n"
      "<soapenv:Envelope xmlns:env=\"http://schemas.xmlsoap.org/soap/envelope\">\r\n";
  // The whole fault reply around one problem text. Its body uses the env prefix, unlike the
  // success reply, and no line end follows the last tag.
  auto fault = [&](const std::string& problem) {
    return head +
           "<env:Body>\r\n<env:Fault>\r\n<env:Code>\r\n<env:Value>env:Receiver</env:Value>\r\n</env:Code>\r\n"
           "<env:Reason>\r\n<env:Text xml:lang=\"en-US\">" + problem + "\r\n</env:Text>\r\n</env:Reason>\r\n"
           "</env:Fault>\r\n</env:Body>\r\n</soapenv:Envelope>";
  };
  struct Case {
    int fault;
    int code;
    std::string expected;
  };
  // A fault other than 0 decides first, so -1 with 7777777 gives "Another problem !" and not the
  // connection text. With fault 0 the code picks the text, and -5 is also shown in brackets. The
  // ObjectID is escaped in the success reply.
  const Case cases[] = {
      {0, 0,
       head + "<soapenv:Header/>\r\n<soapenv:Body>\r\n<ws:PutCoordResponse>\r\n<ObjectID>RAD&amp;1</ObjectID>\r\n"
              "</ws:PutCoordResponse>\r\n</soapenv:Body>\r\n</soapenv:Envelope>"},
      {0, -5, fault("Problem with memory! [-5]")},
      {0, 7777777, fault("Problem with connection to base!")},
      {0, 999999, fault("Problem with write to base!")},
      {1, 0, fault("Another problem !")},
      {-1, 7777777, fault("Another problem !")},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Take(BuildPutCoordResponse(c.fault, "RAD&1", c.code)), c.expected) << c.fault << " " << c.code;
  }
  EXPECT_EQ(BuildPutCoordResponse(0, nullptr, 0), nullptr);

  // A short reply still comes in 1025 zero-filled bytes.
  char* reply = BuildPutCoordResponse(0, "", 0);
  ASSERT_NE(reply, nullptr);
  // Starts at the terminating zero and reads on to byte 1024, which is valid only because the
  // buffer has at least 1025 bytes however short the reply is.
  for (size_t i = std::strlen(reply); i < 1025; ++i) ASSERT_EQ(reply[i], '\0') << i;
  std::free(reply);

  // A long ObjectID is never cut: the reply stays XML.
  std::string long_id = std::string(1000, 'a') + "<&>" + std::string(997, 'b');
  std::string text = Take(BuildPutCoordResponse(0, long_id.c_str(), 0));
  pugi::xml_document document;
  ASSERT_TRUE(document.load_string(text.c_str()));
  // pugixml returns an empty node for a child it does not find, so a wrong path ends in an empty
  // string and a failed comparison, not in a crash. Reading the text also undoes the escaping.
  EXPECT_EQ(std::string(document.child("soapenv:Envelope")
                            .child("soapenv:Body")
                            .child("ws:PutCoordResponse")
                            .child("ObjectID")
                            .text()
                            .get()),
            long_id);
}

}  // namespace
