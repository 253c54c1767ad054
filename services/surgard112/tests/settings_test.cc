/*
 * Checks how the text of an ini file ends up in the global gp, and how broken files and unusable
 * listen settings are reported. The tests mostly go through the fixture's Parse, which clears gp,
 * writes the text to a temporary folder and runs the real parser with inihandler; they then read
 * gp or ask UnusableListenSetting. Since gp is shared by all tests, what a test sees after Parse
 * comes from that text alone.
 */
#include "settings.h"

#include <gtest/gtest.h>

#include <cstring>

#include "linux-common/settings_file.h"
#include "testsupport.h"

namespace {

class SettingsTest : public ::testing::Test {
 protected:
  // Returns the parser's result: 0 for success, the number of the bad line, or -1 when the file
  // cannot be opened. Clearing gp first makes a key that is absent from the text read as 0 or "".
  int Parse(const std::string& text) {
    memset(&gp, 0, sizeof gp);
    korda::test::WriteFile(dir_.File("Setup.ini"), text);
    return ParseSettingsFile(dir_.File("Setup.ini").c_str(), inihandler, nullptr);
  }
  korda::test::TempDir dir_;
};

TEST_F(SettingsTest, KeysFillTheirFields) {
  // NODE112_1 to NODE112_4 fill nodes[0] to nodes[3]; 0 and 5 fall outside and are ignored without
  // an error. Section names match exactly, so PORT=1 under [main] and PORT=2 under [ MAIN ] leave
  // the port alone.
  ASSERT_EQ(Parse("[SERVICE]\nINNER_NAME=surgard\n"
                  "[MAIN]\nPORT=70000\nIP=127.0.0.1\nREADTIMEOUT=30000\nTHREADCOUNT=3\n"
                  "CREATOR=Korda\nDELETEOLDLOGSINDAYS=-5\nCARDTYPE=12abc\nUNKNOWNCODETEXT=Unknown code\n"
                  "[FILTER]\nUSEALARMVOCABULARY=1\nDELETEOLDFILESINDAYS=2\n"
                  "[NODE112_1]\nSERVERADDRESS=127.0.0.1\nSERVERPORT=8080\nUSESSL=2\n"
                  "AUTHUSERPASSWORD=secret ;comment\nAUTHUSERNAME=user;x\n"
                  "[NODE112_4]\nSERVERADDRESS=10.0.0.4\nUSESSL=0\n"
                  "[NODE112_0]\nSERVERADDRESS=ignored\n[NODE112_5]\nSERVERADDRESS=ignored\n"
                  "[main]\nPORT=1\n[ MAIN ]\nPORT=2\n"
                  "[MAIN]\nCREATOR=Korda 2\n"),
            0);
  EXPECT_STREQ(gp.INNER_NAME, "surgard");
  EXPECT_EQ(gp.PORT, 4464);  // low 16 bits of 70000
  EXPECT_STREQ(gp.IP, "127.0.0.1");
  EXPECT_EQ(gp.READTIMEOUT, 30000);
  EXPECT_EQ(gp.THREADCOUNT, 3);
  EXPECT_STREQ(gp.CREATOR, "Korda 2");  // the last value wins
  EXPECT_EQ(gp.DELETEOLDLOGSINDAYS, -5);
  EXPECT_EQ(gp.CARDTYPE, 12);
  EXPECT_STREQ(gp.UNKNOWNCODETEXT, "Unknown code");
  EXPECT_EQ(gp.USEALARMVOCABULARY, 1);
  EXPECT_EQ(gp.DELETEOLDFILESINDAYS, 2);
  EXPECT_STREQ(gp.nodes[0].SERVERADDRESS, "127.0.0.1");
  EXPECT_EQ(gp.nodes[0].SERVERPORT, 8080);
  EXPECT_TRUE(gp.nodes[0].USESSL);
  EXPECT_STREQ(gp.nodes[0].AUTHUSERPASSWORD, "secret");
  // A semicolon starts a comment only after a space, so "user;x" stays whole while "secret
  // ;comment" is cut.
  EXPECT_STREQ(gp.nodes[0].AUTHUSERNAME, "user;x");
  EXPECT_STREQ(gp.nodes[3].SERVERADDRESS, "10.0.0.4");
  EXPECT_FALSE(gp.nodes[3].USESSL);
  EXPECT_STREQ(gp.nodes[1].SERVERADDRESS, "");
  EXPECT_EQ(gp.nodes[1].SERVERPORT, 0);
}

TEST_F(SettingsTest, LongValuesAreCutToTheirField) {
  std::string address(1100, 'a');
  // A line holds at most 199 characters: check the field's own cut with a
  // direct call.
  inihandler(nullptr, "NODE112_2", "SERVERADDRESS", address.c_str());
  // Section number 2 is index 1. The field keeps 1024 of the 1100 characters and still ends in a
  // null.
  EXPECT_EQ(strlen(gp.nodes[1].SERVERADDRESS), 1024u);
  inihandler(nullptr, "MAIN", "CREATOR", address.c_str());
  EXPECT_EQ(strlen(gp.CREATOR), 255u);
}

TEST_F(SettingsTest, MalformedFilesAreRejected) {
  EXPECT_EQ(Parse("; only comments\n# and more\n"), 0);
  EXPECT_EQ(gp.PORT, 0);
  EXPECT_EQ(Parse("[MAIN]\nCREATOR=" + std::string(300, 'x') + "\n"), 2);  // longer than a line may be
  EXPECT_STREQ(gp.CREATOR, "");
  // Its rest would be a key of its own.
  EXPECT_EQ(Parse("[MAIN]\n; " + std::string(197, '-') + "    PORT=23456\nIP=127.0.0.1\n"), 2);
  // The "; " and 197 dashes fill the 199 characters exactly, so a reader that split the line there
  // would take PORT=23456 as a setting. IP is still stored, as an error does not stop the parse.
  EXPECT_EQ(gp.PORT, 0);
  EXPECT_STREQ(gp.IP, "127.0.0.1");
  EXPECT_NE(Parse("[MAIN]\nno equals sign\n"), 0);
  EXPECT_EQ(ParseSettingsFile(dir_.File("absent.ini").c_str(), inihandler, nullptr), -1);
}

// A port or address that cannot be meant is named, never bound elsewhere.
TEST_F(SettingsTest, UnusableListenSettingsAreNamed) {
  struct Case {
    const char* main;
    const char* key;  // null: usable
  } cases[] = {
      {"PORT=8080\nIP=127.0.0.1\n", nullptr},
      {"PORT=1\n", nullptr},
      {"PORT=65535\nIP=0.0.0.0\n", nullptr},
      {"PORT=8080\nIP=\n", nullptr},
      {"IP=127.0.0.1\n", "PORT"},
      {"PORT=0\n", "PORT"},
      {"PORT=abc\n", "PORT"},
      {"PORT=12abc\n", "PORT"},
      {"PORT=-1\n", "PORT"},
      {"PORT=70000\n", "PORT"},
      {"PORT=065536\n", "PORT"},
      {"PORT=8080\nIP=12345\n", "IP"},
      {"PORT=8080\nIP=localhost\n", "IP"},
      {"PORT=8080\nIP=127.0.0.256\n", "IP"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.main);
    // Bad values are no syntax error: Parse returns 0 and the judgement comes afterwards. For
    // 70000 gp.PORT alone would not do, as it holds a plausible 4464.
    ASSERT_EQ(Parse(std::string("[MAIN]\n") + c.main), 0);
    const char* key = UnusableListenSetting();
    EXPECT_STREQ(key ? key : "(usable)", c.key ? c.key : "(usable)");
  }
  // The last case left PORT=8080, which must not carry over into this parse.
  ASSERT_EQ(Parse("[SERVICE]\nINNER_NAME=x\n"), 0);  // no [MAIN] at all
  EXPECT_STREQ(UnusableListenSetting(), "PORT");
}

}  // namespace
