// The intake's pieces that need no listener: which connection a request
// belongs to, the challenges, the stamps and the request-log entry.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <regex>
#include <string>

#include "services/putcoord/http_connection.h"
#include "services/Telvar/http_intake.h"
#include "services/Telvar/request_logs.h"
#include "services/Telvar/url_match.h"

namespace {

// One row of the table below. The name becomes the test's suffix, so it must be unique and hold
// only letters, digits or underscores; either URL may be null.
struct MatchCase {
  const char* name;
  const wchar_t* request;
  const wchar_t* prefix;
  bool fits;
};

class UrlMatch : public ::testing::TestWithParam<MatchCase> {};

TEST_P(UrlMatch, FitsOnlyTheRegisteredUrl) {
  EXPECT_EQ(UrlFitsPrefix(GetParam().request, GetParam().prefix), GetParam().fits);
}

// The rows show that + and * stand for the host alone: path and scheme must still agree in full,
// in both directions. Ports agree by value, so 08080 fits 8080, but a request without a port does
// not fit an explicit :80.
INSTANTIATE_TEST_SUITE_P(
    Table, UrlMatch,
    ::testing::Values(
        MatchCase{"Same", L"http://127.0.0.1:8080/a/", L"http://+:8080/a/", true},
        MatchCase{"CaseIgnored", L"http://LocalHost:8080/A/", L"http://localhost:8080/a/", true},
        MatchCase{"WeakWildcard", L"http://example:8080/a/", L"http://*:8080/a/", true},
        // The substring rule served this port 8080 request under the open
        // URL of port 18080.
        MatchCase{"PortIsNotASuffix", L"http://127.0.0.1:8080/a/", L"http://+:18080/a/", false},
        MatchCase{"OtherHostName", L"http://127.0.0.1:8080/a/", L"http://localhost:8080/a/", false},
        MatchCase{"FurtherSegment", L"http://127.0.0.1:8080/a/b", L"http://+:8080/a/", false},
        MatchCase{"Query", L"http://127.0.0.1:8080/a/?x=1", L"http://+:8080/a/", false},
        MatchCase{"PathPrefixOnly", L"http://127.0.0.1:8080/a/", L"http://+:8080/a/b/", false},
        MatchCase{"OtherPort", L"http://127.0.0.1:8081/a/", L"http://+:8080/a/", false},
        MatchCase{"LeadingZeroPort", L"http://127.0.0.1:8080/a/", L"http://+:08080/a/", true},
        MatchCase{"OtherScheme", L"http://127.0.0.1:8080/a/", L"https://+:8080/a/", false},
        MatchCase{"NoPort", L"http://127.0.0.1/a/", L"http://+:80/a/", false},
        MatchCase{"NullRequest", nullptr, L"http://+:8080/a/", false},
        MatchCase{"NullPrefix", L"http://127.0.0.1:8080/a/", nullptr, false}),
    [](const ::testing::TestParamInfo<MatchCase>& info) { return std::string(info.param.name); });

// A list of connections as the reader makes it, freed again.
class ConnectionListFixture : public ::testing::Test {
 protected:
  // Appends one zeroed record to the global ConnectionList, which TearDown hands to
  // FreeConnections. The strings are heap copies, so a test may pass literals.
  void Add(const wchar_t* url, DWORD auth_type, bool known = true) {
    auto* record = static_cast<HTTPCONNECTION*>(std::calloc(1, sizeof(HTTPCONNECTION)));
    // Counts the terminator, which wmemcpy then copies along with the text.
    size_t length = std::wcslen(url) + 1;
    record->URL = static_cast<wchar_t*>(std::malloc(length * sizeof(wchar_t)));
    std::wmemcpy(record->URL, url, length);
    // One zeroed byte makes an empty string, so none of these fields stays null.
    for (char** text : {&record->AuthName, &record->Realm, &record->Password, &record->Opaque, &record->LogFile})
      *text = static_cast<char*>(std::calloc(1, 1));
    record->AuthType = auth_type;
    record->AuthTypeKnown = known;
    if (!ConnectionList) ConnectionList = new PORTLIST();
    PORTITEM item;
    // The count is read before the item is added, so keys run 0, 1, 2 in the order of the Add
    // calls. The tests below expect these numbers.
    item.key = ConnectionList->GetCount();
    item.record = record;
    ConnectionList->Add(item);
  }
  // The list is global and outlives the fixture. Without the reset to null, the next test's Add
  // would use a freed list instead of starting a new one at key 0.
  void TearDown() override {
    FreeConnections(ConnectionList);
    ConnectionList = nullptr;
  }
};

// Keys 1 and 2 both fit /a/, and 1 must win although its AuthType differs. A request that fits no
// connection gives -1.
TEST_F(ConnectionListFixture, LowerKeyWinsAmongMatches) {
  Add(L"http://+:8080/b/", 0);
  Add(L"http://+:8080/a/", 2);
  Add(L"http://*:8080/a/", 0);
  EXPECT_EQ(FindConnectionIndex(L"http://127.0.0.1:8080/a/", 0, nullptr), 1);
  EXPECT_EQ(FindConnectionIndex(L"http://127.0.0.1:8080/b/", 0, nullptr), 0);
  EXPECT_EQ(FindConnectionIndex(L"http://127.0.0.1:8080/c/", 0, nullptr), -1);
}

// The substring rule's bypass: an open URL on another port took the
// request meant for the Digest URL.
TEST_F(ConnectionListFixture, OpenUrlOfAnotherPortDoesNotTakeTheRequest) {
  // The open URL is added first on purpose: with key 0 it would win if it matched at all.
  Add(L"http://+:18080/a/", 0);
  Add(L"http://+:8080/a/", 2);
  EXPECT_EQ(FindConnectionIndex(L"http://127.0.0.1:8080/a/", 0, nullptr), 1);
}

// A connection whose AuthType was a typo is never registered; a request
// must not fall to it through a registered twin either.
TEST_F(ConnectionListFixture, UnknownAuthTypeIsNeverChosen) {
  // The unknown entry holds the lower key, so the result is 1 only if it is skipped.
  Add(L"http://+:8080/a/", 0, false);
  Add(L"http://+:8080/a/", 2);
  EXPECT_EQ(FindConnectionIndex(L"http://127.0.0.1:8080/a/", 0, nullptr), 1);
}

// The first argument picks the scheme, since the record's AuthType stays 0 throughout. Basic
// answers "test" even though Realm is "myrealm".
TEST(AuthChallenge, BasicRealmIsFixedDigestFollowsTheTemplate) {
  HTTPCONNECTION connection = {};
  char realm[] = "myrealm";
  char empty[] = "";
  char opaque[] = "op1";
  connection.Realm = realm;
  connection.Opaque = empty;
  EXPECT_EQ(AuthChallenge(1, &connection), "Basic realm=\"test\"");
  EXPECT_EQ(AuthChallenge(0, &connection), "");

  std::string digest = AuthChallenge(2, &connection);
  std::smatch match;
  ASSERT_TRUE(std::regex_match(
      digest, match,
      std::regex("Digest realm=\"myrealm\",qop=\"auth\",algorithm=md5,opaque=\"QuartzMeadow90817\",nonce=\"([0-9A-Za-z]{30})\"")))
      << digest;
  // The record has not changed between the two calls, so only the nonce can make the texts differ.
  EXPECT_NE(AuthChallenge(2, &connection), digest);  // a fresh nonce each time

  connection.Opaque = opaque;
  EXPECT_NE(AuthChallenge(2, &connection).find("opaque=\"op1\""), std::string::npos);
}

// Only the shape of the stamp is checked, so the test does not depend on the clock. The caller
// owns the returned array and frees it with delete[].
TEST(RequestLogs, StampHasTwoBlanksAndTheLocalTime) {
  std::unique_ptr<char[]> stamped(StampText("Response [200]"));
  ASSERT_TRUE(stamped);
  EXPECT_TRUE(std::regex_match(std::string(stamped.get()),
                               std::regex("Response \\[200\\]  \\[\\d\\d-\\d\\d-\\d{4} \\d\\d:\\d\\d:\\d\\d\\.\\d{3}\\]\n")))
      << stamped.get();
  EXPECT_EQ(StampText(nullptr), nullptr);
}

// The stamped parts bring their own newline. A body adds "BODY\n\n" and a null one adds nothing,
// while an empty reply still adds its newline, hence the three at the end of the second entry.
TEST(RequestLogs, EntryPartsInOrderEachOnlyWhenPresent) {
  EXPECT_EQ(RequestLogEntry("IN\n", "URL", "BODY", "RESP\n", "REPLY"), "\nIN\nURL\nBODY\n\nRESP\n\nREPLY\n");
  // An empty body: no body part, an empty reply line.
  EXPECT_EQ(RequestLogEntry("IN\n", "URL", nullptr, "RESP\n", ""), "\nIN\nURL\nRESP\n\n\n");
}

TEST(RequestLogs, ClientAddressAndDayFile) {
  SOCKADDR_IN address = {};
  address.sin_family = AF_INET;
  address.sin_port = htons(40123);
  address.sin_addr.s_addr = htonl(0x7F000001);
  EXPECT_EQ(ClientAddressText(reinterpret_cast<SOCKADDR*>(&address)), "[127.0.0.1:40123]");
  EXPECT_TRUE(std::regex_match(UrlLogFileName(), std::regex("Logs\\\\\\d\\d_\\d\\d_\\d{4}_\\.log"))) << UrlLogFileName();
}

}  // namespace
