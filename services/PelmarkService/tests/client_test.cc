// The school server client against the fake school server on 127.0.0.1:
// authorisation modes, faults, TLS, split bodies and the stop.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <set>
#include <thread>

#include "frame/http_auth.h"
#include "frame/service_hooks.h"
#include "node112.h"
#include "school_server.h"
#include "cp1251.h"
#include "services/PelmarkService/school_client.h"
#include "services/PelmarkService/school_data.h"
#include "services/PelmarkService/settings.h"

namespace {

using korda::test::Pki;
using korda::test::SchoolRequest;
using korda::test::SchoolServer;
using korda::test::SchoolServerOptions;
using korda::test::ToCp1251;

// The longest a test waits for school threads to end or for requests to arrive before it fails.
constexpr auto kLimit = std::chrono::seconds(60);

// Two members of a JSON object without its braces, which Scenario adds. A station is written as
// name:id, so "Школа 5:5" is school 5 with a digit in its name. School 9 has no persons. The
// amounts 2, 1 and 0 are what the tests look for in gschools.
const char kSchools[] =
    R"("stations": ["Школа 5:5", "Гимназия:7", "Лицей:9"],
       "schools": {"5": {"amount": "2", "persons": ["Иванов Иван:Ученик:5А", "Петрова Анна:Учитель:Математика"]},
                   "7": {"amount": "1", "persons": ["Жуков Олег:Ученик:1Б"]},
                   "9": {"amount": "0"}})";

// Both arguments are pasted in as they are, so they must be valid JSON; the default overrides give
// no path a special reply.
std::string Scenario(const std::string& auth, const std::string& overrides = "{}") {
  return std::string("{") + kSchools + ", \"auth\": " + auth + ", \"overrides\": " + overrides + "}";
}

// The field must be an array of kSettingChars; snprintf cuts a longer value at 255 characters and
// still ends it with a null.
void Copy(char* field, const std::string& value) { std::snprintf(field, kSettingChars, "%s", value.c_str()); }

// Runs the client against a fake server. The usual course is Start with a scenario, then
// FetchSchool or FetchSchoolData, then a look at gschools for what was stored and at Requests for
// what was sent. Settings, StopFlag and the maps are globals of the process, so SetUp and Start
// put them back to a known state.
class ClientTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    setlocale(LC_ALL, "Russian");
    // Has to follow the LC_ALL call, which sets the numeric category too and would undo this one
    // if it came second.
    setlocale(LC_NUMERIC, "C");
    // SetUp already enters the lock of the times, so the locks must exist before the first test.
    CreateSchoolLocks();
    // Exempts the local server from a proxy that the environment may name.
    setenv("no_proxy", "127.0.0.1,localhost", 1);
  }
  void SetUp() override {
    // A flag left at 1 would make FetchSchoolData return -10 and send nothing.
    StopFlag = 0;
    // The Tls test sets this variable; without the reset its last value would reach the tests
    // after it.
    unsetenv("KORDA_WINPORT_CA_FILE");
    // Cleared without SchoolsLock, because the TearDown before has waited for the school threads
    // to end.
    gschools.clear();
    gloaddata.clear();
    ClearSchoolTimes();
  }
  void TearDown() override {
    // School threads of a stations request end before the next test.
    EXPECT_TRUE(korda::test::WaitFor([] { return RunningSchoolThreads() == 0; }, kLimit));
    // Lowered after the wait, so that a stop raised by the test still holds while its school
    // threads finish.
    StopFlag = 0;
  }
  // May be called once per case within a test: the new server replaces the one before it. A failed
  // ASSERT in here leaves this method and not the test that called it.
  void Start(const std::string& scenario, const std::string& tls_pem = "") {
    SchoolServerOptions options;
    options.scenario = scenario;
    options.tls_pem = tls_pem;
    server_ = std::make_unique<SchoolServer>(options);
    ASSERT_TRUE(server_->ok());
    // Zeroes the whole record first, so a value that an earlier case changed, such as a shorter
    // ReceiveTimeout, does not carry over.
    Settings = PELMARKSETTINGS();
    PELMARKSETTINGS& s = Settings;
    s.DbgLevel = 2;
    Copy(s.SchoolServer, "127.0.0.1");
    s.SchoolPort = static_cast<uint16_t>(server_->port());
    Copy(s.ListSchoolPath, "/stations");
    Copy(s.InfoSchoolPath, "/school/");
    Copy(s.UserName, "reader");
    Copy(s.UserPassword, "s3cret");
    s.ReceiveTimeout = 2000;
    s.ConnectTimeout = 2000;
    s.SendTimeout = 2000;
    // Client and server have to agree: without a certificate both speak plain HTTP.
    s.UseSsl = tls_pem.empty() ? 0 : 1;
  }
  // One who-is-inside request for school id, as its school thread makes it.
  bool FetchSchool(int id) {
    SCHOOL school;
    school.id = id;
    school.amount = -7;  // shows whether the reply reached it
    // Overwrites what an earlier case left. Otherwise the amount 2 of a past success would still
    // be there and hide that the present request stored nothing.
    gschools[id] = school;
    bool filled = false;
    // The result is 0 even for a refused, broken or unanswered request, so success is read from
    // filled.
    EXPECT_EQ(FetchSchoolData(("/school/" + std::to_string(id)).c_str(), 1, id, &filled), 0);
    return filled;
  }
  std::vector<SchoolRequest> Requests() { return server_->Requests(); }

  // The last server lives until the fixture is destroyed, which is after TearDown, so school
  // threads can still reach it while TearDown waits for them.
  std::unique_ptr<SchoolServer> server_;
};

// Builds the expected value with the frame's own function, so comparing with it shows that the
// configured credentials went out, not that their encoding is right; the server's "ok" stands for
// that.
std::string BasicValue(const char* user, const char* password) {
  char value[kBasicAuthHeaderSize] = {0};
  EXPECT_EQ(BuildBasicAuthHeader(user, password, value, sizeof value), 0);
  std::string text(value);
  return text.substr(0, text.size() - 2);  // without CR LF
}

// The number of requests tells how each exchange went: 1 when nothing was asked for, 2 for the
// bare request and an accepted answer, 3 when one answer was turned down before the next was
// accepted, and 4, which is kMaxSends, when the server refused to the end.
TEST_F(ClientTest, AuthorisationModes) {
  struct Case {
    const char* name;
    std::string auth;
    size_t requests;
    const char* last_scheme;  // of the last request's Authorization ("" none)
    const char* last_outcome;
    bool filled;
  } cases[] = {
      {"none", R"({"mode": "none"})", 1, "", "none", true},
      {"basic", R"({"mode": "basic", "user": "reader", "password": "s3cret"})", 2, "Basic", "ok", true},
      {"digest md5 auth", R"({"mode": "digest", "user": "reader", "password": "s3cret", "realm": "school",
                              "nonce": "abc123", "qop": "auth", "algorithm": "MD5"})", 2, "Digest", "ok", true},
      {"digest md5-sess", R"({"mode": "digest", "user": "reader", "password": "s3cret", "realm": "school",
                              "nonce": "abc123", "qop": "auth", "algorithm": "MD5-sess"})", 2, "Digest", "ok", true},
      {"digest auth,auth-int", R"({"mode": "digest", "user": "reader", "password": "s3cret", "realm": "r",
                                   "nonce": "n1", "qop": "auth,auth-int", "algorithm": "MD5"})", 2, "Digest", "ok",
       true},
      {"digest without qop and algorithm", R"({"mode": "digest", "user": "reader", "password": "s3cret",
                                               "realm": "r", "nonce": "n2", "qop": null, "algorithm": null})", 2,
       "Digest", "ok", true},
      {"digest with strict opaque", R"({"mode": "digest", "user": "reader", "password": "s3cret", "realm": "r",
                                        "nonce": "n3", "qop": "auth", "opaque": "0paque", "strict_opaque": true})",
       2, "Digest", "ok", true},
      {"scheme in upper case", R"({"mode": "digest", "user": "reader", "password": "s3cret", "realm": "r",
                                   "nonce": "n4", "qop": "auth", "scheme": "DIGEST"})", 2, "Digest", "ok", true},
      {"wrong password", R"({"mode": "digest", "user": "reader", "password": "other", "realm": "r",
                             "nonce": "n5", "qop": "auth"})", 4, "Digest", "refused", false},
      {"always 401 basic", R"({"mode": "always-basic"})", 4, "Basic", "refused", false},
      {"always 401 digest", R"({"mode": "always-digest", "realm": "r", "nonce": "n6", "qop": "auth"})", 4, "Digest",
       "refused", false},
      {"basic after digest", R"({"mode": "digest-then-basic", "user": "reader", "password": "s3cret", "realm": "r",
                                 "nonce": "n7", "qop": "auth"})", 3, "Basic", "ok", true},
      {"renewed nonce after a long challenge", R"({"mode": "digest", "user": "reader", "password": "s3cret",
            "realm": "r", "nonce": "n8", "qop": "auth", "long_challenge": "second"})", 3, "Digest", "ok", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Start(Scenario(c.auth));
    bool filled = FetchSchool(5);
    std::vector<SchoolRequest> requests = Requests();
    // An ASSERT, because requests[0] and back() below need at least one entry.
    ASSERT_EQ(requests.size(), c.requests);
    // The first send carries no credentials; they follow once the server has asked for them.
    EXPECT_FALSE(requests[0].HasHeader("authorization"));
    EXPECT_EQ(requests[0].Header("user-agent"), "clientsender");
    for (const SchoolRequest& r : requests) EXPECT_EQ(r.target, "/school/5");
    const SchoolRequest& last = requests.back();
    // In the case without a scheme the compared prefix has length 0 and this passes whatever was
    // sent. That case makes a single request, though, so the check of requests[0] above has
    // covered it.
    EXPECT_EQ(last.Header("authorization").substr(0, std::strlen(c.last_scheme)), c.last_scheme);
    EXPECT_EQ(last.auth, c.last_outcome);
    EXPECT_EQ(filled, c.filled);
    // 2 is the amount of school 5 in kSchools, -7 the mark FetchSchool put there.
    EXPECT_EQ(gschools[5].amount, c.filled ? 2 : -7);
    // Picks the plain "basic" case: "basic after digest" makes 3 requests and "always 401 basic"
    // makes 4.
    if (c.requests == 2 && std::string(c.last_scheme) == "Basic") {
      EXPECT_EQ(last.Header("authorization"), BasicValue("reader", "s3cret"));
    }
  }
}

// A user name and a 32-character password, 50 characters together, get
// through Basic as set.
TEST_F(ClientTest, BasicWithFiftyCharactersOfCredentials) {
  const std::string user = "school-reader-0018", password = "Xq7vK2mP9sLd4RtW8nYb3HcF6jZg1AeU";
  // 18 + 32 characters. With the colon between them Basic encodes 51 bytes, which gives 68
  // characters of base64 without padding.
  ASSERT_EQ(user.size() + password.size(), 50u);
  Start(Scenario(R"({"mode": "basic", "user": ")" + user + R"(", "password": ")" + password + R"("})"));
  // Set after Start, which fills in the usual user and password.
  Copy(Settings.UserName, user);
  Copy(Settings.UserPassword, password);
  EXPECT_TRUE(FetchSchool(5));
  std::vector<SchoolRequest> requests = Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests.back().Header("authorization"), BasicValue(user.c_str(), password.c_str()));
  EXPECT_EQ(requests.back().auth, "ok");
  EXPECT_EQ(gschools[5].amount, 2);
}

// Every algorithm and qop the client answers, checked by the fake server's
// own code after RFC 7616's formulas; realm and nonce with bytes from 0x80
// come back as the server wrote them and are hashed as such.
TEST_F(ClientTest, DigestAnswersPassAnRfc7616Check) {
  struct Case {
    const char* algorithm;  // null: the challenge names none
    const char* qop;        // null: none
    // The encoding of the challenge's bytes. A Cyrillic letter takes one byte in cp1251 and two in
    // utf-8, and the answer must be hashed over the bytes that came.
    const char* charset;
    const char* realm;
    const char* nonce;
  } cases[] = {
      {"MD5", "auth", "latin-1", "school", "abc123"},
      {"MD5", "auth-int", "latin-1", "school", "abc123"},
      {"MD5", nullptr, "latin-1", "school", "abc123"},
      {"MD5-sess", "auth", "latin-1", "school", "abc123"},
      {"MD5-sess", "auth-int", "latin-1", "school", "abc123"},
      {"MD5-sess", nullptr, "latin-1", "school", "abc123"},
      {nullptr, "auth-int", "latin-1", "school", "abc123"},
      {"MD5", "auth", "cp1251", "Школа №5", "Нонс-ёж"},
      {"MD5-sess", "auth-int", "cp1251", "Школа №5", "Нонс-ёж"},
      {"MD5", "auth", "utf-8", "Школа", "ключ"},
  };
  for (const Case& c : cases) {
    // algorithm and qop may be null, and a std::string cannot be built from a null pointer, so
    // each is swapped for a text first.
    std::string name = std::string(c.algorithm ? c.algorithm : "no algorithm") + " / " + (c.qop ? c.qop : "no qop") +
                       " / " + c.charset;
    SCOPED_TRACE(name);
    // Gives the JSON word null for a null pointer and a quoted string otherwise. Nothing is
    // escaped, so the texts of the cases must hold no quote or backslash.
    auto quoted = [](const char* text) { return text ? "\"" + std::string(text) + "\"" : std::string("null"); };
    Start(Scenario(R"({"mode": "digest", "user": "reader", "password": "s3cret", "realm": )" + quoted(c.realm) +
                   ", \"nonce\": " + quoted(c.nonce) + ", \"qop\": " + quoted(c.qop) +
                   ", \"algorithm\": " + quoted(c.algorithm) + ", \"charset\": " + quoted(c.charset) + "}"));
    EXPECT_TRUE(FetchSchool(5));
    std::vector<SchoolRequest> requests = Requests();
    EXPECT_EQ(requests.size(), 2u);  // the challenge, then the accepted answer
    EXPECT_EQ(requests.back().auth, "ok") << requests.back().Header("authorization");
  }
}

// Several challenges, and algorithms the client cannot compute: the MD5
// one is answered, in the strict form; a SHA-256-only server gets no
// answer at all (never a response by another algorithm than its header
// names) and the request fails after its first send.
TEST_F(ClientTest, DigestAnswersTheMd5ChallengeAmongSeveral) {
  struct Case {
    const char* name;
    // A JSON list, with null for a challenge that names no algorithm, which Digest takes as MD5.
    // Some cases add the member offer_lines behind the list.
    const char* offer;
    size_t requests;
    bool filled;
  } cases[] = {
      {"SHA-256 only", R"(["SHA-256"])", 1, false},
      {"SHA-256-sess only", R"(["SHA-256-sess"], "offer_lines": true)", 1, false},
      {"SHA-256 and MD5 in one line", R"(["SHA-256", "MD5"])", 2, true},
      {"SHA-256 and MD5 in two lines", R"(["SHA-256", "MD5"], "offer_lines": true)", 2, true},
      {"MD5-sess and SHA-256 in two lines", R"(["MD5-sess", "SHA-256"], "offer_lines": true)", 2, true},
      {"SHA-256 and one without algorithm", R"(["SHA-256", null], "offer_lines": true)", 2, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The closing brace is added after c.offer and not written inside it, so that an offer can
    // bring a further member along.
    Start(Scenario(std::string(R"({"mode": "digest", "user": "reader", "password": "s3cret", "realm": "r",
                                   "nonce": "ns", "qop": "auth", "offer": )") + c.offer + "}"));
    EXPECT_EQ(FetchSchool(5), c.filled);
    std::vector<SchoolRequest> requests = Requests();
    ASSERT_EQ(requests.size(), c.requests);
    EXPECT_FALSE(requests[0].HasHeader("authorization"));
    if (c.requests == 2) {
      EXPECT_EQ(requests[1].auth, "ok") << requests[1].Header("authorization");
      // "SHA" in the accepted answer would mean that the client had picked the challenge it cannot
      // compute.
      EXPECT_EQ(requests[1].Header("authorization").find("SHA"), std::string::npos);
    }
  }
}

TEST_F(ClientTest, DigestAnswerEchoesOpaqueAndNamesTheSchoolPath) {
  // This scenario does not set strict_opaque, so the server's verdict may not reveal a lost
  // opaque; the test reads the header itself.
  Start(Scenario(R"({"mode": "digest", "user": "reader", "password": "s3cret", "realm": "r", "nonce": "nn",
                     "qop": "auth", "opaque": "0paque"})"));
  ASSERT_TRUE(FetchSchool(7));
  std::string answer = Requests().back().Header("authorization");
  EXPECT_NE(answer.find("uri=\"/school/7\""), std::string::npos) << answer;
  EXPECT_NE(answer.find("opaque=\"0paque\""), std::string::npos) << answer;
}

TEST_F(ClientTest, ALongChallengeIsNotKept) {
  // The first challenge is above 2048 bytes: nothing is kept, so Basic goes;
  // the server's next (short) Digest challenge is then answered.
  Start(Scenario(R"({"mode": "digest", "user": "reader", "password": "s3cret", "realm": "r", "nonce": "nl",
                     "qop": "auth", "long_challenge": "first"})"));
  EXPECT_TRUE(FetchSchool(5));
  std::vector<SchoolRequest> requests = Requests();
  // The bare request, Basic for want of a kept challenge, then Digest: three of the four sends a
  // call may make.
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[1].Header("authorization").substr(0, 6), "Basic ");
  EXPECT_EQ(requests[2].Header("authorization").substr(0, 7), "Digest ");
  EXPECT_EQ(requests[2].auth, "ok");
}

TEST_F(ClientTest, RefusedBasicValueGoesEmpty) {
  Start(Scenario(R"({"mode": "basic", "user": "u", "password": "p"})"));
  Copy(Settings.UserPassword, "p\r\nX-Other: 1");  // a line break is never sent
  EXPECT_FALSE(FetchSchool(5));
  std::vector<SchoolRequest> requests = Requests();
  // The empty value is refused each time, so the call uses up its four sends.
  ASSERT_EQ(requests.size(), 4u);
  // Tells a header with an empty value from a header that is absent, which the comparison below
  // might not.
  EXPECT_TRUE(requests[1].HasHeader("authorization"));
  EXPECT_EQ(requests[1].Header("authorization"), "");
}

// The second case is the sharpest: its 500 carries a well-formed reply with amount 0, so a client
// that ignored the status would turn -7 into 0. The single request in each case shows that these
// failures are not tried again.
TEST_F(ClientTest, ErrorRepliesAndBrokenConnectionsLeaveTheSchoolAsItWas) {
  struct Case {
    const char* name;
    std::string override_json;
  } cases[] = {
      {"500 with html", R"({"status": 500, "body": "<html><body><h1>500 Internal Server Error</h1></body></html>"})"},
      {"500 with a who-is-inside reply", R"({"status": 500, "content_type": "text/xml; charset=utf-8", )"
                                         R"("body": "<response><amount>0</amount><childs/></response>"})"},
      {"500 without a body", R"({"status": 500, "body": ""})"},
      {"404", R"({"status": 404, "body": "<html><body>Not Found</body></html>"})"},
      {"closed early", R"({"close_early": true})"},
      {"never answered", R"({"hang": true})"},
      {"answer after the receive time-out", R"({"delay_head": 6})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Start(Scenario(R"({"mode": "none"})", std::string(R"({"/school/5": )") + c.override_json + "}"));
    // Half of what Start sets, so the case that never answers ends sooner.
    Settings.ReceiveTimeout = 1000;
    EXPECT_FALSE(FetchSchool(5));
    EXPECT_EQ(gschools[5].amount, -7);
    EXPECT_EQ(Requests().size(), 1u);
    // This binds for "500 with html" alone, since for the other names the right side is already
    // true. Start does not reset the flag, so a later case would find it set anyway.
    EXPECT_TRUE(GetRequestSent() || std::string(c.name) != "500 with html");
  }
}

TEST_F(ClientTest, UnreachableServerSendsNothing) {
  Start(Scenario(R"({"mode": "none"})"));
  korda::test::RefusingPort refusing;
  // Changed after Start, which has filled in the port of the running server.
  Settings.SchoolPort = static_cast<uint16_t>(refusing.port());
  EXPECT_FALSE(FetchSchool(5));
  // SetUp cleared the flag and the times, so this value and the stamp checked below both come from
  // this one request.
  EXPECT_FALSE(GetRequestSent());
  EXPECT_NE(GetSchoolTime(kWhoIsInRequest).wYear, 0);  // stamped before the send
}

TEST_F(ClientTest, BodiesSplitInsideALetterOrCutByANul) {
  // Must match, byte for byte, what the server writes before the first person of school 7. "Ж" is
  // the two bytes D0 96 in UTF-8, so a first chunk of head.size() + 1 bytes ends with D0 and the
  // next one begins with 96. If head were off, the cut would fall elsewhere and the test would
  // prove nothing about split letters.
  const std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<response><amount>1</amount><childs><child>";
  // The first chunk ends after the first byte of "Ж".
  std::string split = "{\"/school/7\": {\"chunk_split\": " + std::to_string(head.size() + 1) + "}}";
  Start(Scenario(R"({"mode": "none"})", split));
  ASSERT_TRUE(FetchSchool(7));
  // The stored texts are upper case in windows-1251, while the scenario holds them in UTF-8 and
  // mixed case. at() throws when a key is missing, which fails the test.
  const auto& pupils = gschools[7].persons.at(ToCp1251("УЧЕНИК")).at(ToCp1251("1Б"));
  ASSERT_EQ(pupils.size(), 1u);
  EXPECT_EQ(pupils.front().name, ToCp1251("ЖУКОВ ОЛЕГ"));

  Start(Scenario(R"({"mode": "none"})",
                 R"({"/school/5": {"status": 200, "body": "<response><amount>3</amount></response>\u0000<x>"}})"));
  ASSERT_TRUE(FetchSchool(5));
  EXPECT_EQ(gschools[5].amount, 3);
}

// Each failing case breaks one condition: the issuer, the validity period or the host name. The
// connection must then fail before a request goes out, hence 0 recorded requests against 2 (the
// challenge, then Basic) for the trusted server.
TEST_F(ClientTest, Tls) {
  struct Case {
    const char* name;
    std::string server_pem;
    std::string ca;  // trusted through the layer's variable
    bool through;
  } cases[] = {
      {"trusted", Pki().server, Pki().ca, true},
      {"untrusted issuer", Pki().server, Pki().other_ca, false},
      {"no test CA", Pki().server, "", false},
      {"expired", Pki().expired, Pki().ca, false},
      {"other host", Pki().wronghost, Pki().ca, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Start(Scenario(R"({"mode": "basic", "user": "reader", "password": "s3cret"})"), c.server_pem);
    if (c.ca.empty()) {
      // Removed and not just left alone, because the case before has set another CA.
      unsetenv("KORDA_WINPORT_CA_FILE");
    } else {
      setenv("KORDA_WINPORT_CA_FILE", c.ca.c_str(), 1);
    }
    EXPECT_EQ(FetchSchool(5), c.through);
    EXPECT_EQ(Requests().size(), c.through ? 2u : 0u);
  }
}

TEST_F(ClientTest, StationsRequestStartsOneThreadPerSchoolInIdOrder) {
  Start(Scenario(R"({"mode": "none"})"));
  EXPECT_EQ(FetchSchoolData("/stations", 0, 0), 0);
  // FetchSchoolData can return while the threads it started are still at work, so their results
  // are looked at after this wait.
  ASSERT_TRUE(korda::test::WaitFor([] { return RunningSchoolThreads() == 0; }, kLimit));
  ASSERT_TRUE(server_->WaitForRequests(4, kLimit));
  std::vector<SchoolRequest> requests = Requests();
  // One stations request and one for each of the three schools.
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[0].target, "/stations");
  // Compared as a set, since the threads may reach the server in another order than they were
  // started.
  std::set<std::string> schools;
  for (size_t i = 1; i < requests.size(); ++i) schools.insert(requests[i].target);
  EXPECT_EQ(schools, (std::set<std::string>{"/school/5", "/school/7", "/school/9"}));
  // Read without SchoolsLock, as no school thread is left after the wait above.
  EXPECT_EQ(gschools.size(), 3u);
  EXPECT_EQ(gschools[7].amount, 1);
  EXPECT_NE(GetSchoolTime(kStationsReply).wYear, 0);
}

TEST_F(ClientTest, StopDuringTheStationsRequestStartsNoSchool) {
  // The body is held back so that the stop can come while the client is still waiting for the
  // stations.
  Start(Scenario(R"({"mode": "none"})", R"({"/stations": {"delay_body": 1}})"));
  std::thread pass([] { FetchSchoolData("/stations", 0, 0); });
  // Waits until the request has arrived; a flag raised earlier could end the call with -10 before
  // it sent anything, and the fan-out would not be tested.
  ASSERT_TRUE(server_->WaitForRequests(1, kLimit));
  StopFlag = 1;
  pass.join();
  EXPECT_EQ(RunningSchoolThreads(), 0);
  EXPECT_EQ(Requests().size(), 1u);
  // Starts as true, so the false below shows that the call writes it even when it stops with -10.
  bool filled = true;
  EXPECT_EQ(FetchSchoolData("/school/5", 1, 5, &filled), -10);
  EXPECT_FALSE(filled);
  EXPECT_EQ(Requests().size(), 1u);
}

TEST_F(ClientTest, RequestTargets) {
  EXPECT_EQ(RequestTarget("/school/5"), "/school/5");
  EXPECT_EQ(RequestTarget("school/5"), "/school/5");
  // The path comes in windows-1251: the byte C6 becomes D0 96 in UTF-8, and each of the two is
  // escaped by itself.
  EXPECT_EQ(RequestTarget("/a b/\xC6"), "/a%20b/%D0%96");  // blank and "Ж"
  // No server was started in this test; a null path is turned down before one is needed.
  EXPECT_EQ(FetchSchoolData(nullptr, 1, 5), -1);
}

}  // namespace
