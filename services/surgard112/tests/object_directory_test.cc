/*
 * Checks how object records get from a spreadsheet or a semicolon-separated text file into the
 * shared table ginfo, and how GetInfoText finds them again by account. The loaders report 0 or -1,
 * and the tests then look at the table itself. As ginfo outlives a single test, the fixture
 * empties it before each one. The last test runs LoadObjectDirectory, which chooses between the
 * two sources in the working directory.
 */
#include "object_directory.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "testsupport.h"

namespace {

// KORDA_SOURCE_DIR must be set in the environment: getenv returns null otherwise, and a
// std::string cannot be built from that.
std::string Fixture(const std::string& name) {
  return std::string(getenv("KORDA_SOURCE_DIR")) + "/services/surgard112/tests/fixtures/" + name;
}

class ObjectDirectoryTest : public ::testing::Test {
 protected:
  void SetUp() override { ClearInfo(); }
  std::string Dat(const std::string& text) {
    korda::test::WriteFile(dir_.File("objects.dat"), text);
    return dir_.File("objects.dat");
  }
  korda::test::TempDir dir_;
};

// Short numbers gain leading zeros, so "0012" and "0000012" compare equal; 17 digits come back
// uncut. Empty text still pads to sixteen zeros, but a null pointer gives an empty string.
TEST(PaddleTest, PadsToSixteen) {
  EXPECT_EQ(Paddle("12"), "0000000000000012");
  EXPECT_EQ(Paddle("0012"), Paddle("0000012"));
  EXPECT_EQ(Paddle("3520990012345678"), "3520990012345678");
  EXPECT_EQ(Paddle("35209900123456789"), "35209900123456789");
  EXPECT_EQ(Paddle(""), "0000000000000000");
  EXPECT_EQ(Paddle(nullptr), "");
}

TEST_F(ObjectDirectoryTest, SpreadsheetRowsBecomeEntries) {
  ASSERT_EQ(LoadDataFromExcel(Fixture("objects_basic.xls").c_str()), 0);
  const struct {
    const char* account;
    const char* number;
    const char* text;
    const char* address1;
    const char* address2;
    double longitude, latitude;
  } expected[] = {
      {"0012", "12", "Shop", "Street 1", "", 37.6173, 55.755826},
      {"1234", "1234", "Float number", "Road 2", "Floor 3", 37.61, 55.75},  // text cells "37,61", "55,75"
      {"77", "77", "Магазин", "Улица 7", "", 0.0, 55.75},
      {"3520990012345678", "3520990012345678", "IMEI object", "Lane 16", "", 30.5, 50.4},
      {"4321", "4321", "Text coordinates", "Lane 8", "", 30.25, -12.5},  // text cells "30.25", " -12,5"
  };
  EXPECT_EQ(ginfo.size(), std::size(expected));  // empty, date and duplicate rows skipped
  for (const auto& e : expected) {
    SCOPED_TRACE(e.account);
    // The account may be spelled differently from the stored number: "0012" finds the row whose
    // number stays "12".
    const INFO_DATA* d = GetInfoText(e.account);
    ASSERT_NE(d, nullptr);
    EXPECT_STREQ(d->number, e.number);
    EXPECT_STREQ(d->text, e.text);
    EXPECT_STREQ(d->address1, e.address1);
    EXPECT_STREQ(d->address2, e.address2);
    EXPECT_DOUBLE_EQ(d->longitude, e.longitude);
    EXPECT_DOUBLE_EQ(d->latitude, e.latitude);
  }
}

TEST_F(ObjectDirectoryTest, UnusableSpreadsheetsFail) {
  EXPECT_EQ(LoadDataFromExcel(Fixture("objects_zipped.xls").c_str()), -1);
  EXPECT_EQ(LoadDataFromExcel(dir_.File("absent.xls").c_str()), -1);
  // Headings without rows count as a successful load of nothing, unlike the two failures above.
  EXPECT_EQ(LoadDataFromExcel(Fixture("objects_headings_only.xls").c_str()), 0);
  EXPECT_TRUE(ginfo.empty());
}

TEST_F(ObjectDirectoryTest, TextFileLines) {
  ASSERT_EQ(LoadDataFromDAT(Dat(";12;Shop;Street 1;;37,6173;55,7558\n"
                                ";13;Six fields;Street 2;;37,6\n"
                                ";;No number;Street 3;;1;2\n"
                                "x;0012;Duplicate;Street 4;;1;2\n"
                                ";14;Crlf;Street 5;Floor 1;  30.5xyz;abc\r\n"
                                ";15;Last;Street 6;;1;2;extra;")
                                .c_str()),
            0);
  EXPECT_EQ(ginfo.size(), 3u);
  const INFO_DATA* shop = GetInfoText("0012");
  ASSERT_NE(shop, nullptr);
  EXPECT_STREQ(shop->number, "12");
  EXPECT_STREQ(shop->text, "Shop");
  EXPECT_DOUBLE_EQ(shop->longitude, 37.6173);
  EXPECT_DOUBLE_EQ(shop->latitude, 55.7558);
  const INFO_DATA* crlf = GetInfoText("14");
  ASSERT_NE(crlf, nullptr);
  EXPECT_STREQ(crlf->address2, "Floor 1");
  // Leading blanks and trailing letters do not spoil a number: "  30.5xyz" gives 30.5. Text
  // without digits gives 0.0 and the entry is kept.
  EXPECT_DOUBLE_EQ(crlf->longitude, 30.5);
  EXPECT_DOUBLE_EQ(crlf->latitude, 0.0);
  // Extra fields and a missing final line end do not cost the entry.
  EXPECT_NE(GetInfoText("15"), nullptr);
  EXPECT_EQ(GetInfoText("13"), nullptr);
}

TEST_F(ObjectDirectoryTest, ReadOnlyTextFileIsRead) {
  std::string path = Dat(";12;Shop;Street 1;;1;2\n");
  ASSERT_EQ(chmod(path.c_str(), 0444), 0);
  EXPECT_EQ(LoadDataFromDAT(path.c_str()), 0);
  EXPECT_EQ(ginfo.size(), 1u);
}

TEST_F(ObjectDirectoryTest, SpreadsheetFirstTextFileWhenItFails) {
  // LoadObjectDirectory takes no path, so the test moves the whole process into the temp folder
  // and must move it back. getcwd allocates this buffer, hence the free at the end.
  char* old = getcwd(nullptr, 0);
  ASSERT_EQ(chdir(dir_.path().c_str()), 0);
  korda::test::WriteFile("objects.dat", ";99;Dat;Street;;1;2\n");
  korda::test::WriteFile("objects.xls", korda::test::ReadFile(Fixture("objects_zipped.xls")));
  LoadObjectDirectory();
  EXPECT_NE(GetInfoText("99"), nullptr);
  korda::test::WriteFile("objects.xls", korda::test::ReadFile(Fixture("objects_headings_only.xls")));
  // Nothing clears the table between the two loads, so an empty ginfo also shows that entry 99 of
  // the first load is gone.
  LoadObjectDirectory();
  EXPECT_TRUE(ginfo.empty());  // a usable spreadsheet wins, even an empty one
  ASSERT_EQ(chdir(old), 0);
  free(old);
}

}  // namespace
