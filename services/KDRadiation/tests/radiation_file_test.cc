/*
 * Checks the reader of radiation text files at three levels: whole files, single lines and single
 * time values. The file tests call ReadRadiationFile and flatten the localities with their
 * measurements into one text through Summary, so one string comparison covers order, grouping and
 * values; Read does the same for content written to a temporary file. The parser tests run tables
 * of input, result code and expected text, then try null arguments. ZoneGuard changes the TZ
 * variable of the whole process, so tests using it must not share the process with threads that
 * read the time zone.
 */
#include "services/KDRadiation/radiation_file.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "tests/support/testsupport.h"

namespace {

// Without KORDA_SOURCE_DIR the path starts at the working directory, so the tests then have to be
// started from the source root.
std::string Fixture(const std::string& name) {
  const char* root = std::getenv("KORDA_SOURCE_DIR");
  return std::string(root ? root : ".") + "/services/KDRadiation/tests/data/" + name;
}

// Prints the fields as they stand, without a calendar check, so a cleared time shows as 0000-00-00
// 00:00:00 and an odd one such as 10:61 stays visible in the expected texts.
std::string Time(const DATETIMEREC& t) {
  char text[40];
  std::snprintf(text, sizeof text, "%.4d-%.2d-%.2d %.2d:%.2d:%.2d", t.year, t.month, t.day, t.hours, t.minutes,
                t.seconds);
  return text;
}

// One line per locality: "code|name|lon|lat|height|defaults" and one per
// measurement under it: "  code|value|begin|end|remarks".
std::string Summary(const std::vector<LOCALITY>& localities) {
  std::string out;
  char number[96];
  for (const LOCALITY& l : localities) {
    // %g drops trailing zeros and keeps six significant digits, so E37.500 in a file is expected
    // as 37.5.
    std::snprintf(number, sizeof number, "|%g|%g|%g|", l.longitude, l.latitude, l.height);
    out += std::string(l.code) + "|" + l.name + number + l.sample_type + "/" + l.nuclide + "/" + l.unit + "\n";
    for (const DATA& d : l.measurements) {
      std::snprintf(number, sizeof number, "|%g|", d.value);
      out += "  " + std::string(d.code) + number + Time(d.begin) + "|" + Time(d.end) + "|" + d.remarks + "\n";
    }
  }
  return out;
}

// Takes the content as a std::string, so zero bytes inside it can reach the file. The result code
// is checked with EXPECT_EQ because the fatal ASSERT macros work only in functions returning void.
std::string Read(const std::string& content, double gmt = 0) {
  korda::test::TempDir dir;
  const std::string path = dir.File("data.txt");
  korda::test::WriteFile(path, content);
  std::vector<LOCALITY> localities;
  EXPECT_EQ(ReadRadiationFile(path.c_str(), &localities, gmt), 0);
  return Summary(localities);
}

// Runs the body under each zone; the reader must not depend on it.
class ZoneGuard {
 public:
  explicit ZoneGuard(const char* zone) {
    const char* old = std::getenv("TZ");
    had_ = old != nullptr;
    // Copied into a string, because the pointer from getenv may no longer be valid once setenv has
    // replaced the value.
    if (had_) old_ = old;
    setenv("TZ", zone, 1);
    // Makes the C library take up the new TZ value before the body does any local time conversion.
    tzset();
  }
  // Puts back the earlier state even when a fatal assertion leaves the test early. A variable that
  // was unset is removed again, since an empty TZ is not the same as none.
  ~ZoneGuard() {
    if (had_) setenv("TZ", old_.c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }

 private:
  bool had_ = false;
  std::string old_;
};

// One zone without summer time and one with it, so a conversion that leaks local time shows up as
// a difference of one or two hours.
const char* const kZones[] = {"UTC", "Europe/Berlin"};

// A remark is the last field of its line and keeps the line end from the file. Summary then adds
// its own newline, which gives the \r\n\n after the first two measurements.
const char kMainRoadSummary[] =
    "RU0001| Station One|37.5|55.75|150|A5/T-GAMMA/USV/H\n"
    "  RU0001|0.125|2016-03-01 22:30:00|2016-03-01 23:30:00|\r\n\n"
    "  RU0001|0.375|2016-03-01 23:30:00|2016-03-02 00:30:00| some remark\r\n\n"
    "RU0002| Station Two|30.3|59.95|20|A5/T-GAMMA/USV/H\n"
    "  RU0002|0.75|2016-03-01 22:30:00|2016-03-01 23:30:00|\n";

TEST(ReadRadiationFile, MainRoadFixtureUnderEveryZone) {
  for (const char* zone : kZones) {
    SCOPED_TRACE(zone);
    ZoneGuard guard(zone);
    // Declared inside the loop so that each zone starts from an empty list.
    std::vector<LOCALITY> localities;
    ASSERT_EQ(ReadRadiationFile(Fixture("main_road.txt").c_str(), &localities, 0), 0);
    EXPECT_EQ(Summary(localities), kMainRoadSummary);
  }
}

// The sample of the README (example/radiation.txt) reads as it says.
TEST(ReadRadiationFile, ExampleSample) {
  const char* root = std::getenv("KORDA_SOURCE_DIR");
  const std::string path = std::string(root ? root : ".") + "/services/KDRadiation/example/radiation.txt";
  std::vector<LOCALITY> localities;
  ASSERT_EQ(ReadRadiationFile(path.c_str(), &localities, 0), 0);
  EXPECT_EQ(Summary(localities),
            "RU0001| Station One|37.5|55.75|150|A5/T-GAMMA/USV/H\n"
            "  RU0001|0.12|2025-06-01 08:00:00|2025-06-01 09:00:00|\n"
            "  RU0001|0.31|2025-06-01 09:00:00|2025-06-01 10:00:00| after rain\r\n\n"
            "RU0002| Station Two|30.3|59.95|20|A5/T-GAMMA/USV/H\n"
            "  RU0002|0.09|2025-06-01 08:00:00|2025-06-01 09:00:00|\n");
}

TEST(ReadRadiationFile, KeepsWindows1251NameBytes) {
  std::vector<LOCALITY> localities;
  ASSERT_EQ(ReadRadiationFile(Fixture("cp1251_name.txt").c_str(), &localities, 0), 0);
  ASSERT_EQ(localities.size(), 1u);
  // Compares raw bytes: the name must come through without being converted to another encoding,
  // and with the blank that follows the comma.
  EXPECT_STREQ(localities[0].name, " \xce\xe1\xed\xe8\xed\xf1\xea");
  ASSERT_EQ(localities[0].measurements.size(), 1u);
}

// The codes tell the causes apart: -1 for a null path, -2 for a null list, -3 for a file that
// can't be opened. The list must still be empty after these calls.
TEST(ReadRadiationFile, Errors) {
  std::vector<LOCALITY> localities;
  EXPECT_EQ(ReadRadiationFile(nullptr, &localities, 0), -1);
  EXPECT_EQ(ReadRadiationFile(Fixture("main_road.txt").c_str(), nullptr, 0), -2);
  EXPECT_EQ(ReadRadiationFile("no-such-folder\\none.txt", &localities, 0), -3);
  EXPECT_TRUE(localities.empty());
}

const char kLocalities[] =
    "\\BEGIN_LOCALITY\n"
    "\\FIELD_LIST LOCALITY_CODE, LOCALITY_NAME, LONGITUDE, LATITUDE, HEIGHT_ABOVE_SEA\n"
    "A1, One, E1.500, N2.500, 3\n"
    "\\END_LOCALITY\n";
// Leaves the block open, so a case can append defaults, measurements or an end line as it needs.
const char kHead[] =
    "\\BEGIN_RADIOLOGICAL\n"
    "\\FIELD_LIST LOCALITY_CODE, VALUE, BEGIN, END, REMARKS\n";
const char kDefaults[] =
    "\\BEGIN_DEFAULT\n"
    "\\SAMPLE_TYPE A5;\n"
    "\\NUCLIDE T-GAMMA;\n"
    "\\UNIT USV/H;\n"
    "\\END_DEFAULT\n";
// Four fields under a list of five columns: the remark may be missing and is then empty, and the
// line end after the last time does no harm.
const char kMeasurement[] = "A1, 0.5, 2016-03-01T22:30Z, 2016-03-01T23:30Z\n";
// The defaults at the end show up once the locality has received a measurement. A locality without
// one is expected with empty defaults, printed as "//", even where the file has a default block.
const char kOneLocality[] = "A1| One|1.5|2.5|3|A5/T-GAMMA/USV/H\n";
const char kOneMeasurement[] = "  A1|0.5|2016-03-01 22:30:00|2016-03-01 23:30:00|\n";

// Builds files from the pieces above and varies one thing at a time. The listed columns must come
// in the expected order, though extra ones may follow; a swapped locality list yields no locality,
// a swapped measurement list no measurement. Measurements count after END_DEFAULT and before
// END_RADIOLOGICAL.
TEST(ReadRadiationFile, BlockVariants) {
  const std::string base = std::string(kLocalities) + kHead;
  // Fills whole read pieces, so the measurement appended to it starts a new piece and is parsed
  // like a line of its own. A different piece size in the reader would need another length here.
  const std::string long_piece(4095, 'x');
  // Matching by code tries equality first, then the first locality whose code is contained in the
  // measurement's. With localities 12 and 123, code 123 goes to 123 although 12 comes earlier,
  // while 1234 has no equal and goes to 12, keeping its own code. An empty code is contained in
  // any text, so ZZ lands there after A1 fails to match. Likewise the escaped "A1\,2" becomes
  // "A1,2" and falls to A1.
  struct Case {
    const char* name;
    std::string content;
    std::string summary;
  } cases[] = {
      {"main road", base + kDefaults + kMeasurement + "\\END_RADIOLOGICAL\n",
       std::string(kOneLocality) + kOneMeasurement},
      {"no default block", base + kMeasurement, "A1| One|1.5|2.5|3|//\n"},
      {"measurement before END_DEFAULT", base + "\\BEGIN_DEFAULT\n\\SAMPLE_TYPE A5;\n\\NUCLIDE T-GAMMA;\n"
                                                  "\\UNIT USV/H;\n" + kMeasurement + "\\END_DEFAULT\n",
       "A1| One|1.5|2.5|3|//\n"},
      {"field lists with extra columns",
       "\\BEGIN_LOCALITY\n"
       "\\FIELD_LIST LOCALITY_CODE, LOCALITY_NAME, LONGITUDE, LATITUDE, HEIGHT_ABOVE_SEA, COUNTRY\n"
       "A1, One, E1.500, N2.500, 3, XX\n\\END_LOCALITY\n"
       "\\BEGIN_RADIOLOGICAL\n\\FIELD_LIST LOCALITY_CODE, VALUE, BEGIN, END, REMARKS, FLAG\n" +
           std::string(kDefaults) + "A1, 0.5, 2016-03-01T22:30Z, 2016-03-01T23:30Z, , F\n",
       std::string(kOneLocality) + "  A1|0.5|2016-03-01 22:30:00|2016-03-01 23:30:00| \n"},
      {"locality columns in another order",
       "\\BEGIN_LOCALITY\n"
       "\\FIELD_LIST LOCALITY_NAME, LOCALITY_CODE, LONGITUDE, LATITUDE, HEIGHT_ABOVE_SEA\n"
       "A1, One, E1.500, N2.500, 3\n\\END_LOCALITY\n" +
           std::string(kHead) + kDefaults + kMeasurement,
       ""},
      {"measurement columns in another order",
       std::string(kLocalities) + "\\BEGIN_RADIOLOGICAL\n\\FIELD_LIST VALUE, LOCALITY_CODE, BEGIN, END, REMARKS\n" +
           kDefaults + kMeasurement,
       "A1| One|1.5|2.5|3|//\n"},
      {"unknown locality dropped", base + kDefaults + "B7, 0.5, 2016-03-01T22:30Z, 2016-03-01T23:30Z\n",
       "A1| One|1.5|2.5|3|//\n"},
      {"the locality of the same code, and only without one the first by substring",
       "\\BEGIN_LOCALITY\n"
       "\\FIELD_LIST LOCALITY_CODE, LOCALITY_NAME, LONGITUDE, LATITUDE, HEIGHT_ABOVE_SEA\n"
       "12, a, E1, N1, 1\n123, b, E1, N1, 1\n\\END_LOCALITY\n" +
           base.substr(std::string(kLocalities).size()) + kDefaults +
           "123, 0.1, 2016-03-01T22:30Z, 2016-03-01T23:30Z\n12, 0.2, 2016-03-01T22:30Z, 2016-03-01T23:30Z\n"
           "1234, 0.3, 2016-03-01T22:30Z, 2016-03-01T23:30Z\n",
       "12| a|1|1|1|A5/T-GAMMA/USV/H\n  12|0.2|2016-03-01 22:30:00|2016-03-01 23:30:00|\n"
       "  1234|0.3|2016-03-01 22:30:00|2016-03-01 23:30:00|\n"
       "123| b|1|1|1|A5/T-GAMMA/USV/H\n  123|0.1|2016-03-01 22:30:00|2016-03-01 23:30:00|\n"},
      {"empty code matches what no earlier locality took",
       "\\BEGIN_LOCALITY\n"
       "\\FIELD_LIST LOCALITY_CODE, LOCALITY_NAME, LONGITUDE, LATITUDE, HEIGHT_ABOVE_SEA\n"
       "A1, a, E1, N1, 1\n, any, E1, N1, 1\n\\END_LOCALITY\n" +
           base.substr(std::string(kLocalities).size()) + kDefaults +
           "A1, 0.1, 2016-03-01T22:30Z, 2016-03-01T23:30Z\nZZ, 0.2, 2016-03-01T22:30Z, 2016-03-01T23:30Z\n",
       "A1| a|1|1|1|A5/T-GAMMA/USV/H\n  A1|0.1|2016-03-01 22:30:00|2016-03-01 23:30:00|\n"
       "| any|1|1|1|A5/T-GAMMA/USV/H\n  ZZ|0.2|2016-03-01 22:30:00|2016-03-01 23:30:00|\n"},
      {"positioned field list takes no measurement",
       base + kDefaults +
           "\\FIELD_LIST LOCALITY_CODE, LONGITUDE, LATITUDE, HEIGHT_ABOVE_SEA, VALUE, BEGIN, END, REMARKS\n" +
           kMeasurement,
       "A1| One|1.5|2.5|3|//\n"},
      {"nothing after END_RADIOLOGICAL", base + kDefaults + "\\END_RADIOLOGICAL\n" + kMeasurement,
       "A1| One|1.5|2.5|3|//\n"},
      {"a long line is read in pieces", base + kDefaults + long_piece + kMeasurement,
       std::string(kOneLocality) + kOneMeasurement},
      {"escaped comma in a code", base + kDefaults + "A1\\,2, 0.5, 2016-03-01T22:30Z, 2016-03-01T23:30Z\n",
       std::string(kOneLocality) + "  A1,2|0.5|2016-03-01 22:30:00|2016-03-01 23:30:00|\n"},
      {"file without localities", std::string(kHead) + kDefaults + kMeasurement, ""},
      {"empty file", "", ""},
      {"binary junk", std::string("\0\x01\xff,,,\n\0BEGIN_LOCALITY\n\x80\x81", 20), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Read also expects the result 0, so dropped measurements, an empty file and binary junk count
    // as read and merely yield less data.
    EXPECT_EQ(Read(c.content), c.summary);
  }
}

TEST(ReadRadiationFile, ShiftsTimesByGmt) {
  const std::string content = std::string(kLocalities) + kHead + kDefaults +
                              "A1, 0.5, 2016-12-31T22:30Z, 2016-12-31T23:45Z\n";
  // Three hours after 22:30 on 31 December is 01:30 on 1 January, so day, month and year must all
  // carry, for the begin and the end alike.
  EXPECT_EQ(Read(content, 3), std::string(kOneLocality) + "  A1|0.5|2017-01-01 01:30:00|2017-01-01 02:45:00|\n");
}

// Five fields are required and further ones ignored; with four the result is -4 and the record
// stays empty. A coordinate loses its first character whatever it is, so 37.500 without a letter
// reads as 7.5, and W1.25 reads as 1.25 without a sign. Text that is no number reads as 0 and does
// not fail the line.
TEST(ParseLocalityLine, Fields) {
  struct Case {
    const char* line;
    int result;
    std::string summary;
  } cases[] = {
      {"RU0001, Station One, E37.500, N55.750, 150\r\n", 0, "RU0001| Station One|37.5|55.75|150"},
      {"RU1, no letter, 37.500, 55.750, 1", 0, "RU1| no letter|7.5|5.75|1"},
      {"RU1, odd\\, name, W1.25, S2.5, -3.5, extra", 0, "RU1| odd, name|1.25|2.5|-3.5"},
      {"RU1, words, Enone, N, high", 0, "RU1| words|0|0|0"},
      {"RU1, four, E1, N2", -4, "||0|0|0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    LOCALITY l;
    EXPECT_EQ(ParseLocalityLine(c.line, &l), c.result);
    char number[96];
    std::snprintf(number, sizeof number, "|%g|%g|%g", l.longitude, l.latitude, l.height);
    EXPECT_EQ(std::string(l.code) + "|" + l.name + number, c.summary);
  }
  LOCALITY l;
  EXPECT_EQ(ParseLocalityLine(nullptr, &l), -1);
  EXPECT_EQ(ParseLocalityLine("a, b, c, d, e", nullptr), -2);

  const std::string long_name(300, 'n');
  ASSERT_EQ(ParseLocalityLine(("RU1," + long_name + ", E1, N1, 1").c_str(), &l), 0);
  // The 300 characters are cut to 119 and the call still returns 0, so an overlong name is
  // shortened without an error.
  EXPECT_EQ(std::string(l.name), long_name.substr(0, 119));
}

// Four fields are required, the remark being optional. Seconds are dropped, so 23:30:15 reads as
// 23:30:00. A time that can't be read, such as "x", leaves zeros while the line still returns 0.
// The blank after the comma matters: without it the begin comes out as year 3.
TEST(ParseDataLine, Fields) {
  struct Case {
    const char* line;
    int result;
    std::string summary;
  } cases[] = {
      {"RU0001, 0.375, 2016-03-01T23:30Z, 2016-03-02T00:30Z, some remark\r\n", 0,
       "RU0001|0.375|2016-03-01 23:30:00|2016-03-02 00:30:00| some remark\r\n"},
      {"RU0001, 0.1, 2016-03-01T23:30:15Z, 2016-03-01T23:59:59Z", 0,
       "RU0001|0.1|2016-03-01 23:30:00|2016-03-01 23:59:00|"},
      {"RU0001, high, 2016-03-01, ", 0, "RU0001|0|2016-03-01 00:00:00|0000-00-00 00:00:00|"},
      {"RU0001, 0.1,2016-03-01T23:30Z, x", 0, "RU0001|0.1|0003-00-00 00:00:00|0000-00-00 00:00:00|"},
      {"RU0001, 0.1, 2016-03-01T23:30Z", -4, "|0|0000-00-00 00:00:00|0000-00-00 00:00:00|"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    DATA d;
    EXPECT_EQ(ParseDataLine(c.line, &d, 0), c.result);
    char number[32];
    std::snprintf(number, sizeof number, "|%g|", d.value);
    EXPECT_EQ(std::string(d.code) + number + Time(d.begin) + "|" + Time(d.end) + "|" + d.remarks, c.summary);
  }
  DATA d;
  EXPECT_EQ(ParseDataLine(nullptr, &d, 0), -1);
  EXPECT_EQ(ParseDataLine("a, b, c, d", nullptr, 0), -2);
}

// The value is what follows the last blank, cut at its first semicolon. Hence "T-GAMMA; trailing"
// gives "trailing", "I-131;CS-137;" gives "I-131", and a value without a semicolon keeps its line
// end.
TEST(ParseDefaultLine, LastWordCutAtSemicolon) {
  const std::string long_word(80, 'w');
  struct Case {
    std::string line, text;
  } cases[] = {
      {"\\SAMPLE_TYPE A5;\r\n", "A5"},
      {"\\UNIT USV/H\r\n", "USV/H\r\n"},
      {"\\NUCLIDE I-131;CS-137;", "I-131"},
      {"\\NUCLIDE T-GAMMA; trailing", "trailing"},
      {"\\UNIT ", ""},
      {"\\UNIT " + long_word, long_word.substr(0, 49)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // The target holds 50 bytes, which is why the 80 character word is expected as 49 plus the
    // terminator. The preset "old" proves that a line without a value clears the earlier text.
    char text[50] = "old";
    EXPECT_EQ(ParseDefaultLine(c.line.c_str(), text), 0);
    EXPECT_EQ(std::string(text), c.text);
  }
  char text[50];
  EXPECT_EQ(ParseDefaultLine(nullptr, text), -1);
  EXPECT_EQ(ParseDefaultLine("x", nullptr), -2);
}

// The offset is in hours and may be a fraction: 5.75 is 5 h 45 min, so 23:50 becomes 05:35 the
// next day, and 01:15 less 2.5 hours becomes 22:45 on 29 February in the leap year 2016. With the
// shift flag off the offset is ignored. Where a shift can't be computed, as with 1e300 hours, the
// time stays as read and the result is still 0.
TEST(ParseRadiationTime, ShiftsInEveryZone) {
  struct Case {
    const char* text;
    bool shift;
    double gmt;
    int result;
    const char* time;
  } cases[] = {
      {" 2016-03-01 22:30 ", true, 0, 0, "2016-03-01 22:30:00"},
      {" 2016-07-01 12:00 ", true, 0, 0, "2016-07-01 12:00:00"},  // summer time where the zone has it
      {" 2016-07-01 12:00 ", true, 3, 0, "2016-07-01 15:00:00"},
      {" 2016-12-31 22:30 ", true, 3, 0, "2017-01-01 01:30:00"},
      {" 2016-03-01 22:30 ", true, -2.5, 0, "2016-03-01 20:00:00"},  // the minutes move too
      {" 2016-03-01 01:15 ", true, -2.5, 0, "2016-02-29 22:45:00"},
      {" 2016-03-01 00:10 ", true, -0.5, 0, "2016-02-29 23:40:00"},
      {" 2016-03-01 23:50 ", true, 5.75, 0, "2016-03-02 05:35:00"},
      {" 2016-03-01 10:61 ", true, 3, 0, "2016-03-01 10:61:00"},  // no clock time: as read
      {" 2016-02-28 23:00:07 ", true, 2, 0, "2016-02-29 01:00:07"},
      {" 2016-12-31 22:30 ", false, 3, 0, "2016-12-31 22:30:00"},
      {" 2016-13-01 01:00 ", true, 1, 0, "2017-01-01 02:00:00"},  // carried over as a calendar does
      {" 1969-12-31 23:00 ", true, 3, 0, "1969-12-31 23:00:00"},  // outside the time value: as read
      {" 3000-12-31 23:00 ", true, 3, 0, "3000-12-31 23:00:00"},
      {" 2016-03-01 22:30 ", true, 1e300, 0, "2016-03-01 22:30:00"},
      {"   ", true, 3, 0, "0000-00-00 00:00:00"},  // empty date: as read
      {"2016-03-01", true, 3, -2, "0000-00-00 00:00:00"},
  };
  for (const char* zone : kZones) {
    ZoneGuard guard(zone);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(zone) + " [" + c.text + "] " + std::to_string(c.gmt));
      DATETIMEREC t;
      // A leftover year, so the cases expecting zeros prove that the function clears the record,
      // also when it returns -2 for text without a blank.
      t.year = 99;
      EXPECT_EQ(ParseRadiationTime(&t, c.text, c.shift, c.gmt), c.result);
      EXPECT_EQ(Time(t), c.time);
    }
  }
  DATETIMEREC t;
  EXPECT_EQ(ParseRadiationTime(&t, nullptr, true, 0), -1);
  // Each failure has its own code: -1 for null text, -2 for text without the separating blank, -3
  // for a null target.
  EXPECT_EQ(ParseRadiationTime(nullptr, " 2016-03-01 22:30", true, 0), -3);
}

}  // namespace
