/*
 * Checks the Basic and Digest credentials an HTTP client sends, from the small parts up to whole
 * headers. Base64, the two hash steps and the field reader are first held to fixed values; the
 * builder tests then use the same helpers to work out what a header must contain. A challenge goes
 * into BuildDigestAuthHeader, Field reads values back out of the answer, and ComputeDigestHA1
 * followed by ComputeDigestResponse gives the response to compare. Texts returned on the heap are
 * owned by HeapText. A challenge that cannot be answered is expected to give an empty text, a null
 * one a null pointer.
 */
#include "frame/http_auth.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "frame/md5.h"

namespace {

// RFC 2617 3.5.
const char kUser[] = "Mufasa";
const char kRealm[] = "testrealm@host.com";
const char kPassword[] = "Circle Of Life";
const char kNonce[] = "dcd98b7102dd2f0e8b11d0f600bfb0c093";
const char kCnonce[] = "0a4f113b";
const char kUri[] = "/dir/index.html";
// Carries the same realm and nonce as kRealm and kNonce. AnswersTheRfcChallenge recomputes the
// response from those constants, so the three must change together.
const char kRfcChallenge[] =
    "Digest realm=\"testrealm@host.com\", qop=\"auth,auth-int\", "
    "nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", opaque=\"5ccc069c403ebaf9f0171e9517f40e41\"";
// H(entity-body) of an empty body: MD5 of nothing.
const char kEmptyBody[] = "d41d8cd98f00b204e9800998ecf8427e";

// The texts returned by GetHeaderField and the Digest builders belong to the caller and are
// released with std::free, so a plain unique_ptr, which uses delete, would not do. unique_ptr does
// not call this for a null pointer.
struct FreeDeleter {
  void operator()(char* p) const { std::free(p); }
};
using HeapText = std::unique_ptr<char, FreeDeleter>;

// Takes over the returned text and copies it into a string. Null becomes "<null>", which keeps a
// missing field apart from one that is present but empty.
std::string Field(const char* text, const char* name) {
  HeapText value(GetHeaderField(text, name));
  return value ? value.get() : "<null>";
}

std::string Base64(const std::string& bytes) {
  // Four characters for every started group of three bytes, plus the terminator: 4 bytes give (4 +
  // 2) / 3 = 2 groups, so 9 chars. Empty input still gets the one char that the terminator needs.
  std::vector<char> out((bytes.size() + 2) / 3 * 4 + 1);
  Base64Encode(reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()), out.data());
  return out.data();
}

TEST(Base64Encode, Rfc4648Vectors) {
  // Beyond the ASCII vectors, the last row has bytes from 0x80 up, which would come out wrong if
  // they were widened as signed chars on the way into the 6-bit groups.
  const std::pair<std::string, const char*> cases[] = {
      {"", ""},           {"f", "Zg=="},         {"fo", "Zm8="},
      {"foo", "Zm9v"},    {"foob", "Zm9vYg=="},  {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"}, {"\xff\xfe\xfd\x80", "//79gA=="},
  };
  for (const auto& [input, expected] : cases) {
    SCOPED_TRACE(input);
    EXPECT_EQ(Base64(input), expected);
  }
  // The buffer starts filled, so an empty result proves that a negative length still writes the
  // terminator.
  char out[8] = "xxxxxxx";
  Base64Encode(reinterpret_cast<const unsigned char*>("abc"), -3, out);
  EXPECT_STREQ(out, "");
}

TEST(BuildBasicAuthHeader, WritesBasicBase64AndLineEnd) {
  char out[1024] = {0};
  ASSERT_EQ(BuildBasicAuthHeader("Aladdin", "open sesame", out, sizeof out), 0);
  EXPECT_STREQ(out, "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==\r\n");
  // The colon between user and password is encoded even when both are empty; "Og==" is the Base64
  // of ":" alone.
  ASSERT_EQ(BuildBasicAuthHeader("", "", out, sizeof out), 0);
  EXPECT_STREQ(out, "Basic Og==\r\n");
}

// Credentials of any length that the caller's buffer holds; what cannot be
// sent as set (no room, a CR or LF) is refused and the buffer left as it was.
TEST(BuildBasicAuthHeader, AnyLengthThatFitsTheBufferAndNoLineBreaks) {
  // The room needed is 6 for "Basic ", the Base64 text, and 3 for CR, LF and the terminator. The
  // Base64 part grows in steps of four: 400 + 1 + 358 = 759 bytes encode to 1012 characters, 1021
  // in all, while one byte more needs 1016 and so 1025. That is why a single extra password
  // character tips the result to -1. "user:pw" is 7 bytes, so 12 characters, and fits in 21 but
  // not in 20.
  const struct {
    std::string user, password;
    size_t size;  // of the buffer given
    int result;
  } cases[] = {
      {std::string(20, 'u'), std::string(19, 'p'), kBasicAuthHeaderSize, 0},
      {std::string(20, 'u'), std::string(20, 'p'), kBasicAuthHeaderSize, 0},
      {"school-reader-18", std::string(34, 'p'), kBasicAuthHeaderSize, 0},  // 50 together
      {std::string(255, 'u'), std::string(255, 'p'), kBasicAuthHeaderSize, 0},
      {std::string(400, 'u'), std::string(358, 'p'), kBasicAuthHeaderSize, 0},  // 1024 bytes in all
      {std::string(400, 'u'), std::string(359, 'p'), kBasicAuthHeaderSize, -1},
      {"user", "pw", 6 + 12 + 3, 0},  // "dXNlcjpwdw==": just fits
      {"user", "pw", 6 + 12 + 2, -1},
      {"user\r\nX-Other: 1", "pw", kBasicAuthHeaderSize, -1},
      {"user", "pw\n", kBasicAuthHeaderSize, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.user.size()) + "+" + std::to_string(c.password.size()) + " in " +
                 std::to_string(c.size));
    // Sixteen guard bytes lie behind the size that is passed on. On success everything after the
    // terminator must still be 'X'; on refusal the whole buffer must be, so that a caller never
    // finds half a header.
    std::vector<char> out(c.size + 16, 'X');
    ASSERT_EQ(BuildBasicAuthHeader(c.user.c_str(), c.password.c_str(), out.data(), c.size), c.result);
    if (c.result == 0) {
      std::string expected = "Basic " + Base64(c.user + ":" + c.password) + "\r\n";
      EXPECT_STREQ(out.data(), expected.c_str());
      for (size_t i = expected.size() + 1; i < out.size(); ++i) ASSERT_EQ(out[i], 'X') << "written beyond at " << i;
    } else {
      for (char ch : out) ASSERT_EQ(ch, 'X');
    }
  }
  char out[kBasicAuthHeaderSize];
  EXPECT_EQ(BuildBasicAuthHeader(nullptr, "p", out, sizeof out), -1);
  EXPECT_EQ(BuildBasicAuthHeader("u", nullptr, out, sizeof out), -1);
}

TEST(ComputeDigest, Rfc2617WorkedExample) {
  // 32 hex digits and the terminator.
  char ha1[33], response[33];
  ComputeDigestHA1(nullptr, kUser, kRealm, kPassword, kNonce, kCnonce, ha1);
  EXPECT_STREQ(ha1, "939e7578ed9e3c518a452acee763bce9");
  // A null algorithm and "MD5" must give the same HA1. Both nonces are passed here too, but they
  // enter HA1 only in the md5-sess form.
  ComputeDigestHA1("MD5", kUser, kRealm, kPassword, kNonce, kCnonce, ha1);
  EXPECT_STREQ(ha1, "939e7578ed9e3c518a452acee763bce9");
  // HA1 is an input of the response, so ComputeDigestHA1 has to run first and its result is passed
  // on as hex text.
  ComputeDigestResponse(ha1, kNonce, "00000001", kCnonce, "auth", "GET", kUri, kEmptyBody, response);
  EXPECT_STREQ(response, "6629fae49393a05397450978507c4ef1");
}

// The rows also fix how inputs are read. A null qop, an empty one and the single character "a" all
// give the response of the form without qop. The algorithm name is matched in any letter case, as
// three spellings of md5-sess share one HA1. The qop is hashed as spelled, so "AUTH-INT" and
// "auth-int" give different responses.
TEST(ComputeDigest, Variants) {
  struct Case {
    const char* name;
    const char* algorithm;
    const char* qop;
    const char* method;
    const char* ha1;
    const char* response;
    // Rows that leave this out get the hash of the empty body. The row that sets it to null
    // expects the same response as the plain auth-int row, so null stands for an empty body as
    // well.
    const char* entity = kEmptyBody;  // H(entity-body)
  };
  // Expected values computed from RFC 7616's formulas with another MD5.
  const Case cases[] = {
      {"no qop", nullptr, nullptr, "GET", "939e7578ed9e3c518a452acee763bce9", "670fd8c2df070c60b045671b8b24ff02"},
      {"empty qop", nullptr, "", "GET", "939e7578ed9e3c518a452acee763bce9", "670fd8c2df070c60b045671b8b24ff02"},
      {"one-character qop", nullptr, "a", "GET", "939e7578ed9e3c518a452acee763bce9",
       "670fd8c2df070c60b045671b8b24ff02"},
      {"POST", nullptr, "auth", "POST", "939e7578ed9e3c518a452acee763bce9", "440c5a7b9ed304fecd2ddd39c9c7b726"},
      // HA2 = MD5(method ":" uri ":" H(entity-body)); a GET's body is empty.
      {"auth-int", nullptr, "auth-int", "GET", "939e7578ed9e3c518a452acee763bce9",
       "5e6610ecf9ba3017a4870ad48e3ad30b"},
      {"AUTH-INT", nullptr, "AUTH-INT", "GET", "939e7578ed9e3c518a452acee763bce9",
       "03b30671546babef62af594bd514544f"},
      {"auth-int, no entity given: the empty body", nullptr, "auth-int", "GET", "939e7578ed9e3c518a452acee763bce9",
       "5e6610ecf9ba3017a4870ad48e3ad30b", nullptr},
      {"auth-int POST of \"hello\"", nullptr, "auth-int", "POST", "939e7578ed9e3c518a452acee763bce9",
       "b3da9049011b9dafbd8fc28b2deecc0b", "5d41402abc4b2a76b9719d911017c592"},
      // HA1 = MD5(hex MD5(user:realm:password) ":" nonce ":" cnonce).
      {"md5-sess", "md5-sess", "auth", "GET", "5edb191b66dce1584c16cb7e7346fcee",
       "8e3825c57e897f5a0dec6c2d4e5059d0"},
      {"MD5-SESS", "MD5-SESS", "auth", "GET", "5edb191b66dce1584c16cb7e7346fcee",
       "8e3825c57e897f5a0dec6c2d4e5059d0"},
      {"Md5-Sess", "Md5-Sess", "auth", "GET", "5edb191b66dce1584c16cb7e7346fcee",
       "8e3825c57e897f5a0dec6c2d4e5059d0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    char ha1[33], response[33];
    ComputeDigestHA1(c.algorithm, kUser, kRealm, kPassword, kNonce, kCnonce, ha1);
    EXPECT_STREQ(ha1, c.ha1);
    // Uses the HA1 just computed rather than the expected one, so the two steps are checked as a
    // chain.
    ComputeDigestResponse(ha1, kNonce, "00000001", kCnonce, c.qop, c.method, kUri, c.entity, response);
    EXPECT_STREQ(response, c.response);
  }
}

TEST(ComputeDigest, NullTextsAreSkippedButTheirSeparatorsStay) {
  char ha1[33];
  // With the realm null the hashed text is user, colon, nothing, colon, password, which explains
  // the double colon below.
  ComputeDigestHA1(nullptr, kUser, nullptr, kPassword, nullptr, nullptr, ha1);
  EXPECT_EQ(std::string(ha1), Md5Hex("Mufasa::Circle Of Life"));
  // md5-sess needs both nonces; without one it is the plain form.
  ComputeDigestHA1("md5-sess", kUser, kRealm, kPassword, kNonce, nullptr, ha1);
  EXPECT_STREQ(ha1, "939e7578ed9e3c518a452acee763bce9");

  char response[33];
  // The hashed text is HA1:nonce:nc:cnonce:qop:HA2. With nonce, nc and cnonce null, four colons
  // stand in a row before "auth". The null uri likewise leaves "GET:" as the input of HA2.
  ComputeDigestResponse(ha1, nullptr, nullptr, nullptr, "auth", "GET", nullptr, nullptr, response);
  std::string ha2 = Md5Hex("GET:");
  EXPECT_EQ(std::string(response), Md5Hex(std::string(ha1) + "::::auth:" + ha2));

  ComputeDigestHA1(nullptr, kUser, kRealm, kPassword, kNonce, kCnonce, nullptr);  // no output: no crash
  ComputeDigestResponse(ha1, kNonce, "1", kCnonce, "auth", "GET", kUri, kEmptyBody, nullptr);
}

TEST(GetHeaderField, Values) {
  struct Case {
    const char* text;
    const char* name;
    const char* expected;
  };
  // The name is given with its "=". A value ends at a closing quote, a comma, a line end or the
  // end of the text, and the comma counts even inside quotes: qop="auth,auth-int" yields "auth".
  // Square brackets around a value are dropped, so "[/x]" yields "/x".
  const Case cases[] = {
      {"Digest realm=\"r1\", nonce=\"n1\"", "realm=", "r1"},
      {"Digest realm=\"r1\", nonce=\"n1\"", "nonce=", "n1"},
      {"a=1,nc=00000002,b=3", "nc=", "00000002"},
      {"uri=\"[/x]\"", "uri=", "/x"},
      {"uri=[/y]", "uri=", "/y"},
      {"qop=\"auth,auth-int\"", "qop=", "auth"},
      {"realm=\"no closing quote", "realm=", "no closing quote"},
      {"realm=at-end", "realm=", "at-end"},
      {"realm=\"line\r\nnext", "realm=", "line"},
      {"realm=\"\"", "realm=", ""},
      {"realm=", "realm=", ""},
      {"Realm=\"x\"", "realm=", "<null>"},  // case-sensitive
      {"nonce=\"n\"", "realm=", "<null>"},
      // A name at the tail of a longer one ("cnonce=") is not the field.
      {"cnonce=\"c1\", nonce=\"n1\"", "nonce=", "n1"},
      {"cnonce=\"c1\", nonce=\"n1\"", "cnonce=", "c1"},
      {"cnonce=\"c1\"", "nonce=", "<null>"},
      {"WWW-Authenticate: Digest\r\nnonce=\"n2\"", "nonce=", "n2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.text << " / " << c.name);
    EXPECT_EQ(Field(c.text, c.name), c.expected);
  }
  // Called directly, not through Field, to see the null pointer itself; there is nothing to free
  // in these two cases.
  EXPECT_EQ(GetHeaderField(nullptr, "realm="), nullptr);
  EXPECT_EQ(GetHeaderField("realm=x", nullptr), nullptr);
}

TEST(RandomAlnumString, DigitsAndLettersOfTheAskedLength) {
  // The length passed does not count the terminator, so a buffer needs one char more than is asked
  // for.
  char a[31], b[31];
  RandomAlnumString(a, 30);
  RandomAlnumString(b, 30);
  EXPECT_TRUE(std::regex_match(a, std::regex("[0-9A-Za-z]{30}"))) << a;
  EXPECT_STRNE(a, b);
  // Length 0 still writes the terminator, so even then one byte must be there.
  char empty[1] = {'x'};
  RandomAlnumString(empty, 0);
  EXPECT_STREQ(empty, "");
  // Every one of the 62 characters turns up over enough draws.
  std::string many(4000, '\0');
  // The string has 4000 chars so that the terminator falls into its last one. In 3999 draws from
  // 62 characters each is expected about 64 times, so a missing one means a wrong range and not
  // bad luck. The six looked for are the first and last of the digits, capitals and small letters,
  // where an off-by-one would show.
  RandomAlnumString(&many[0], 3999);
  for (char c : std::string("09AZaz")) EXPECT_NE(many.find(c), std::string::npos) << c;
}

TEST(BuildDigestAuthHeader, AnswersTheRfcChallenge) {
  // The challenge offers "auth,auth-int"; the answer is expected to choose auth.
  HeapText header(BuildDigestAuthHeader(kRfcChallenge, kUser, kPassword, kUri, "GET"));
  ASSERT_NE(header, nullptr);
  // RFC 7616 3.4: qop and nc as tokens, no algorithm the challenge did not
  // name, the opaque echoed.
  const std::regex form(
      "Digest username=\"Mufasa\", realm=\"testrealm@host.com\", uri=\"/dir/index.html\", "
      "nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", nc=00000001, cnonce=\"[0-9A-Za-z]{30}\", qop=auth, "
      "response=\"[0-9a-f]{32}\", opaque=\"5ccc069c403ebaf9f0171e9517f40e41\"");
  // The cnonce is random and the response depends on it, so the header is matched by form here and
  // its response recomputed afterwards.
  EXPECT_TRUE(std::regex_match(header.get(), form)) << header.get();

  // The response is what the server side recomputes from the header.
  std::string cnonce = Field(header.get(), "cnonce=");
  char ha1[33], response[33];
  // The cnonce has to be the one read from the header; any other value, kCnonce included, would
  // give a different response.
  ComputeDigestHA1(nullptr, kUser, kRealm, kPassword, kNonce, cnonce.c_str(), ha1);
  ComputeDigestResponse(ha1, kNonce, "00000001", cnonce.c_str(), "auth", "GET", kUri, kEmptyBody, response);
  EXPECT_EQ(Field(header.get(), "response="), response);

  HeapText again(CreateDigestAuthHeader(kRfcChallenge, kUser, kPassword, kUri, "GET"));
  ASSERT_NE(again, nullptr);
  // The same challenge answered twice must carry a new cnonce.
  EXPECT_NE(Field(again.get(), "cnonce="), cnonce);
}

TEST(BuildDigestAuthHeader, TakesCnonceNcAndAlgorithmFromTheChallenge) {
  // With cnonce and nc given by the challenge nothing in the answer is random, so the whole header
  // can be compared as text. The expected response is the one in the md5-sess rows of the Variants
  // test, which use the same inputs.
  const char challenge[] =
      "Digest realm=\"testrealm@host.com\", nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", qop=\"auth\", "
      "algorithm=\"MD5-sess\", cnonce=\"0a4f113b\", nc=00000001";
  HeapText header(BuildDigestAuthHeader(challenge, kUser, kPassword, kUri, "GET"));
  ASSERT_NE(header, nullptr);
  EXPECT_EQ(std::string(header.get()),
            "Digest username=\"Mufasa\", realm=\"testrealm@host.com\", uri=\"/dir/index.html\", algorithm=MD5-sess, "
            "nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", nc=00000001, cnonce=\"0a4f113b\", qop=auth, "
            "response=\"8e3825c57e897f5a0dec6c2d4e5059d0\"");
}

// Several challenges, and algorithms this client cannot compute: a response
// is only ever sent for the algorithm its header names.
TEST(BuildDigestAuthHeader, AnswersTheMd5ChallengeOnly) {
  // Every Digest challenge here has a nonce of its own, so the nonce in the answer tells which
  // challenge was picked.
  const std::string md5 = "Digest realm=\"m\", nonce=\"n-md5\", qop=\"auth\", algorithm=MD5";
  const std::string sha = "Digest realm=\"s\", nonce=\"n-sha\", qop=\"auth\", algorithm=SHA-256";
  const std::string sha_sess = "Digest realm=\"s\", nonce=\"n-shs\", qop=\"auth\", algorithm=SHA-256-sess";
  const std::string basic = "Basic realm=\"b\"";
  struct Case {
    const char* name;
    std::string challenge;
    const char* nonce;        // of the challenge answered; null: none
    const char* unsupported;  // DigestAlgorithmUnsupported's name; null: 0
  } cases[] = {
      {"SHA-256 only", sha, nullptr, "SHA-256"},
      {"SHA-256-sess only", sha_sess, nullptr, "SHA-256-sess"},
      {"SHA-256 then MD5, one line", sha + ", " + md5, "n-md5", nullptr},
      {"MD5 then SHA-256", md5 + ", " + sha, "n-md5", nullptr},
      {"two lines joined", sha + "\r\n" + md5, "n-md5", nullptr},
      {"Basic, SHA-256, Basic", basic + ", " + sha + ", " + basic, nullptr, "SHA-256"},
      {"Basic then MD5", basic + ", " + md5, "n-md5", nullptr},
      {"MD5-sess among SHA", sha + ", Digest realm=\"x\", nonce=\"n-sess\", algorithm=md5-sess", "n-sess", nullptr},
      {"a realm that reads like a scheme", "Digest realm=\"Digest x, algorithm=sha1\", nonce=\"n-q\"", "n-q",
       nullptr},
      {"only an unknown qop", "Digest realm=\"r\", nonce=\"n-u\", qop=\"auth-conf\"", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HeapText header(BuildDigestAuthHeader(c.challenge.c_str(), kUser, kPassword, kUri, "GET"));
    // Having nothing to answer is not null: the result is an allocated empty text, which still has
    // to be freed.
    ASSERT_NE(header, nullptr);
    std::string text = header.get();
    if (!c.nonce) {
      EXPECT_EQ(text, "");
    } else {
      EXPECT_NE(text.find(std::string("nonce=\"") + c.nonce + "\""), std::string::npos) << text;
      // The comma and space tie the search to a field of the header, so an algorithm name inside a
      // quoted realm is not taken for one.
      EXPECT_EQ(text.find(", algorithm=SHA"), std::string::npos) << text;
    }
    // Eight chars hold seven and the terminator, so the name is expected cut to fit:
    // "SHA-256-sess" comes back as "SHA-256".
    char algorithm[8] = "x";
    // Reports the algorithm alone. The row with an unknown qop gets an empty header but 0 here,
    // because its algorithm is not the obstacle; a usable MD5 challenge next to a SHA-256 one
    // gives 0 as well.
    EXPECT_EQ(DigestAlgorithmUnsupported(c.challenge.c_str(), algorithm, sizeof algorithm), c.unsupported ? 1 : 0);
    if (c.unsupported) {
      EXPECT_EQ(std::string(algorithm), std::string(c.unsupported).substr(0, 7));
    }
  }
  // With nothing to report, a null output of size 0 is accepted, with or without a challenge.
  EXPECT_EQ(DigestAlgorithmUnsupported(nullptr, nullptr, 0), 0);
  EXPECT_EQ(DigestAlgorithmUnsupported(basic.c_str(), nullptr, 0), 0);
}

TEST(BuildDigestAuthHeader, ResponsesOfRfc7616) {
  // Expected responses computed from RFC 7616's formulas with another MD5.
  struct Case {
    const char* name;
    std::string challenge;
    const char* user;
    const char* password;
    const char* uri;
    const char* response;
  };
  // Fixes cnonce and nc so that the responses below are repeatable; it ends in a comma so that a
  // row can append its own qop and algorithm.
  const std::string rfc = "Digest realm=\"testrealm@host.com\", nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", "
                          "cnonce=\"0a4f113b\", nc=00000001, ";
  const Case cases[] = {
      {"auth-int: the empty body of the request", rfc + "qop=\"auth-int\"", kUser, kPassword, kUri,
       "5e6610ecf9ba3017a4870ad48e3ad30b"},
      {"md5-sess auth", rfc + "qop=\"auth\", algorithm=MD5-sess", kUser, kPassword, kUri,
       "8e3825c57e897f5a0dec6c2d4e5059d0"},
      // windows-1251 bytes of "Школа" and "Нонс-1": hashed as they stand in
      // the header, byte for byte.
      {"realm and nonce with bytes from 0x80",
       "Digest realm=\"\xD8\xEA\xEE\xEB\xE0\", nonce=\"\xCD\xEE\xED\xF1-1\", qop=\"auth\", cnonce=\"0a4f113b\", "
       "nc=00000001",
       "reader", "s3cret", "/school/5", "709843a8e95e77c014e97efffef4d837"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HeapText header(BuildDigestAuthHeader(c.challenge.c_str(), c.user, c.password, c.uri, "GET"));
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(Field(header.get(), "response="), c.response) << header.get();
    // The answer must repeat nonce and realm exactly as the challenge had them. Any conversion of
    // the bytes from 0x80 would show here, and would also change the response.
    EXPECT_EQ(Field(header.get(), "nonce="), Field(c.challenge.c_str(), "nonce="));
    EXPECT_EQ(Field(header.get(), "realm="), Field(c.challenge.c_str(), "realm="));
  }
}

TEST(BuildDigestAuthHeader, MissingFieldsAndBadChallenges) {
  // Null in gives null out, whereas a challenge that merely lacks a realm gives an empty text, as
  // the next case shows.
  EXPECT_EQ(BuildDigestAuthHeader(nullptr, kUser, kPassword, kUri, "GET"), nullptr);

  HeapText no_realm(BuildDigestAuthHeader("Digest nonce=\"n\", qop=\"auth\"", kUser, kPassword, kUri, "GET"));
  ASSERT_NE(no_realm, nullptr);
  EXPECT_STREQ(no_realm.get(), "");

  // No nonce, qop or algorithm: qop, nc, cnonce and algorithm stay out
  // (RFC 7616 3.4: the form without qop), never empty or quoted fields.
  HeapText bare(BuildDigestAuthHeader("Digest realm=\"r\"", "u", "p", "/", "GET"));
  ASSERT_NE(bare, nullptr);
  char ha1[33], response[33];
  ComputeDigestHA1(nullptr, "u", "r", "p", nullptr, nullptr, ha1);
  // Without qop the response covers only HA1, nonce and HA2. The missing nonce is passed as null
  // and adds nothing between its colons, which matches the empty nonce="" that the header shows.
  ComputeDigestResponse(ha1, nullptr, nullptr, nullptr, nullptr, "GET", "/", kEmptyBody, response);
  EXPECT_EQ(std::string(bare.get()), std::string("Digest username=\"u\", realm=\"r\", uri=\"/\", nonce=\"\", response=\"") +
                                         response + "\"");

  // Quotes and backslashes inside values are unescaped for the digest and
  // escaped again in the header.
  HeapText escaped(BuildDigestAuthHeader("Digest realm=\"a\\\"b\\\\c\", nonce=\"n\"", "u\"", "p", "/", "GET"));
  ASSERT_NE(escaped, nullptr);
  // Once the C++ escapes are undone, the challenge holds a\"b\\c, and its value is the five
  // characters a"b\c. The digest uses that value and the bare user name u"; the header expected
  // below has both escaped again.
  ComputeDigestHA1(nullptr, "u\"", "a\"b\\c", "p", "n", nullptr, ha1);
  ComputeDigestResponse(ha1, "n", nullptr, nullptr, nullptr, "GET", "/", kEmptyBody, response);
  EXPECT_EQ(std::string(escaped.get()), std::string("Digest username=\"u\\\"\", realm=\"a\\\"b\\\\c\", uri=\"/\", "
                                                    "nonce=\"n\", response=\"") + response + "\"");

  // A challenge without closing quotes reads each value to the end.
  HeapText open_quote(BuildDigestAuthHeader("Digest realm=\"r", "u", "p", "/", "GET"));
  ASSERT_NE(open_quote, nullptr);
  EXPECT_EQ(Field(open_quote.get(), "realm="), "r");
}

TEST(BuildDigestAuthHeader, AnswerThatWouldNotFitIsEmptyNotCut) {
  for (const char* field : {"realm", "nonce", "opaque", "qop"}) {
    SCOPED_TRACE(field);
    std::string challenge = std::string("Digest ") + field + "=\"" + std::string(10000, 'x') + "\"";
    // A challenge without a realm is answered with an empty text anyway, so the other fields need
    // a valid realm or the check would pass for the wrong reason.
    if (std::string(field) != "realm") challenge += ", realm=\"r\"";
    HeapText header(BuildDigestAuthHeader(challenge.c_str(), kUser, kPassword, kUri, "GET"));
    ASSERT_NE(header, nullptr);
    EXPECT_STREQ(header.get(), "");
  }
  // The limit counts the caller's own values too: the challenge is the short one here, and the
  // long user name alone makes the answer too big.
  std::string long_user(3000, 'u');
  HeapText header(BuildDigestAuthHeader(kRfcChallenge, long_user.c_str(), kPassword, kUri, "GET"));
  ASSERT_NE(header, nullptr);
  EXPECT_STREQ(header.get(), "");
}

// A CR or LF in a value the answer echoes would end the header line and
// start one of the server's choosing: no answer then.
TEST(BuildDigestAuthHeader, ValuesWithControlCharactersGiveNoAnswer) {
  // The line break sits inside the quotes, so it belongs to the value and does not separate two
  // challenge lines.
  for (const char* field : {"realm", "nonce", "opaque"}) {
    SCOPED_TRACE(field);
    std::string challenge = std::string("Digest qop=\"auth\", ") + field + "=\"a\r\nX-Injected: 1\"";
    // As in the test before, the realm is added so that an empty answer can only come from the
    // field under test.
    if (std::string(field) != "realm") challenge += ", realm=\"r\"";
    HeapText header(BuildDigestAuthHeader(challenge.c_str(), kUser, kPassword, kUri, "GET"));
    ASSERT_NE(header, nullptr);
    EXPECT_STREQ(header.get(), "");
  }
  // The counterpart without control characters: the same fields with plain values do get an
  // answer, so the empty texts above are due to the CR and LF.
  HeapText plain(BuildDigestAuthHeader("Digest qop=\"auth\", realm=\"r\", nonce=\"n\"", kUser, kPassword, kUri, "GET"));
  ASSERT_NE(plain, nullptr);
  EXPECT_STRNE(plain.get(), "");
}

}  // namespace
