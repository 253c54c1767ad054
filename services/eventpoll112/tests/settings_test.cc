/*
 * Checks how settings get from ini text into structs, by two separate routes.
 * ReadConnectionsIniFileX takes the path and an INIReader over the same file and builds a list
 * with one sender per matching section, while inihandler is the callback ini_parse calls for each
 * key to fill GLOBAL_PARAMS. The routes read values differently: the first accepts hex, octal and
 * words for booleans, the second only decimal numbers. GetParam, which cuts out the text behind a
 * keyword, is tested alone.
 */
#include "settings.h"

#include "testsupport.h"

#include <INIReader.h>
#include <gtest/gtest.h>
#include <ini.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using korda::test::TempDir;
using korda::test::WriteFile;

namespace {

// Owns the list for one test and frees it in the destructor, so a failed ASSERT that leaves the
// test early frees it too. At does no range check of its own; compare result with the expected
// count first.
struct Senders {
  int result = 0;
  List* list = nullptr;
  ~Senders() { ClearSendersMemory(list); }
  const SENDERCLIENT* At(int i) const { return static_cast<const SENDERCLIENT*>(list->GetByIndex(i).pointer); }
};

// The reader and the folder end with this call, so whatever a test checks afterwards has to be
// held by the list itself.
void Read(const std::string& text, Senders* out) {
  TempDir dir;
  WriteFile(dir.File("Clients.ini"), text);
  INIReader reader(dir.File("Clients.ini"));
  out->result = ReadConnectionsIniFileX(dir.File("Clients.ini").c_str(), &out->list, "SENDER", &reader);
}

// A section is listed for its header, not for a value containing the keyword, and only if it has
// keys: [SENDER4] is left out. Repeated headers are not merged, so [SENDER3] written twice gives
// two senders.
TEST(ReadConnectionsIniFileX, HeaderLinesNameTheSenders) {
  struct Case {
    const char* name;
    std::string ini;
    std::vector<int64_t> numbers;
  } cases[] = {
      {"one sender", "[SENDER7]\nSERVERADDRESS=127.0.0.1\n", {7}},
      {"pattern is case-sensitive", "[sender7]\nSERVERADDRESS=127.0.0.1\n", {}},
      {"keys in any case", "[SENDER7]\nserveraddress=127.0.0.1\n", {7}},
      {"a key line naming no section", "[SENDER1]\nNOTE=SENDER-X\nSERVERADDRESS=a\n", {1}},
      {"header written twice", "[SENDER3]\nSERVERADDRESS=a\n[SENDER3]\nSERVERPORT=1\n", {3, 3}},
      {"several in file order", "[SENDER2]\nA=1\n[OTHER]\nA=1\n[SENDER10]\nA=1\n", {2, 10}},
      {"a section without keys", "[SENDER4]\n[SENDER5]\nA=1\n", {5}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Senders s;
    Read(c.ini, &s);
    ASSERT_EQ(s.result, static_cast<int>(c.numbers.size()));
    for (size_t i = 0; i < c.numbers.size(); ++i) {
      EXPECT_EQ(s.At(static_cast<int>(i))->sender_number, c.numbers[i]);
      // sindex carries the sender number, not the place in the list.
      EXPECT_EQ(s.list->GetByIndex(i).sindex, static_cast<uint64_t>(c.numbers[i]));
    }
  }
}

TEST(ReadConnectionsIniFileX, FieldsOfASender) {
  Senders s;
  Read("[SENDER7]\nSERVERADDRESS=127.0.0.1\nSERVERPORT=0x1F90\nAUTHUSERNAME=user\nAUTHUSERPASSWORD=pw\n"
       "CARDTYPE=3\nCREATOR=Vardun\nUSESSL=yes\nPEMCACERTIFICATE=ca.pem\nPEMCLIENTCERTIFICATE=client.pem\n"
       "RECEIVETIMEOUT=5000\nCONNECTTIMEOUT=010\nSENDTIMEOUT=junk\nREQUEST=/ignored\n",
       &s);
  ASSERT_EQ(s.result, 1);
  const SENDERCLIENT* c = s.At(0);
  EXPECT_STREQ(c->SERVERADDRESS, "127.0.0.1");
  // 0x1F90 is 4096 + 3840 + 144 = 8080.
  EXPECT_EQ(c->SERVERPORT, 8080);
  EXPECT_STREQ(c->AUTHUSERNAME, "user");
  EXPECT_STREQ(c->AUTHUSERPASSWORD, "pw");
  EXPECT_EQ(c->CARDTYPE, 3);
  EXPECT_STREQ(c->CREATOR, "Vardun");
  EXPECT_TRUE(c->USESSL);
  EXPECT_STREQ(c->PEMCACERTIFICATE, "ca.pem");
  EXPECT_STREQ(c->PEMCLIENTCERTIFICATE, "client.pem");
  EXPECT_EQ(c->RECEIVETIMEOUT, 5000);
  EXPECT_EQ(c->CONNECTTIMEOUT, 8);  // octal
  EXPECT_EQ(c->SENDTIMEOUT, 0);
  // REQUEST is not taken from a sender's section, although the struct has the field.
  EXPECT_STREQ(c->REQUEST, "");
}

TEST(ReadConnectionsIniFileX, BooleanForms) {
  const char* on[] = {"true", "YES", "On", "1"};
  // "2" is off here, while inihandler takes the same value as on.
  const char* off[] = {"false", "no", "OFF", "0", "2", "maybe"};
  for (const char* v : on) {
    Senders s;
    Read(std::string("[SENDER1]\nUSESSL=") + v + "\n", &s);
    EXPECT_TRUE(s.At(0)->USESSL) << v;
  }
  for (const char* v : off) {
    Senders s;
    Read(std::string("[SENDER1]\nUSESSL=") + v + "\n", &s);
    EXPECT_FALSE(s.At(0)->USESSL) << v;
  }
}

// On both failures the list pointer stays null, so the caller has nothing to free.
TEST(ReadConnectionsIniFileX, MissingArgumentsAndFile) {
  INIReader reader(std::string("/nonexistent/Clients.ini"));
  List* list = nullptr;
  EXPECT_EQ(ReadConnectionsIniFileX(nullptr, &list, "SENDER", &reader), -1);
  EXPECT_EQ(ReadConnectionsIniFileX("/nonexistent/Clients.ini", &list, "SENDER", &reader), -2);
  EXPECT_EQ(list, nullptr);
}

// Brackets and quotes around the text are dropped, and it ends at a comma or line end. A keyword
// with nothing behind it gives an empty string; null means the keyword was not found.
TEST(GetParam, TextBehindTheKeyword) {
  struct Case {
    const char* text;
    const char* param;  // nullptr: none
  } cases[] = {
      {"[SENDER7]\r\n", "7"}, {"SENDER\"[12]\"", "12"}, {"x SENDER5,rest", "5"},
      {"SENDER", ""},         {"[sender7]", nullptr},   {"[SENDER3\n", "3"},
  };
  for (const auto& c : cases) {
    char* p = GetParam(c.text, "SENDER");
    if (!c.param) {
      EXPECT_EQ(p, nullptr) << c.text;
    } else {
      ASSERT_NE(p, nullptr) << c.text;
      EXPECT_STREQ(p, c.param) << c.text;
    }
    // The text is allocated for the caller, who must free it; free accepts the null of the
    // no-match case.
    free(p);
  }
  EXPECT_EQ(GetParam(nullptr, "SENDER"), nullptr);
}

TEST(Inihandler, SetupIniKeys) {
  TempDir dir;
  WriteFile(dir.File("Setup.ini"),
            "[SERVICE]\nINNER_NAME=ep\n[MAIN]\nDBGLEVEL=3\nREADTIMEOUT=2500\nTHREADCOUNT=-1\nADDMINUTES=180\n"
            "[FILTER]\nDELETEOLDFILESINDAYS=-1\nUSEALARMVOCABULARY=1\n"
            "[NODE112_2]\nSERVERADDRESS=127.0.0.1\nSERVERPORT=0x1F90\nUSESSL=yes\nREQUEST=/x\nCREATOR=no\n"
            "[NODE112_3]\nSERVERPORT=8081\nUSESSL=2\n[node112_4]\nSERVERPORT=1\n[UNKNOWN]\nA=1\n");
  GLOBAL_PARAMS p;
  // Keys that are absent from the file leave their fields untouched, so the struct must be zeroed
  // before parsing.
  memset(&p, 0, sizeof p);
  // ini_parse returns the line number of the first error, and a handler returning 0 counts as one.
  // The result 0 thus shows that the unknown section and the ignored CREATOR key are accepted.
  ASSERT_EQ(ini_parse(dir.File("Setup.ini").c_str(), inihandler, &p), 0);
  EXPECT_STREQ(p.INNER_NAME, "ep");
  EXPECT_EQ(p.DBGLEVEL, 3);
  EXPECT_EQ(p.READTIMEOUT, 2500);
  EXPECT_EQ(p.THREADCOUNT, -1);
  EXPECT_EQ(p.ADDMINUTES, 180);
  EXPECT_EQ(p.DELETEOLDFILESINDAYS, -1);
  EXPECT_EQ(p.USEALARMVOCABULARY, 1);
  EXPECT_EQ(p.READFULLOBJECTSTIMEOUT, 0);
  // The number in the section name starts at 1 and the array at 0, so NODE112_2 fills nodes[1].
  EXPECT_STREQ(p.nodes[1].SERVERADDRESS, "127.0.0.1");
  EXPECT_EQ(p.nodes[1].SERVERPORT, 0);  // decimal only here
  EXPECT_FALSE(p.nodes[1].USESSL);      // only a number counts here
  EXPECT_STREQ(p.nodes[1].REQUEST, "/x");
  EXPECT_STREQ(p.nodes[1].CREATOR, "");
  EXPECT_EQ(p.nodes[2].SERVERPORT, 8081);
  EXPECT_TRUE(p.nodes[2].USESSL);
  EXPECT_EQ(p.nodes[3].SERVERPORT, 0);  // section names are exact
}

TEST(Inihandler, LongTextsAreCutToTheirFields) {
  GLOBAL_PARAMS p;
  memset(&p, 0, sizeof p);
  std::string longText(400, 'x');
  inihandler(&p, "NODE112_1", "REQUEST", longText.c_str());
  // 400 characters are cut to 255, followed by the ending zero.
  EXPECT_EQ(strlen(p.nodes[0].REQUEST), 255u);
}

}  // namespace
