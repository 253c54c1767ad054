// The HTTP intake of the real program in "/app" mode, with libcurl, the
// curl program and raw sockets as clients: the response table, the
// authentication cases, what reaches the request queue, and the logs.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "frame/md5.h"
#include "platform/win32/tests/http_client.h"
#include "platform/win32/win32.h"
#include "services/Telvar/tests/telvar_program.h"
#include "strict_xml.h"

namespace {

using korda::test::RawHttpClient;
using korda::test::ReadFile;
using korda::test::RefusingPort;
using korda::test::RunProgram;
using korda::test::WaitFor;
using telvar_test::PeekQueue;
using telvar_test::TelvarProgram;

std::string Envelope(const std::string& object_id_element) {
  return "<?xml version=\"1.0\"?><soapenv:Envelope><soapenv:Body><ws:PutCoord>" + object_id_element +
         "<Coord time=\"2026-01-02T03:04:05\" lat=\"55.5\" lon=\"37.5\" speed=\"10\" dir=\"90\" valid=\"1\"/>"
         "</ws:PutCoord></soapenv:Body></soapenv:Envelope>";
}

std::string Envelope() { return Envelope("<ObjectID>OBJ-1</ObjectID>"); }

size_t Collect(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

struct Reply {
  long status = 0;
  std::string reason, headers, body;
};

// One request with libcurl; body null: no body.
Reply Request(const std::string& method, const std::string& url, const std::string* body,
              const std::string& user_password = "", long auth = CURLAUTH_NONE) {
  Reply reply;
  CURL* curl = curl_easy_init();
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 60L);
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
  if (body) {
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body->data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body->size()));
  }
  if (auth != CURLAUTH_NONE) {
    curl_easy_setopt(curl, CURLOPT_HTTPAUTH, auth);
    curl_easy_setopt(curl, CURLOPT_USERPWD, user_password.c_str());
  }
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply.body);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, Collect);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &reply.headers);
  if (curl_easy_perform(curl) == CURLE_OK) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
  curl_easy_cleanup(curl);
  // The last status line's reason (after an authentication round there are two).
  std::smatch match;
  std::string headers = reply.headers;
  std::regex status_line("HTTP/1\\.[01] \\d{3} ([^\r\n]*)\r\n");
  for (std::sregex_iterator it(headers.begin(), headers.end(), status_line), end; it != end; ++it)
    reply.reason = (*it)[1];
  return reply;
}

std::string Header(const Reply& reply, const std::string& name) {
  std::regex line("(^|\n)" + name + ": ([^\r\n]*)", std::regex::icase);
  std::smatch match;
  return std::regex_search(reply.headers, match, line) ? match[2].str() : "<none>";
}

const char kLongUser[] = "fleet-gateway-0018";
const char kLongPassword[] = "Xq7vK2mP9sLd4RtW8nYb3HcF6jZg1AeU";

// One Telvar with a listener port of its own and these connections:
//   0 /open/   open, Debug 2, request log open.log, label "P"
//   1 /basic/  Basic user:pw
//   2 /digest/ Digest user:pw, realm "rlm", no opaque
//   3 /plain/  open, no label
//   4 /typo/   AuthType 3 (never registered)
//   5 /typo2/  AuthType "Basic" (never registered)
//   6 /a/      open, host name "localhost"
//   7 /a/      Digest, any host: a request to 127.0.0.1 is this one's
//   8 /basic50/ Basic, user name and password of 50 characters together
class Intake : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    curl_global_init(CURL_GLOBAL_ALL);
    port_ = new RefusingPort(RefusingPort::kForServerUnderTest);
    telvar_ = new TelvarProgram();
    telvar_->WriteGlobalIni({{"OTHER", {{"DEBUG", "1"}}}});
    std::string base = "http://+:" + std::to_string(port_->port());
    auto open = [](const std::string& url) -> std::vector<std::pair<std::string, std::string>> {
      return {{"AuthType", "0"}, {"URL", url}};
    };
    telvar_->WriteConnections({
        {"HTTP_CONNECTION_OPEN",
         {{"AuthType", "0"}, {"URL", base + "/open/"}, {"Debug", "2"}, {"LogFile", "open.log"},
          {"ChangePrefix", "1"}, {"Prefix", "P"}, {"TruncateLogSizeKB", "7"}}},
        {"HTTP_CONNECTION_BASIC",
         {{"AuthType", "1"}, {"URL", base + "/basic/"}, {"AuthName", "user"}, {"Password", "pw"}}},
        {"HTTP_CONNECTION_DIGEST",
         {{"AuthType", "2"}, {"URL", base + "/digest/"}, {"AuthName", "user"}, {"Password", "pw"},
          {"Realm", "rlm"}}},
        {"HTTP_CONNECTION_PLAIN", open(base + "/plain/")},
        {"HTTP_CONNECTION_TYPO", {{"AuthType", "3"}, {"URL", base + "/typo/"}}},
        {"HTTP_CONNECTION_TYPO2", {{"AuthType", "Basic"}, {"URL", base + "/typo2/"}}},
        {"HTTP_CONNECTION_NAMED", open("http://localhost:" + std::to_string(port_->port()) + "/a/")},
        {"HTTP_CONNECTION_ANY",
         {{"AuthType", "2"}, {"URL", base + "/a/"}, {"AuthName", "user"}, {"Password", "pw"}, {"Realm", "r"}}},
        {"HTTP_CONNECTION_BASIC50",
         {{"AuthType", "1"}, {"URL", base + "/basic50/"}, {"AuthName", kLongUser}, {"Password", kLongPassword}}},
    });
    telvar_->Start();
    ASSERT_TRUE(telvar_->WaitOutput("listening for requests on the following url6: ")) << telvar_->Output();
  }
  static void TearDownTestSuite() {
    delete telvar_;
    delete port_;
  }
  void SetUp() override { ASSERT_TRUE(telvar_->Running()) << telvar_->Output(); }

  static std::string Url(const std::string& path) {
    return "http://127.0.0.1:" + std::to_string(port_->port()) + path;
  }
  static size_t Queued() { return PeekQueue(telvar_->requests()).size(); }

  static RefusingPort* port_;
  static TelvarProgram* telvar_;
};

RefusingPort* Intake::port_ = nullptr;
TelvarProgram* Intake::telvar_ = nullptr;

struct ResponseCase {
  const char* name;
  const char* method;
  const char* path;
  int body;  // 0 none, 1 not an envelope, 2 envelope without ObjectID, 3 above 64 KB, 4 empty
  long status;
  const char* reason;
};

class IntakeResponses : public Intake, public ::testing::WithParamInterface<ResponseCase> {};

TEST_P(IntakeResponses, AnsweredWithoutQueueing) {
  const ResponseCase& c = GetParam();
  std::string bodies[] = {"", "hello, no XML", Envelope(""), Envelope("<ObjectID>BIG</ObjectID>") +
                          std::string(64 * 1024, ' '), ""};
  size_t before = Queued();
  Reply reply = Request(c.method, Url(c.path), c.body == 0 ? nullptr : &bodies[c.body]);
  EXPECT_EQ(reply.status, c.status) << reply.headers;
  if (c.reason) {
    EXPECT_EQ(reply.reason, c.reason);
  }
  EXPECT_EQ(Queued(), before);
  EXPECT_TRUE(telvar_->Running());
}

INSTANTIATE_TEST_SUITE_P(
    Table, IntakeResponses,
    ::testing::Values(ResponseCase{"Put", "PUT", "/open/", 1, 405, "Not Implemented"},
                      ResponseCase{"Delete", "DELETE", "/open/", 0, 405, "Not Implemented"},
                      ResponseCase{"UnknownPathLayer", "GET", "/nothere/", 0, 404, nullptr},
                      ResponseCase{"FurtherSegment", "GET", "/open/more", 0, 404, "Non valid listen address!"},
                      ResponseCase{"QueryString", "GET", "/open/?x=1", 0, 404, "Non valid listen address!"},
                      ResponseCase{"GetWithoutBody", "GET", "/open/", 0, 400, "BAD REQUEST"},
                      ResponseCase{"CaseIgnored", "GET", "/OPEN/", 0, 400, "BAD REQUEST"},
                      ResponseCase{"NotAnEnvelope", "POST", "/open/", 1, 400, "BAD REQUEST"},
                      ResponseCase{"NoObjectId", "POST", "/open/", 2, 400, "BAD REQUEST"},
                      ResponseCase{"AboveTheLimit", "POST", "/plain/", 3, 400, "BAD REQUEST"},
                      ResponseCase{"EmptyPost", "POST", "/plain/", 4, 400, "BAD REQUEST"},
                      ResponseCase{"BasicWithoutHeader", "POST", "/basic/", 1, 401, "Authentication Required"},
                      ResponseCase{"DigestWithoutHeader", "POST", "/digest/", 1, 401, "Authentication Required"},
                      ResponseCase{"TypoNeverRegistered", "POST", "/typo/", 1, 404, nullptr},
                      ResponseCase{"TypoWordNeverRegistered", "POST", "/typo2/", 1, 404, nullptr},
                      // Open under the substring rule, which let the Digest URL be
                      // served through the other connection.
                      ResponseCase{"NamedOpenTwinDoesNotOpenTheDigestUrl", "POST", "/a/", 1, 401,
                                   "Authentication Required"}),
    [](const ::testing::TestParamInfo<ResponseCase>& info) { return std::string(info.param.name); });

TEST_F(Intake, ChallengesAndSkippedUrls) {
  std::string body = Envelope();
  EXPECT_EQ(Header(Request("POST", Url("/basic/"), &body), "WWW-Authenticate"), "Basic realm=\"test\"");
  std::string digest = Header(Request("POST", Url("/digest/"), &body), "WWW-Authenticate");
  EXPECT_TRUE(std::regex_match(
      digest, std::regex("Digest realm=\"rlm\",qop=\"auth\",algorithm=md5,opaque=\"QuartzMeadow90817\","
                         "nonce=\"[0-9A-Za-z]{30}\"")))
      << digest;
  std::string base = "http://+:" + std::to_string(port_->port());
  EXPECT_GE(telvar_->Count("HttpAddUrl [" + base + "/typo/] skipped: AuthType [3]\n"), 1u) << telvar_->Output();
  EXPECT_GE(telvar_->Count("HttpAddUrl [" + base + "/typo2/] skipped: AuthType [Basic]\n"), 1u);
}

TEST_F(Intake, AcceptedEnvelopeIsQueuedWithItsLabel) {
  std::string body = Envelope();
  size_t before = Queued();
  Reply reply = Request("POST", Url("/open/"), &body);
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.reason, "OK");
  EXPECT_NE(reply.body.find("<ws:PutCoordResponse>\r\n<ObjectID>OBJ-1</ObjectID>"), std::string::npos) << reply.body;
  EXPECT_EQ(Header(reply, "Content-Type"), "text/html");
  reply = Request("POST", Url("/plain/"), &body);
  EXPECT_EQ(reply.status, 200);

  std::vector<telvar_test::QueueMessage> queued = PeekQueue(telvar_->requests());
  ASSERT_EQ(queued.size(), before + 2);
  EXPECT_EQ(queued[before].body, body);  // exactly the bytes received
  EXPECT_EQ(queued[before].label, "P");
  EXPECT_EQ(queued[before + 1].body, body);
  EXPECT_EQ(queued[before + 1].label, "");
}

TEST_F(Intake, ObjectIdIsEscapedInTheReply) {
  std::string body = Envelope("<ObjectID>a&amp;b&lt;c</ObjectID>");
  Reply reply = Request("POST", Url("/plain/"), &body);
  EXPECT_EQ(reply.status, 200);
  EXPECT_NE(reply.body.find("<ObjectID>a&amp;b&lt;c</ObjectID>"), std::string::npos) << reply.body;
}

TEST_F(Intake, AnObjectIdWithCharactersXmlForbidsIsRepliedAsAStrictParserReadsIt) {
  // Each forbidden character as the raw byte and as a reference; tab, LF
  // and CR, which stay.
  struct Case {
    std::string object_id;  // as sent
    std::string replied;    // as a conforming parser reads the reply
  };
  std::vector<Case> cases;
  for (int c = 0; c < 0x20; ++c) {
    if (c == '\t' || c == '\n' || c == '\r') continue;
    char reference[16];
    std::snprintf(reference, sizeof reference, c % 2 ? "&#x%X;" : "&#%d;", c);
    std::string n = std::to_string(c);
    if (c != 0) cases.push_back({"O" + std::string(1, static_cast<char>(c)) + "B" + n, "OB" + n});
    cases.push_back({"O" + std::string(reference) + "R" + n, "OR" + n});
  }
  cases.push_back({"O&#xFFFE;F&#65535;F", "OFF"});
  // The reply holds the CR as it is, which a parser reads as a line end.
  cases.push_back({"T&#9;a&#10;b&#13;c", "T\ta\nb\nc"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.object_id);
    std::string body = Envelope("<ObjectID>" + c.object_id + "</ObjectID>");
    Reply reply = Request("POST", Url("/plain/"), &body);
    ASSERT_EQ(reply.status, 200);
    korda::test::StrictXml xml = korda::test::ParseStrictXml(reply.body);
    ASSERT_TRUE(xml.ok) << xml.error << "\n" << reply.body;
    EXPECT_EQ(c.replied, xml.First("ObjectID")) << reply.body;
  }
}

// The reply is declared windows-1251: the byte the code page lacks comes
// back as "?", references to surrogates and beyond U+10FFFF (which the
// parser decoded into UTF-8 bytes of no character) are dropped, the
// code page's letters stay.
TEST_F(Intake, TheReplyIsWindows1251AsDeclared) {
  struct Case {
    std::string object_id;  // as sent
    std::string replied;    // as a conforming parser reads the reply (UTF-8)
  };
  const Case cases[] = {
      {"A\x98" "B\x98", "A?B?"},
      {"S&#xD800;U&#55296;R&#xDFFF;", "SUR"},
      {"B&#x110000;I&#1114112;G", "BIG"},
      {"\xC0\xFF\x97\x99\xB9", "\xD0\x90\xD1\x8F\xE2\x80\x94\xE2\x84\xA2\xE2\x84\x96"},  // Ая—™№
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.object_id);
    std::string body = Envelope("<ObjectID>" + c.object_id + "</ObjectID>");
    Reply reply = Request("POST", Url("/plain/"), &body);
    ASSERT_EQ(reply.status, 200);
    EXPECT_NE(reply.body.find("encoding=\"windows-1251\""), std::string::npos) << reply.body;
    korda::test::StrictXml xml = korda::test::ParseStrictXml(reply.body);
    ASSERT_TRUE(xml.ok) << xml.error << "\n" << reply.body;
    EXPECT_EQ(c.replied, xml.First("ObjectID")) << reply.body;
  }
}

// Above the writers' old 8192-byte buffers, and the limit itself.
TEST_F(Intake, LargeBodiesUpToTheLimitAreTaken) {
  for (size_t size : {size_t{20 * 1024}, size_t{64 * 1024}}) {
    std::string body = Envelope("<ObjectID>LONG</ObjectID>");
    body.insert(body.find("</ws:PutCoord>"), std::string(size - body.size(), ' '));
    ASSERT_EQ(body.size(), size);
    size_t before = Queued();
    EXPECT_EQ(Request("POST", Url("/plain/"), &body).status, 200) << size;
    std::vector<telvar_test::QueueMessage> queued = PeekQueue(telvar_->requests());
    ASSERT_EQ(queued.size(), before + 1);
    EXPECT_EQ(queued.back().body, body);
  }
}

TEST_F(Intake, BasicAndDigestWithTheCurlProgram) {
  korda::test::TempDir dir;
  korda::test::WriteFile(dir.File("body.xml"), Envelope());
  for (const char* scheme : {"--basic", "--digest"}) {
    std::string path = std::string(scheme) == "--basic" ? "/basic/" : "/digest/";
    korda::test::ProcessResult good =
        RunProgram("/usr/bin/curl", {"-s", "-o", "/dev/null", "-w", "%{http_code}", scheme, "-u", "user:pw",
                                     "--data-binary", "@body.xml", Url(path)},
                   dir.path(), std::chrono::seconds(60));
    EXPECT_EQ(good.out, "200") << scheme;
    korda::test::ProcessResult bad =
        RunProgram("/usr/bin/curl", {"-s", "-o", "/dev/null", "-w", "%{http_code}", scheme, "-u", "user:wrong",
                                     "--data-binary", "@body.xml", Url(path)},
                   dir.path(), std::chrono::seconds(60));
    EXPECT_EQ(bad.out, "401") << scheme;
  }
}

TEST_F(Intake, BasicCredentialsOfFiftyCharacters) {
  ASSERT_EQ(std::strlen(kLongUser) + std::strlen(kLongPassword), 50u);
  std::string body = Envelope();
  const std::string credentials = std::string(kLongUser) + ":" + kLongPassword;
  size_t before = Queued();
  EXPECT_EQ(Request("POST", Url("/basic50/"), &body, credentials, CURLAUTH_BASIC).status, 200);
  EXPECT_EQ(Queued(), before + 1);
  EXPECT_EQ(Request("POST", Url("/basic50/"), &body, credentials + "x", CURLAUTH_BASIC).status, 401);
  EXPECT_EQ(Request("POST", Url("/basic50/"), &body, "user:pw", CURLAUTH_BASIC).status, 401);
  EXPECT_EQ(Queued(), before + 1);
}

// A captured Digest header does not open the URL a second time.
TEST_F(Intake, ReplayedDigestHeaderIsRefused) {
  std::string body = Envelope();
  EXPECT_EQ(Request("POST", Url("/digest/"), &body, "user:pw", CURLAUTH_DIGEST).status, 200);

  // A header answering a fresh challenge, sent twice over a raw socket.
  std::smatch match;
  RawHttpClient client(port_->port());
  std::string head = "POST /digest/ HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + std::to_string(body.size()) +
                     "\r\n\r\n";
  ASSERT_TRUE(client.Send(head + body));
  korda::test::HttpReply challenge = client.Read();
  ASSERT_EQ(challenge.status, 401);
  std::string www = challenge.headers["www-authenticate"];
  std::regex nonce_re("nonce=\"([0-9A-Za-z]{30})\"");
  ASSERT_TRUE(std::regex_search(www, match, nonce_re)) << www;
  std::string nonce = match[1];

  // The answer to that challenge, computed the way curl does (MD5 with qop).
  korda::test::TempDir dir;
  auto md5 = [&](const std::string& text) {
    korda::test::WriteFile(dir.File("in"), text);
    korda::test::ProcessResult r = RunProgram("/usr/bin/md5sum", {"in"}, dir.path(), std::chrono::seconds(30));
    return r.out.substr(0, 32);
  };
  std::string ha1 = md5("user:rlm:pw");
  std::string ha2 = md5("POST:/digest/");
  std::string response = md5(ha1 + ":" + nonce + ":00000001:abcdef:auth:" + ha2);
  std::string authorization = "Digest username=\"user\", realm=\"rlm\", nonce=\"" + nonce +
                              "\", uri=\"/digest/\", cnonce=\"abcdef\", nc=00000001, qop=auth, response=\"" +
                              response + "\", opaque=\"QuartzMeadow90817\", algorithm=MD5";
  std::string signed_head = "POST /digest/ HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: " + authorization +
                            "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  ASSERT_TRUE(client.Send(signed_head + body));
  EXPECT_EQ(client.Read().status, 200);
  ASSERT_TRUE(client.Send(signed_head + body));
  EXPECT_EQ(client.Read().status, 401);
}

// The Authorization value for /digest/ (user:pw) over nonce, hashed over
// hash_realm, naming realm.
std::string DigestAnswer(const std::string& nonce, const std::string& realm, const std::string& hash_realm) {
  std::string ha1 = Md5Hex("user:" + hash_realm + ":pw");
  std::string response = Md5Hex(ha1 + ":" + nonce + ":00000001:abcdef:auth:" + Md5Hex("POST:/digest/"));
  return "Digest username=\"user\", realm=\"" + realm + "\", nonce=\"" + nonce +
         "\", uri=\"/digest/\", cnonce=\"abcdef\", nc=00000001, qop=auth, response=\"" + response +
         "\", opaque=\"QuartzMeadow90817\", algorithm=MD5";
}

// One POST of the envelope to /digest/ over client (with authorization
// when given).
korda::test::HttpReply PostDigest(RawHttpClient& client, const std::string& authorization) {
  std::string body = Envelope();
  std::string head = "POST /digest/ HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  if (!authorization.empty()) head += "Authorization: " + authorization + "\r\n";
  head += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  EXPECT_TRUE(client.Send(head + body));
  return client.Read();
}

std::string NonceOf(const std::string& challenge) {
  std::smatch match;
  std::regex nonce_re("nonce=\"([0-9A-Za-z]{30})\"");
  return std::regex_search(challenge, match, nonce_re) ? match[1].str() : std::string();
}

// A right answer over a nonce from before a restart gets a new challenge
// that says stale=true, and the answer to that one is taken; a realm
// other than the URL's is refused however the digest was made.
TEST_F(Intake, NonceFromBeforeARestartIsStaleAndAnotherRealmIsRefused) {
  std::string old_nonce;
  {
    RawHttpClient client(port_->port());
    korda::test::HttpReply challenge = PostDigest(client, "");
    ASSERT_EQ(challenge.status, 401);
    EXPECT_EQ(challenge.headers["www-authenticate"].find("stale"), std::string::npos);
    old_nonce = NonceOf(challenge.headers["www-authenticate"]);
    ASSERT_FALSE(old_nonce.empty()) << challenge.headers["www-authenticate"];
    for (const auto& [realm, hash_realm] : {std::pair<std::string, std::string>{"other", "rlm"}, {"other", "other"}}) {
      SCOPED_TRACE(realm + " hashed over " + hash_realm);
      korda::test::HttpReply refused = PostDigest(client, DigestAnswer(old_nonce, realm, hash_realm));
      EXPECT_EQ(refused.status, 401);
      EXPECT_EQ(refused.headers["www-authenticate"].find("stale"), std::string::npos);
    }
  }
  size_t queued = Queued();
  telvar_->Kill();
  telvar_->Start();
  ASSERT_TRUE(telvar_->WaitOutput("listening for requests on the following url6: ")) << telvar_->Output();

  RawHttpClient client(port_->port());
  korda::test::HttpReply stale = PostDigest(client, DigestAnswer(old_nonce, "rlm", "rlm"));
  ASSERT_EQ(stale.status, 401);
  std::string www = stale.headers["www-authenticate"];
  EXPECT_TRUE(std::regex_search(www, std::regex(",stale=true$"))) << www;
  std::string new_nonce = NonceOf(www);
  ASSERT_FALSE(new_nonce.empty()) << www;
  EXPECT_NE(new_nonce, old_nonce);
  // A wrong answer over the old nonce is no stale one.
  std::string wrong = DigestAnswer(old_nonce, "rlm", "rlm");
  wrong[wrong.find("response=\"") + 10] ^= 1;
  korda::test::HttpReply refused = PostDigest(client, wrong);
  EXPECT_EQ(refused.status, 401);
  EXPECT_EQ(refused.headers["www-authenticate"].find("stale"), std::string::npos);

  EXPECT_EQ(PostDigest(client, DigestAnswer(new_nonce, "rlm", "rlm")).status, 200);
  EXPECT_EQ(Queued(), queued + 1);
}

// A client that breaks off in the middle of its body costs only its own
// request: the next one is served in the same listener run.
TEST_F(Intake, DroppedClientDoesNotEndTheRun) {
  size_t runs = telvar_->Count("get settings ...");
  {
    RawHttpClient client(port_->port());
    ASSERT_TRUE(client.Send("POST /plain/ HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 5000\r\n\r\n<?xml"));
    client.Close();
  }
  std::string body = Envelope();
  size_t before = Queued();
  EXPECT_EQ(Request("POST", Url("/plain/"), &body).status, 200);
  EXPECT_EQ(Queued(), before + 1);
  EXPECT_EQ(telvar_->Count("get settings ..."), runs) << telvar_->Output();
}

// DEBUG 1: a URL-log line per request that reached the match, also for a
// URL under no connection; Debug 2 of /open/: its request-log entry.
TEST_F(Intake, UrlLogAndRequestLog) {
  std::string body = Envelope();
  ASSERT_EQ(Request("POST", Url("/open/"), &body).status, 200);
  std::string empty;
  ASSERT_EQ(Request("POST", Url("/open/?q=1"), &empty).status, 404);
  SYSTEMTIME now;
  GetLocalTime(&now);
  char day[64];
  std::snprintf(day, sizeof day, "Logs/%.2d_%.2d_%.4d_.log", now.wDay, now.wMonth, now.wYear);
  std::string url_log_path = telvar_->File(day);
  std::string open_url = Url("/open/");
  ASSERT_TRUE(WaitFor([&] { return ReadFile(url_log_path).find("{-1}") != std::string::npos; },
                      std::chrono::seconds(60)))
      << ReadFile(url_log_path);
  std::string url_log = ReadFile(url_log_path);
  std::regex line("\\{0\\} \\[127\\.0\\.0\\.1:\\d+\\] " + std::regex_replace(open_url, std::regex("[.]"), "\\.") +
                  "  \\[\\d\\d-\\d\\d-\\d{4} \\d\\d:\\d\\d:\\d\\d\\.\\d{3}\\]\n");
  EXPECT_TRUE(std::regex_search(url_log, line)) << url_log;

  std::string open_log_path = telvar_->File("open.log");
  ASSERT_TRUE(WaitFor([&] { return ReadFile(open_log_path).find("Response [200]") != std::string::npos; },
                      std::chrono::seconds(60)));
  std::string entry = ReadFile(open_log_path);
  std::regex shape("\nIncoming URL \\.\\.\\.  \\[[^\\]]+\\]\n" + std::regex_replace(open_url, std::regex("[.]"), "\\.") +
                   "\n[\\s\\S]*</soapenv:Envelope>\n\nResponse \\[200\\]  \\[[^\\]]+\\]\n\n<\\?xml[\\s\\S]*"
                   "PutCoordResponse[\\s\\S]*\n");
  EXPECT_TRUE(std::regex_search(entry, shape)) << entry;
}

}  // namespace
