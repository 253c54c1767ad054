/*
 * Feeds request heads, given as plain strings, to phr_parse_request and checks the returned code
 * and the pieces it cut out. Parse copies the parser's pointers into owned strings, so a result
 * can outlive the head it came from. ManyHeaders builds heads with a chosen number of header lines
 * for the capacity checks. The tests cover a table of good and bad heads, each shorter prefix of
 * one head, continuation lines, and a capacity set by the caller.
 */
#include "picohttpparser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Parsed {
  int result = 0;
  std::string method, path;
  int minor = -1;
  std::vector<std::pair<std::string, std::string>> headers;  // name "<cont>" for continuations
};

Parsed Parse(const std::string& head, size_t capacity = 100) {
  // One slot more than num tells the parser about, so the vector is not empty even at capacity 0.
  std::vector<phr_header> headers(capacity + 1);
  const char* method;
  const char* path;
  size_t method_len, path_len, num = capacity;
  Parsed p;
  p.result = phr_parse_request(head.data(), head.size(), &method, &method_len, &path, &path_len,
                               &p.minor, headers.data(), &num, 0);
  // Texts are copied only for a complete head. The parser writes minor straight into p, so an
  // incomplete head may leave it set: "GET / HTTP/1.1\r\n" gives -2 with minor 1.
  if (p.result > 0) {
    p.method.assign(method, method_len);
    p.path.assign(path, path_len);
    for (size_t i = 0; i < num; ++i) {
      std::string name = headers[i].name ? std::string(headers[i].name, headers[i].name_len) : "<cont>";
      p.headers.emplace_back(name, std::string(headers[i].value, headers[i].value_len));
    }
  }
  return p;
}

std::string ManyHeaders(int n) {
  std::string s = "GET /GetEvents HTTP/1.1\r\n";
  for (int i = 0; i < n; ++i) s += "X-" + std::to_string(i) + ": v\r\n";
  return s + "\r\n";
}

TEST(PhrParseRequest, TableOfHeads) {
  const std::string complete = "POST /GetEvents HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 2\r\n\r\n";
  // The literal lengths count every byte through the empty line: "LF only" is 25 + 8 + 1 = 34. In
  // the -1 and -2 rows path and minor are fillers that the loop skips.
  struct Case {
    const char* name;
    std::string head;
    int result;  // >0: expected head length
    const char* path;
    int minor;
  } cases[] = {
      {"complete CRLF", complete, static_cast<int>(complete.size()), "/GetEvents", 1},
      {"body behind the head is not read", complete + "{}", static_cast<int>(complete.size()), "/GetEvents", 1},
      {"LF only", "GET /GetObjects HTTP/1.1\nHost: x\n\n", 34, "/GetObjects", 1},
      {"HTTP/1.0", "GET / HTTP/1.0\r\n\r\n", 18, "/", 0},
      {"no headers", "GET /a HTTP/1.1\r\n\r\n", 19, "/a", 1},
      {"head without its empty line", "GET / HTTP/1.1\r\nHost: x\r\n", -2, "", -1},
      {"request line only", "GET / HTTP/1.1\r\n", -2, "", -1},
      {"cut in the version", "GET / HTTP/1", -2, "", -1},
      {"empty buffer", "", -2, "", -1},
      {"bad version HTTP/2.0", "GET / HTTP/2.0\r\n\r\n", -1, "", -1},
      {"bad version letter", "GET / HTTP/1.x\r\n\r\n", -1, "", -1},
      {"lower-case protocol", "GET / http/1.1\r\n\r\n", -1, "", -1},
      {"no version", "GET /\r\n\r\n", -1, "", -1},
      {"CR without LF", "GET / HTTP/1.1\rX\n\r\n", -1, "", -1},
      {"control character in method", "G\x01T / HTTP/1.1\r\n\r\n", -1, "", -1},
      {"control character in path", "GET /a\x7f HTTP/1.1\r\n\r\n", -1, "", -1},
      {"control character in name", "GET / HTTP/1.1\r\nHo\x02st: x\r\n\r\n", -1, "", -1},
      {"header without colon", "GET / HTTP/1.1\r\nHost\r\n\r\n", -1, "", -1},
      {"empty header name", "GET / HTTP/1.1\r\n: x\r\n\r\n", -1, "", -1},
      {"100 headers fit", ManyHeaders(100), static_cast<int>(ManyHeaders(100).size()), "/GetEvents", 1},
      {"101 headers are too many", ManyHeaders(101), -1, "", -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Parsed p = Parse(c.head);
    EXPECT_EQ(p.result, c.result);
    if (c.result > 0) {
      EXPECT_EQ(p.path, c.path);
      EXPECT_EQ(p.minor, c.minor);
    }
  }
}

// The last cut leaves a final CR without its LF, which must also count as incomplete and not as
// malformed.
TEST(PhrParseRequest, EveryCutOfACompleteHeadIsIncomplete) {
  const std::string head = "POST /GetObjects HTTP/1.1\r\nHost: a\r\nAuthorization: Basic eDp5\r\n\r\n";
  for (size_t n = 0; n < head.size(); ++n) {
    SCOPED_TRACE(n);
    EXPECT_EQ(Parse(head.substr(0, n)).result, -2);
  }
  EXPECT_EQ(Parse(head).result, static_cast<int>(head.size()));
}

TEST(PhrParseRequest, HeadersAndContinuationLines) {
  // Blanks around a value are dropped. The tab line stays an entry of its own and is not joined to
  // X-Long.
  Parsed p = Parse("POST /x HTTP/1.1\r\nHost:  127.0.0.1 \r\nX-Long: a\r\n\tb\r\nEmpty:\r\n\r\n");
  ASSERT_GT(p.result, 0);
  EXPECT_EQ(p.method, "POST");
  std::vector<std::pair<std::string, std::string>> want = {
      {"Host", "127.0.0.1"}, {"X-Long", "a"}, {"<cont>", "b"}, {"Empty", ""}};
  EXPECT_EQ(p.headers, want);
}

TEST(PhrParseRequest, CapacityGivenByCaller) {
  // The parser looks for the empty line before it checks the capacity, so an exactly full array
  // passes and only a third header line fails.
  EXPECT_GT(Parse(ManyHeaders(2), 2).result, 0);
  EXPECT_EQ(Parse(ManyHeaders(3), 2).result, -1);
}

}  // namespace
