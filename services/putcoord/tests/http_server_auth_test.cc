/*
 * Exercises CheckAuthorization with open, Basic and digest connections. The expected numbers read:
 * 0 no decision, 1 open connection, 2 accepted, 3 refused, 4 a right digest over a nonce that is
 * expired or unknown. A digest login is a loop: the store issues a nonce for one connection
 * record, the test wraps it in a challenge, the frame's client code answers, and the check
 * verifies the answer and marks the nonce count as used. Nonces belong to the address of a record,
 * and their age comes from a clock that the fixture replaces.
 */
#include "services/putcoord/http_server_auth.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "frame/http_auth.h"
#include "frame/md5.h"
#include "services/putcoord/digest_nonces.h"

namespace {

// A connection record as the reader makes them, on the stack.
struct Connection {
  // These strings own the text that record points into. A copied Connection would still point into
  // the strings of the original, so it is passed by reference.
  std::string name, realm, password;
  HTTPCONNECTION record{};
  Connection(DWORD type, std::string n, std::string p, std::string r = "testrealm@host.com")
      : name(std::move(n)), realm(std::move(r)), password(std::move(p)) {
    record.AuthType = type;
    record.AuthName = name.data();
    record.Realm = realm.data();
    record.Password = password.data();
  }
  // The store knows a connection by its record's address, and a later stack object can land on the
  // same one; without this it would inherit the nonces.
  ~Connection() { ForgetDigestNonces(&record); }
};

std::string Base64(const std::string& text) {
  // Four characters for every three bytes begun, and one for the terminator: the 19 bytes of
  // Aladdin:open sesame give 4 * 7 + 1 = 29, of which 28 are the token.
  std::string out(4 * ((text.size() + 2) / 3) + 1, '\0');
  Base64Encode(reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()), out.data());
  out.resize(std::strlen(out.c_str()));
  return out;
}

TEST(CheckAuthorization, OpenBasicAndNoDecision) {
  Connection open(0, "", "");
  Connection basic(1, "Aladdin", "open sesame");
  Connection unknown(7, "Aladdin", "open sesame");
  const std::string token = Base64("Aladdin:open sesame");
  ASSERT_EQ(token, "QWxhZGRpbjpvcGVuIHNlc2FtZQ==");

  // Credentials of ordinary lengths log in; ones that no header of the
  // check holds, or with a line break, never.
  Connection forty(1, std::string(20, 'u'), std::string(20, 'p'));
  Connection fifty(1, "fleet-gateway-0018", "Xq7vK2mP9sLd4RtW8nYb3HcF6jZg1AeU");
  // Name, colon and password make 801 bytes, which is 1068 characters in Base64.
  Connection too_long(1, std::string(400, 'u'), std::string(400, 'p'));
  Connection line_break(1, "Aladdin", "open\nsesame");

  struct Case {
    const char* what;
    const HTTPCONNECTION* connection;
    const char* header;
    int expected;
  };
  const std::string exact = "Basic " + token;
  const std::string other_scheme = "basic " + token;
  // Ten of the token's 28 characters: a comparison that stopped at the end of the shorter text
  // would let this in.
  const std::string prefix = "Basic " + token.substr(0, 10);
  const std::string longer = "Basic " + token + "x";
  const std::string with_line_end = exact + "\r\n";
  auto header_of = [](const Connection& c) { return "Basic " + Base64(c.name + ":" + c.password); };
  const std::string forty_header = header_of(forty), fifty_header = header_of(fifty);
  const std::string too_long_header = header_of(too_long), line_break_header = header_of(line_break);
  const Case cases[] = {
      {"no connection", nullptr, exact.c_str(), 0},
      {"open, no header", &open.record, nullptr, 1},
      {"open, any header", &open.record, "Basic garbage", 1},
      {"basic, no header", &basic.record, nullptr, 0},
      {"basic, exact", &basic.record, exact.c_str(), 2},
      {"basic, any scheme word", &basic.record, other_scheme.c_str(), 2},
      {"basic, prefix of the token", &basic.record, prefix.c_str(), 3},
      {"basic, token and more", &basic.record, longer.c_str(), 3},
      {"basic, line end kept", &basic.record, with_line_end.c_str(), 3},
      {"basic, empty", &basic.record, "", 3},
      {"basic, scheme only", &basic.record, "Basic", 3},
      {"basic, blank only", &basic.record, "Basic ", 3},
      {"basic, 40 characters", &forty.record, forty_header.c_str(), 2},
      {"basic, 50 characters", &fifty.record, fifty_header.c_str(), 2},
      {"basic, 800 characters", &too_long.record, too_long_header.c_str(), 3},
      {"basic, a line break in the password", &line_break.record, line_break_header.c_str(), 3},
      {"unknown type", &unknown.record, exact.c_str(), 0},
  };
  // A missing header gives 0 for Basic while an empty one gives 3, so null and empty must stay
  // apart on the way to the check.
  for (const Case& c : cases) {
    EXPECT_EQ(CheckAuthorization(c.header, c.connection, HttpVerbGET, "/"), c.expected) << c.what;
  }
}

// FakeNow takes no arguments, so the time it reports lives here, in seconds; a test moves it by
// hand.
int64_t fake_now = 1000;
int64_t FakeNow() { return fake_now; }

// Each test gets a fresh digest_ and the clock at 1000. Issue, Challenge, Answer and Check are the
// steps of one login in that order, and a test bends a single step to see its effect.
class DigestTest : public testing::Test {
 protected:
  void SetUp() override {
    fake_now = 1000;
    SetDigestNonceClock(FakeNow);
  }
  void TearDown() override { SetDigestNonceClock(nullptr); }

  // The listener's challenge with a nonce the store issued for connection.
  static std::string Challenge(const HTTPCONNECTION& connection, const std::string& nonce,
                               const std::string& qop = "auth", const std::string& algorithm = "md5",
                               const std::string& nc = "") {
    std::string challenge = "Digest realm=\"" + std::string(connection.Realm) + "\",";
    if (!qop.empty()) challenge += "qop=\"" + qop + "\",";
    challenge += "algorithm=" + algorithm + ",opaque=\"QuartzMeadow90817\",nonce=\"" + nonce + "\"";
    if (!nc.empty()) challenge += ",nc=" + nc;
    return challenge;
  }

  static std::string Issue(const HTTPCONNECTION& connection) {
    // Thirty characters and the terminator. The length is checked with EXPECT because an ASSERT
    // returns without a value and does not compile in a function that returns one.
    char nonce[31];
    IssueDigestNonce(&connection, nonce);
    EXPECT_EQ(std::strlen(nonce), 30u);
    return nonce;
  }

  // The frame's client answer to a challenge.
  static std::string Answer(const std::string& challenge, const char* user, const char* password,
                            const char* uri = "/dir/index.html", const char* method = "GET") {
    // The header is the caller's to free. A null one becomes an empty string, so it fails the
    // expectation below instead of crashing the test.
    char* header = BuildDigestAuthHeader(challenge.c_str(), user, password, uri, method);
    std::string text = header ? header : "";
    std::free(header);
    EXPECT_FALSE(text.empty());
    return text;
  }

  static int Check(const std::string& header, const HTTPCONNECTION& connection, bool post = false,
                   const char* target = "/dir/index.html") {
    return CheckAuthorization(header.c_str(), &connection, post ? HttpVerbPOST : HttpVerbGET, target);
  }

  Connection digest_{2, "Mufasa", "Circle Of Life"};
};

TEST_F(DigestTest, RoundTripOncePerNonceCount) {
  struct Case {
    const char* qop;
    const char* algorithm;
  };
  for (const Case& c : {Case{"auth", "md5"}, Case{"auth", "MD5-sess"}, Case{"", "md5"}}) {
    SCOPED_TRACE(std::string(c.qop) + " " + c.algorithm);
    std::string nonce = Issue(digest_.record);
    std::string header = Answer(Challenge(digest_.record, nonce, c.qop, c.algorithm), "Mufasa", "Circle Of Life");
    EXPECT_EQ(Check(header, digest_.record), 2);
    EXPECT_EQ(Check(header, digest_.record), 3);  // the same header again: a replay
    std::string next =
        Answer(Challenge(digest_.record, nonce, c.qop, c.algorithm, "00000002"), "Mufasa", "Circle Of Life");
    // A higher count is a new request in the qop form; without qop the
    // count is not protected, so the nonce was good for one request only.
    EXPECT_EQ(Check(next, digest_.record), *c.qop ? 2 : 3);
    EXPECT_EQ(Check(next, digest_.record), 3);
  }
}

TEST_F(DigestTest, AuthIntIsRefused) {
  // The body it covers is read after the check: such an answer cannot be
  // verified, whatever body digest it was made with.
  std::string nonce = Issue(digest_.record);
  for (const char* qop : {"auth-int", "AUTH-INT"}) {
    EXPECT_EQ(Check(Answer(Challenge(digest_.record, nonce, qop), "Mufasa", "Circle Of Life"), digest_.record), 3)
        << qop;
  }
  // The nonce is still good for an answer the check can verify.
  EXPECT_EQ(Check(Answer(Challenge(digest_.record, nonce), "Mufasa", "Circle Of Life"), digest_.record), 2);
}

TEST_F(DigestTest, Md5SessOfRfc7616IsAccepted) {
  // Spelled out from RFC 7616 3.4: HA1 = H(H(user:realm:password) ":" nonce
  // ":" cnonce) over the hex digits.
  std::string nonce = Issue(digest_.record);
  std::string ha1 = Md5Hex(Md5Hex("Mufasa:testrealm@host.com:Circle Of Life") + ":" + nonce + ":0a4f113b");
  // Joined by hand and not by the frame's client code: client and check could share a mistake and
  // still agree with each other. The last part is the digest of method and target.
  std::string response = Md5Hex(ha1 + ":" + nonce + ":00000001:0a4f113b:auth:" + Md5Hex("GET:/dir/index.html"));
  std::string header = "Digest username=\"Mufasa\", realm=\"testrealm@host.com\", nonce=\"" + nonce +
                       "\", uri=\"/dir/index.html\", algorithm=MD5-sess, qop=auth, nc=00000001, "
                       "cnonce=\"0a4f113b\", response=\"" + response + "\"";
  EXPECT_EQ(Check(header, digest_.record), 2);
}

TEST_F(DigestTest, CountsMustRise) {
  std::string nonce = Issue(digest_.record);
  auto header = [&](const char* nc) {
    return Answer(Challenge(digest_.record, nonce, "auth", "md5", nc), "Mufasa", "Circle Of Life");
  };
  // Accepting 5 sets the floor for this nonce; 3 and 5 are not above it.
  EXPECT_EQ(Check(header("00000005"), digest_.record), 2);
  EXPECT_EQ(Check(header("00000003"), digest_.record), 3);  // lower
  EXPECT_EQ(Check(header("00000005"), digest_.record), 3);  // equal
  // Read as decimal, 0000000a would be 0 and fall below 5.
  EXPECT_EQ(Check(header("0000000a"), digest_.record), 2);  // hexadecimal: 10
  EXPECT_EQ(Check(header("zz"), digest_.record), 3);
}

TEST_F(DigestTest, RefusedHeaders) {
  // Same name, password and realm as digest_, so only the owner of the nonce differs. A nonce
  // known for another record is refused with 3, not answered as stale.
  Connection other(2, "Mufasa", "Circle Of Life");
  Connection other_realm(2, "Mufasa", "Circle Of Life", "other");
  std::string nonce = Issue(digest_.record);
  std::string good = Answer(Challenge(digest_.record, nonce), "Mufasa", "Circle Of Life");

  // Returns a changed copy. Text that is not found fails the expectation and then makes
  // string::replace throw, so no case can quietly run on an unchanged header.
  auto replace = [](std::string text, const std::string& from, const std::string& to) {
    size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return text.replace(at, from.size(), to);
  };
  // Ten is the length of response=", which puts the index on the first digit of the digest.
  size_t response_at = good.find("response=\"") + 10;
  std::string one_off = good;
  // Always another digit, and still a hexadecimal one, so the refusal comes from the value and not
  // from the form.
  one_off[response_at] = one_off[response_at] == 'a' ? 'b' : 'a';

  const std::string rfc_vector =
      "Digest username=\"Mufasa\", realm=\"testrealm@host.com\", nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", "
      "uri=\"/dir/index.html\", qop=auth, nc=00000001, cnonce=\"0a4f113b\", "
      "response=\"6629fae49393a05397450978507c4ef1\", opaque=\"5ccc069c403ebaf9f0171e9517f40e41\"";
  // The untouched vector answers 4 in RightAnswerOverAnUnknownNonceIsStale; with one digit changed
  // it must answer 3, so a wrong digest weighs more than an unknown nonce.
  std::string one_off_rfc = replace(rfc_vector, "6629fae4", "6629fae5");
  struct Case {
    const char* what;
    std::string header;
    const HTTPCONNECTION* connection;
    const char* target;
    bool post;
  };
  // The two cases with another realm differ in what the digest covers: one keeps a right digest
  // under a wrong realm field, the other has the wrong realm in both. Checking the digest alone
  // would miss the first.
  const Case cases[] = {
      {"issued for another connection", good, &other.record, "/dir/index.html", false},
      {"another user name", replace(good, "username=\"Mufasa\"", "username=\"Simba\""), &digest_.record,
       "/dir/index.html", false},
      {"another target", good, &digest_.record, "/dir/other.html", false},
      {"a query the header does not name", good, &digest_.record, "/dir/index.html?x=1", false},
      {"POST against a GET digest", good, &digest_.record, "/dir/index.html", true},
      {"response one character off", one_off, &digest_.record, "/dir/index.html", false},
      {"no response", replace(good, "response=", "reply="), &digest_.record, "/dir/index.html", false},
      {"another realm, digest over the connection's",
       replace(good, "realm=\"testrealm@host.com\"", "realm=\"other\""), &digest_.record, "/dir/index.html", false},
      {"another realm, digest over it", Answer(Challenge(other_realm.record, nonce), "Mufasa", "Circle Of Life"),
       &digest_.record, "/dir/index.html", false},
      {"a realm cut at a comma", replace(good, "realm=\"testrealm@host.com\"", "realm=\"testrealm@host.com,x\""),
       &digest_.record, "/dir/index.html", false},
      {"no realm", replace(good, "realm=\"testrealm@host.com\", ", ""), &digest_.record, "/dir/index.html", false},
      {"a wrong digest over a nonce never issued", one_off_rfc, &digest_.record, "/dir/index.html", false},
      {"wrong password", Answer(Challenge(digest_.record, nonce), "Mufasa", "Circle of Life"), &digest_.record,
       "/dir/index.html", false},
  };
  for (const Case& c : cases) {
    HTTP_VERB verb = c.post ? HttpVerbPOST : HttpVerbGET;
    EXPECT_EQ(CheckAuthorization(c.header.c_str(), c.connection, verb, c.target), 3) << c.what;
  }
  // None of the refusals used the nonce up.
  EXPECT_EQ(Check(good, digest_.record), 2);
  EXPECT_EQ(Check(Answer(Challenge(digest_.record, Issue(digest_.record)), "Mufasa", "Circle Of Life", "/p?q=1",
                         "POST"),
                  digest_.record, true, "/p?q=1"),
            2);
}

TEST_F(DigestTest, NoncesExpireAfterFiveMinutes) {
  // Both are issued at 1000. At 1300 an age of exactly 300 seconds still passes; at 1301 it does
  // not.
  std::string fresh = Issue(digest_.record);
  std::string old = Issue(digest_.record);
  fake_now += 300;
  EXPECT_EQ(Check(Answer(Challenge(digest_.record, fresh), "Mufasa", "Circle Of Life"), digest_.record), 2);
  fake_now += 1;
  // A right answer over an expired nonce is stale: a new challenge, no
  // question to the user.
  EXPECT_EQ(Check(Answer(Challenge(digest_.record, old), "Mufasa", "Circle Of Life"), digest_.record), 4);
  // Counted from the time of issue, not of the last use.
  std::string again = Answer(Challenge(digest_.record, fresh, "auth", "md5", "00000002"), "Mufasa", "Circle Of Life");
  // At 1301 the last use is one second old, so only the time of issue can make this stale; its
  // count of 2 would pass.
  EXPECT_EQ(Check(again, digest_.record), 4);
}

// The name nonce=" also sits inside cnonce=", so a plain search from the left would take 0a4f113b
// for the nonce. The header is put together by hand to have the fields in this order.
TEST_F(DigestTest, CnonceBeforeNonceIsReadCorrectly) {
  std::string nonce = Issue(digest_.record);
  char ha1[33], response[33];
  const char zero[32] = {};
  ComputeDigestHA1("md5", "Mufasa", "testrealm@host.com", "Circle Of Life", nonce.c_str(), "0a4f113b", ha1);
  ComputeDigestResponse(ha1, nonce.c_str(), "00000001", "0a4f113b", "auth", "GET", "/dir/index.html", zero, response);
  std::string header = "Digest cnonce=\"0a4f113b\", username=\"Mufasa\", realm=\"testrealm@host.com\", nonce=\"" +
                       nonce + "\", uri=\"/dir/index.html\", qop=auth, nc=00000001, response=\"" + response + "\"";
  EXPECT_EQ(Check(header, digest_.record), 2);
}

TEST_F(DigestTest, StoreKeepsTheNewestNonces) {
  std::string first = Issue(digest_.record);
  std::string second = Issue(digest_.record);
  // With the two above this makes kDigestNonceLimit + 1 nonces, one too many: first is dropped,
  // and second becomes the oldest one kept.
  for (size_t i = 0; i < kDigestNonceLimit - 1; ++i) Issue(digest_.record);
  EXPECT_EQ(Check(Answer(Challenge(digest_.record, first), "Mufasa", "Circle Of Life"), digest_.record), 4);
  EXPECT_EQ(Check(Answer(Challenge(digest_.record, second), "Mufasa", "Circle Of Life"), digest_.record), 2);
}

TEST_F(DigestTest, FreedConnectionsForgetTheirNonces) {
  auto* record = static_cast<HTTPCONNECTION*>(std::calloc(1, sizeof(HTTPCONNECTION)));
  record->AuthType = 2;
  record->AuthName = strdup("Mufasa");
  record->Realm = strdup("testrealm@host.com");
  record->Password = strdup("Circle Of Life");
  std::string nonce = Issue(*record);
  // Built before the record is freed, since Challenge reads its Realm.
  std::string header = Answer(Challenge(*record, nonce), "Mufasa", "Circle Of Life");
  FreeConnection(record);
  // A record that happens to get the same address later is not the one the
  // nonce was issued for.
  Connection reused(2, "Mufasa", "Circle Of Life");
  // Name, password and realm all fit, so the digest is right and only the forgotten nonce keeps it
  // from 2.
  EXPECT_EQ(Check(header, reused.record), 4);  // a new challenge, never accepted
}

// A right digest over a nonce this process never issued (one from before a
// restart) is stale; anything else wrong with it is still a refusal, and a
// stale answer uses nothing up.
TEST_F(DigestTest, RightAnswerOverAnUnknownNonceIsStale) {
  const std::string rfc_vector =
      "Digest username=\"Mufasa\", realm=\"testrealm@host.com\", nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", "
      "uri=\"/dir/index.html\", qop=auth, nc=00000001, cnonce=\"0a4f113b\", "
      "response=\"6629fae49393a05397450978507c4ef1\", opaque=\"5ccc069c403ebaf9f0171e9517f40e41\"";
  EXPECT_EQ(Check(rfc_vector, digest_.record), 4);
  EXPECT_EQ(Check(rfc_vector, digest_.record), 4);
  Connection other_password(2, "Mufasa", "Circle of Life");
  EXPECT_EQ(Check(rfc_vector, other_password.record), 3);
  Connection other_realm(2, "Mufasa", "Circle Of Life", "other");
  EXPECT_EQ(Check(rfc_vector, other_realm.record), 3);
  // A target other than the header's uri gives 3 and not 4: staleness is reported only when
  // everything else fits.
  EXPECT_EQ(Check(rfc_vector, digest_.record, false, "/dir/other.html"), 3);
}

}  // namespace
