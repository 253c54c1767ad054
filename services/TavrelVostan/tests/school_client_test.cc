// The school server client and the passes table against the fake school
// access-control server on 127.0.0.1.
#include "services/TavrelVostan/school_client.h"

#include <gtest/gtest.h>
#include <jansson.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "frame/common.h"
#include "frame/service_hooks.h"
#include "school_server.h"
#include "services/common/utf8_to_cp1251.h"
#include "services/common/cp1251_to_utf8.h"
#include "services/TavrelVostan/school_tables.h"
#include "services/TavrelVostan/settings.h"
#include "testsupport.h"

namespace {

using korda::test::JsonQuote;
using korda::test::SchoolRequest;
using korda::test::SchoolServer;

std::string UtcText(int64_t t) {
  TIMEPARTS p = BreakDownUtc(t);
  char text[32];
  snprintf(text, sizeof text, "%.4d-%.2d-%.2d %.2d:%.2d:%.2d", p.year, p.month, p.day, p.hour, p.min, p.sec);
  return text;
}

// The passes table's rows (UTF-8 columns), header first; fails the test
// when the text is not JSON.
std::vector<std::vector<std::string>> Rows(const std::string& table_cp1251) {
  std::vector<std::vector<std::string>> rows;
  std::string utf8 = Cp1251ToUtf8(table_cp1251.c_str());
  json_error_t error;
  json_t* root = json_loads(utf8.c_str(), 0, &error);
  EXPECT_NE(root, nullptr) << error.text << " in " << utf8;
  if (!root) return rows;
  auto row_of = [](json_t* object) {
    std::vector<std::string> row;
    for (int i = 1; i <= 7; ++i) {
      json_t* value = json_object_get(object, ("column" + std::to_string(i)).c_str());
      row.push_back(json_is_string(value) ? json_string_value(value) : "(missing)");
    }
    return row;
  };
  rows.push_back(row_of(json_object_get(root, "header")));
  json_t* data = json_object_get(root, "data");
  for (size_t i = 0; i < json_array_size(data); ++i) rows.push_back(row_of(json_array_get(data, i)));
  json_decref(root);
  return rows;
}

DATA School(const char* origin_id = "school_12") {
  DATA record;
  record.Id = 7;
  record.LayerId = kSchoolLayerId;
  record.OriginId = origin_id;
  return record;
}

class SchoolClient : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { InitializeCriticalSection(&TraceLock); }
  void SetUp() override {
    ASSERT_TRUE(server_.ok());
    Point(server_.port());
    Settings.ADDMINUTES = 0;
    Settings.ADDMINUTESTOSCHOOL = 0;
    Settings.RECEIVETIMEOUT = Settings.CONNECTTIMEOUT = Settings.SENDTIMEOUT = 0;
  }
  static void Point(int port) {
    snprintf(Settings.SCHOOLSERVER, sizeof Settings.SCHOOLSERVER, "127.0.0.1");
    Settings.SCHOOLPORT = static_cast<unsigned short>(port);
    snprintf(Settings.PERIODSCHOOLPATH1, sizeof Settings.PERIODSCHOOLPATH1, "/events/");
    snprintf(Settings.PERIODSCHOOLPATH2, sizeof Settings.PERIODSCHOOLPATH2, "/day/");
  }
  // A scenario of day events of school 12 (UTF-8 texts) and an auth mode.
  void Scenario(const std::vector<std::pair<std::string, std::vector<std::string>>>& days,
                const std::string& auth = "{\"mode\":\"none\"}", const std::string& overrides = "{}") {
    std::string events;
    for (const auto& day : days) {
      std::string texts;
      for (const std::string& text : day.second) texts += (texts.empty() ? "" : ",") + JsonQuote(text);
      events += (events.empty() ? "" : ",") + JsonQuote(day.first) + ":[" + texts + "]";
    }
    server_.SetScenario("{\"events\":{\"12\":{" + events + "}},\"auth\":" + auth + ",\"overrides\":" + overrides +
                        "}");
  }
  SchoolServer server_;
};

TEST_F(SchoolClient, PassesOfADayFromADigestServer) {
  Settings.ADDMINUTESTOSCHOOL = 180;
  Settings.ADDMINUTES = 180;
  const int64_t now = static_cast<int64_t>(time(nullptr));
  // An hour ago and two days ago, as the school server's clock shows them.
  std::string recent = UtcText(now - 3600 + 180 * 60);
  Scenario({{"2019-05-14 03:00:00",
             {"Петров \"Пётр\":Ученик:5А:in:" + recent, "Иванов Иван:Ученик:5А:in:19-05-14 08:15:30",
              "Back\\slash:Teacher:Math:out:2019-05-14 15:02:10", "Broken:event:without:in:2019-05-14"}}},
           "{\"mode\":\"digest\",\"realm\":\"school\",\"nonce\":\"abc\",\"qop\":\"auth\",\"opaque\":\"op\"}");
  DATA school = School();
  std::vector<std::string> days = {"2019-05-14T00:00:00"};
  auto rows = Rows(BuildPassesTable(&school, &days));
  const int64_t after = static_cast<int64_t>(time(nullptr));

  std::vector<SchoolRequest> requests = server_.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].target, "/events/12/day/2019-05-14%2003:00:00");
  EXPECT_EQ(requests[0].auth, "none");
  EXPECT_EQ(requests[0].Header("user-agent"), "clientsender");
  EXPECT_EQ(requests[1].auth, "ok");
  std::string authorization = requests[1].Header("authorization");
  EXPECT_NE(authorization.find("uri=\"/events/12/day/2019-05-14%2003:00:00\""), std::string::npos) << authorization;
  EXPECT_NE(authorization.find("opaque=\"op\""), std::string::npos) << authorization;

  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0], (std::vector<std::string>{"Номер", "Статус", "ФИО", "Описание", "Дата и время прохода",
                                               "Разница с текущим временем (ЧЧ:MM:CC)", "Тип"}));
  // Sorted by name in byte order of code page 1251: Latin before Cyrillic.
  EXPECT_EQ(rows[1], (std::vector<std::string>{"1", "TEACHER", "BACK\\SLASH", "MATH", "2019-05-14 15:02:10", "",
                                               "Выход"}));
  EXPECT_EQ(rows[2], (std::vector<std::string>{"2", "УЧЕНИК", "ИВАНОВ ИВАН", "5А", "2019-05-14 08:15:30", "",
                                               "Вход"}));
  ASSERT_EQ(rows[3].size(), 7u);
  EXPECT_EQ(rows[3][2], "ПЕТРОВ \"ПЁТР\"");
  EXPECT_EQ(rows[3][4], recent);
  // The table is built at a second between now and after: an hour ago and
  // that second's distance from now (a busy machine may take seconds).
  int hours = -1, minutes = -1, seconds = -1;
  ASSERT_EQ(std::sscanf(rows[3][5].c_str(), "%d:%d:%d", &hours, &minutes, &seconds), 3) << rows[3][5];
  const int64_t shown = hours * 3600 + minutes * 60 + seconds;
  EXPECT_GE(shown, 3600) << rows[3][5];
  EXPECT_LE(shown, 3600 + (after - now)) << rows[3][5] << ", the table took " << after - now << " s";
}

TEST_F(SchoolClient, EachDayIsNumberedAndSortedOnItsOwn) {
  Scenario({{"2019-05-14 00:00:00", {"B:s:d:in:19-05-14 08:00:00", "A:s:d:in:19-05-14 09:00:00"}},
            {"2019-05-15 00:00:00", {"D:s:d:out:19-05-15 08:00:00", "C:s:d:out:19-05-15 09:00:00"}}});
  DATA school = School();
  std::vector<std::string> days = {"2019-05-14T00:00:00", "  ", "not a date", "2019-05-15T00:00:00"};
  auto rows = Rows(BuildPassesTable(&school, &days));
  ASSERT_EQ(rows.size(), 5u);
  std::vector<std::pair<std::string, std::string>> numbered;
  for (size_t i = 1; i < rows.size(); ++i) numbered.emplace_back(rows[i][0], rows[i][2]);
  EXPECT_EQ(numbered, (std::vector<std::pair<std::string, std::string>>{{"1", "A"}, {"2", "B"}, {"1", "C"}, {"2", "D"}}));
  EXPECT_EQ(server_.Requests().size(), 2u);  // the blank and the non-date entries ask nothing
}

TEST_F(SchoolClient, AuthorisationWithEmptyCredentials) {
  struct Case {
    const char* what;
    std::string auth;
    size_t requests;
    bool rows;
  };
  const Case cases[] = {
      {"none", "{\"mode\":\"none\"}", 1, true},
      {"basic", "{\"mode\":\"basic\",\"user\":\"\",\"password\":\"\"}", 2, true},
      {"digest md5", "{\"mode\":\"digest\",\"qop\":\"auth\",\"algorithm\":\"MD5\"}", 2, true},
      {"digest without qop", "{\"mode\":\"digest\"}", 2, true},
      // Never a response by another algorithm than the header names: a
      // SHA-256-only server gets no answer; of several, the MD5 one.
      {"digest sha-256 only", "{\"mode\":\"digest\",\"qop\":\"auth\",\"offer\":[\"SHA-256\"]}", 1, false},
      {"digest sha-256 and md5",
       "{\"mode\":\"digest\",\"qop\":\"auth\",\"offer\":[\"SHA-256\",\"MD5\"],\"offer_lines\":true}", 2, true},
      {"digest, then basic", "{\"mode\":\"digest-then-basic\"}", 3, true},
      // Four sends, then a failed request: no reply, no rows.
      {"always 401", "{\"mode\":\"always-digest\"}", 4, false},
      {"always basic 401", "{\"mode\":\"always-basic\"}", 4, false},
      {"basic with a password", "{\"mode\":\"basic\",\"user\":\"u\",\"password\":\"p\"}", 4, false},
      // A server that guards its other paths with a password and its day
      // events with empty credentials (the scenario's second member).
      {"digest for the day events only",
       "{\"mode\":\"basic\",\"user\":\"u\",\"password\":\"p\"},\"period_auth\":{\"mode\":\"digest\"}", 2, true},
  };
  DATA school = School();
  std::vector<std::string> days = {"2019-05-14T00:00:00"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    korda::test::WriteFile(server_.LogPath(), "");
    Scenario({{"2019-05-14 00:00:00", {"A:s:d:in:19-05-14 08:00:00"}}}, c.auth);
    auto rows = Rows(BuildPassesTable(&school, &days));
    EXPECT_EQ(server_.Requests().size(), c.requests);
    EXPECT_EQ(rows.size(), c.rows ? 2u : 1u);
  }
}

TEST_F(SchoolClient, FailedExchangesGiveNoRows) {
  DATA school = School();
  std::vector<std::string> days = {"2019-05-14T00:00:00"};
  Scenario({{"2019-05-14 00:00:00", {"A:s:d:in:19-05-14 08:00:00"}}}, "{\"mode\":\"none\"}",
           "{\"*\":{\"status\":500,\"body\":\"<html><body>Internal Server Error</body></html>\"}}");
  EXPECT_EQ(Rows(BuildPassesTable(&school, &days)).size(), 1u);

  std::string reply;
  EXPECT_EQ(FetchSchoolData(12, "2019-05-14 00:00:00", &reply), 0);
  EXPECT_EQ(reply, "<html><body>Internal Server Error</body></html>");  // an error page is a reply too

  korda::test::RefusingPort down;
  Point(down.port());
  EXPECT_EQ(Rows(BuildPassesTable(&school, &days)).size(), 1u);
  EXPECT_EQ(FetchSchoolData(12, "2019-05-14 00:00:00", &reply), 0);
  EXPECT_EQ(reply, "");
}

TEST_F(SchoolClient, ReplyIsJoinedWholeUpToANul) {
  // The body goes in two chunks split inside the first letter's two bytes.
  std::string body = "<response><events><child>Ёжик</child></events></response>";
  size_t split = body.find("Ёжик") + 1;
  Scenario({}, "{\"mode\":\"none\"}",
           "{\"*\":{\"status\":200,\"content_type\":\"text/xml\",\"body\":" + JsonQuote(body) +
               ",\"chunk_split\":" + std::to_string(split) + "}}");
  std::string reply;
  EXPECT_EQ(FetchSchoolData(12, "2019-05-14 00:00:00", &reply), 0);
  EXPECT_EQ(reply, body);  // UTF-8 as sent: its texts are converted after the parse

  Scenario({}, "{\"mode\":\"none\"}",
           "{\"*\":{\"status\":200,\"content_type\":\"text/xml\",\"body\":\"<response>\\u0000tail</response>\"}}");
  EXPECT_EQ(FetchSchoolData(12, "2019-05-14 00:00:00", &reply), 0);
  EXPECT_EQ(reply, "<response>");
}

// The reply is parsed as the UTF-8 it is and each event text converted to
// windows-1251 after: a character reference gives the letter its raw
// character gives (it once gave the windows-1251 reading of its UTF-8
// bytes), "?" for a letter the code page lacks; what no XML may carry goes,
// raw or as a reference. One day's reply sends the references, the other
// the same letters raw.
TEST_F(SchoolClient, ReferencesAndRawLettersGiveTheSamePasses) {
  struct Case {
    std::string referenced, raw;  // a name as sent (UTF-8)
    std::string served;           // its passes-table column (UTF-8)
  };
  const Case cases[] = {
      {"A&#1040;B", "A\u0410B", "A\u0410B"},
      {"&#x436;&#1078; &#x451;", "\u0436\u0436 \u0451", "\u0416\u0416 \u0401"},
      {"&#xE9;x&#233;", "\u00E9x\u00E9", "?X?"},
      {"&#x4E2D;y&#20013;", "\u4E2Dy\u4E2D", "?Y?"},
      {"a&#xD800;b&#55296;c&#xDFFF;d&#x110000;e&#1;f&#0;g&#xFFFE;h", "a\x01" "b\x1F" "c\uFFFE" "d\uFFFF" "e\x0B" "fgh",
       "ABCDEFGH"},
  };
  auto body = [&](bool referenced) {
    std::string events;
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i)
      events += "<child>" + (referenced ? cases[i].referenced : cases[i].raw) + ":&#x423;\u0447:d" +
                std::to_string(i) + ":in:19-05-14 08:15:30</child>";
    return JsonQuote("<?xml version=\"1.0\" encoding=\"UTF-8\"?><response><events>" + events +
                     "</events></response>");
  };
  Scenario({}, "{\"mode\":\"none\"}",
           "{\"/events/12/day/2019-05-14%2000:00:00\":{\"status\":200,\"content_type\":\"text/xml\",\"body\":" +
               body(true) + "},\"/events/12/day/2019-05-15%2000:00:00\":{\"status\":200,\"content_type\":"
               "\"text/xml\",\"body\":" + body(false) + "}}");
  DATA school = School();
  for (const char* day : {"2019-05-14T00:00:00", "2019-05-15T00:00:00"}) {
    SCOPED_TRACE(day);
    std::vector<std::string> days = {day};
    auto rows = Rows(BuildPassesTable(&school, &days));
    // By description: the rows are sorted by name.
    std::map<std::string, std::string> names;
    for (size_t i = 1; i < rows.size(); ++i) {
      EXPECT_EQ(rows[i][1], "\u0423\u0427") << rows[i][3];
      names[rows[i][3]] = rows[i][2];
    }
    ASSERT_EQ(names.size(), sizeof cases / sizeof cases[0]);
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i)
      EXPECT_EQ(names["D" + std::to_string(i)], cases[i].served) << cases[i].referenced;
  }
}

TEST_F(SchoolClient, OneRequestAsksForAMonthAtMost) {
  Scenario({});
  DATA school = School();
  std::vector<std::string> days;
  for (int i = 0; i < 40; ++i) days.push_back(UtcText(1557792000 + i * 86400LL).replace(10, 1, "T"));
  Rows(BuildPassesTable(&school, &days));
  std::vector<SchoolRequest> requests = server_.Requests();
  ASSERT_EQ(requests.size(), kMaxPassDays);
  EXPECT_EQ(requests.back().target, "/events/12/day/" + UtcText(1557792000 + 30 * 86400LL).replace(10, 1, "%20"));
}

TEST(SchoolRequestTarget, EscapesWhatMayNotStandOnTheRequestLine) {
  EXPECT_EQ(EscapeRequestTarget("/events/12/day/2019-05-14 03:00:00"), "/events/12/day/2019-05-14%2003:00:00");
  EXPECT_EQ(EscapeRequestTarget("events/1"), "/events/1");
  EXPECT_EQ(EscapeRequestTarget("/a%20b#c\"d"), "/a%20b%23c%22d");
}

}  // namespace
