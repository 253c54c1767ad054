/*
 * Tests that write small ini files into a temporary folder and check the records read back from
 * them. ReadConnections fills a PORTLIST whose items carry a key and a pointer to an
 * HTTPCONNECTION; ReadConnectionSettings makes one record from one head line. GetConnection looks
 * records up through the global ConnectionList, which a test must set first and reset once the
 * list is freed. Lists go back through FreeConnections, single records through FreeConnection.
 */
#include "services/putcoord/http_connection.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/testsupport.h"

namespace {

// Casts each character to a char, so it is only good for ASCII text; a null pointer gives an empty
// string.
std::string Narrow(const wchar_t* wide) {
  std::string text;
  for (; wide && *wide; ++wide) text.push_back(static_cast<char>(*wide));
  return text;
}

const char kConnections[] =
    ";[HTTP_CONNECTION_OLD]\r\n"
    "[HTTP_CONNECTION1]\r\n"
    "AuthType=2\r\n"
    "AuthName=Mufasa\r\n"
    "Realm=testrealm@host.com\r\n"
    "Password=Circle Of Life\r\n"
    "URL=http://+:8080/coord/\r\n"
    "Opaque=5ccc069c403ebaf9f0171e9517f40e41\r\n"
    "Debug=3\r\n"
    "ChangePrefix=257\r\n"
    "Prefix=ABCDEFGHIJKLMNOPQRSTUVWXY\r\n"
    "LogFile=logs\\coord.log\r\n"
    "TruncateLogSizeKB=100\r\n"
    "\r\n"
    "[HTTP_CONNECTION2]\r\n"
    "AuthType=3\r\n"
    "URL=http://+:8080/second/\r\n"
    "[HTTP_CONNECTION3]\r\n"
    "AuthType=Basic\r\n"
    "[HTTP_CONNECTION4]\r\n"
    "AuthType=1\r\n";

TEST(ReadConnections, SectionsInFileOrder) {
  korda::test::TempDir dir;
  std::string path = dir.File("Connections.ini");
  korda::test::WriteFile(path, kConnections);

  PORTLIST* list = nullptr;
  // The commented head counts as well and takes key 0, so [HTTP_CONNECTION1] to [HTTP_CONNECTION4]
  // get keys 1 to 4.
  ASSERT_EQ(ReadConnections(path.c_str(), &list), 5);
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->GetCount(), 5);
  for (int32_t key = 0; key < 5; ++key) {
    EXPECT_EQ(list->GetAt(key).key, key);
    EXPECT_NE(list->GetAt(key).record, nullptr);
  }

  // The commented head still makes a record: a section nobody wrote, so
  // every field is empty and the URL is open (the listener skips it: no URL).
  auto* old = static_cast<HTTPCONNECTION*>(list->Find(0).record);
  EXPECT_EQ(old->AuthType, 0u);
  EXPECT_TRUE(old->AuthTypeKnown);
  EXPECT_EQ(Narrow(old->URL), "");
  EXPECT_STREQ(old->AuthName, "");

  auto* first = static_cast<HTTPCONNECTION*>(list->Find(1).record);
  EXPECT_EQ(first->AuthType, 2u);
  EXPECT_TRUE(first->AuthTypeKnown);
  EXPECT_STREQ(first->AuthName, "Mufasa");
  EXPECT_STREQ(first->Realm, "testrealm@host.com");
  EXPECT_STREQ(first->Password, "Circle Of Life");
  EXPECT_STREQ(first->Opaque, "5ccc069c403ebaf9f0171e9517f40e41");
  EXPECT_EQ(first->Debug, 3);
  EXPECT_EQ(first->ChangePrefix, 1);  // the low byte of 257
  // The file gives 25 letters, A to Y; the first 20, up to T, are kept.
  EXPECT_STREQ(first->Prefix, "ABCDEFGHIJKLMNOPQRST");
  EXPECT_STREQ(first->LogFile, "logs\\coord.log");
  EXPECT_EQ(first->TruncateLogSizeKB, 100);
  EXPECT_EQ(Narrow(first->URL), "http://+:8080/coord/");

  struct Type {
    int32_t key;
    DWORD auth_type;
    bool known;
  };
  // Type 3 and the word Basic both read as 0, the value of an open connection, so AuthTypeKnown is
  // what tells them from a real 0 such as record 0 has.
  for (const Type& t : {Type{2, 0, false}, Type{3, 0, false}, Type{4, 1, true}}) {
    auto* connection = static_cast<HTTPCONNECTION*>(list->Find(t.key).record);
    EXPECT_EQ(connection->AuthType, t.auth_type) << t.key;
    EXPECT_EQ(connection->AuthTypeKnown != 0, t.known) << t.key;
  }

  ConnectionList = list;
  EXPECT_EQ(GetConnection(1), first);
  EXPECT_EQ(GetConnection(-1), nullptr);
  EXPECT_EQ(GetConnection(5), nullptr);
  FreeConnections(list);
  // Without this the global would still point at the freed list, and the lookup below would go
  // through it.
  ConnectionList = nullptr;
  EXPECT_EQ(GetConnection(0), nullptr);
}

TEST(ReadConnections, FailuresAndEmptyFiles) {
  korda::test::TempDir dir;
  PORTLIST* list = nullptr;
  EXPECT_EQ(ReadConnections(dir.File("missing.ini").c_str(), &list), -2);
  EXPECT_EQ(ReadConnections(nullptr, &list), -1);
  korda::test::WriteFile(dir.File("other.ini"), "[OTHER]\r\nURL=http://+:80/\r\n");
  EXPECT_EQ(ReadConnections(dir.File("other.ini").c_str(), &list), 0);
  EXPECT_EQ(list, nullptr);  // nothing stored without a connection
  FreeConnections(nullptr);
}

TEST(ReadConnections, SectionWordFarIntoALongLine) {
  korda::test::TempDir dir;
  // Lines are read 254 characters at a time: the word after them is a
  // head of its own read.
  std::string ini = "; " + std::string(300, 'x') + " HTTP_CONNECTION9\r\n[HTTP_CONNECTION9]\r\nDebug=2\r\n";
  korda::test::WriteFile(dir.File("long.ini"), ini);
  PORTLIST* list = nullptr;
  // The first read takes "; " and 252 of the x's, the second the other 48 and the section word;
  // with the real head that makes two records, both filled from the same section.
  ASSERT_EQ(ReadConnections(dir.File("long.ini").c_str(), &list), 2);
  EXPECT_EQ(static_cast<HTTPCONNECTION*>(list->Find(0).record)->Debug, 2);
  EXPECT_EQ(static_cast<HTTPCONNECTION*>(list->Find(1).record)->Debug, 2);
  FreeConnections(list);
}

TEST(ReadConnectionSettings, NamesTheSectionFromTheHeadLine) {
  korda::test::TempDir dir;
  std::string path = dir.File("c.ini");
  korda::test::WriteFile(path, "[HTTP_CONNECTION]\r\nDebug=4\r\n[HTTP_CONNECTION_B]\r\nDebug=5\r\n");
  struct Case {
    const char* line;
    int debug;  // -1: no record
  };
  // A head naming an absent section still makes a record, with Debug 0; a line without the section
  // word makes none, so that case stops before the free.
  for (const Case& c : {Case{"[HTTP_CONNECTION]\r\n", 4}, Case{"[HTTP_CONNECTION_B]\r\n", 5},
                        Case{"  HTTP_CONNECTION_B", 5}, Case{"[HTTP_CONNECTION_C]", 0},
                        Case{"[NO_SECTION_WORD]", -1}}) {
    HTTPCONNECTION* connection = nullptr;
    ReadConnectionSettings(c.line, &connection, path.c_str());
    if (c.debug < 0) {
      EXPECT_EQ(connection, nullptr) << c.line;
      continue;
    }
    ASSERT_NE(connection, nullptr) << c.line;
    EXPECT_EQ(connection->Debug, c.debug) << c.line;
    FreeConnection(connection);
  }
  HTTPCONNECTION* connection = nullptr;
  ReadConnectionSettings(nullptr, &connection, path.c_str());
  ReadConnectionSettings("[HTTP_CONNECTION]", &connection, nullptr);
  EXPECT_EQ(connection, nullptr);
}

}  // namespace
