#include "json_elements.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// The elements of text as the walker gives them; "!" at the end for an
// invalid array, nothing for a text that opens none.
std::vector<std::string> Walk(JsonElements& walker) {
  std::vector<std::string> out;
  if (!walker.OpensArray()) return out;
  for (;;) {
    const char* data = nullptr;
    size_t size = 0;
    JsonElements::Step step = walker.Next(&data, &size);
    if (step == JsonElements::Step::kEnd) return out;
    if (step == JsonElements::Step::kInvalid) {
      out.push_back("!");
      return out;
    }
    out.emplace_back(data, size);
  }
}

std::vector<std::string> WalkText(const std::string& text) {
  JsonElements walker(text.c_str());
  return Walk(walker);
}

// The same bytes from a file, NUL bytes and all.
std::vector<std::string> WalkFile(const std::string& bytes) {
  FILE* f = tmpfile();
  EXPECT_NE(f, nullptr);
  fwrite(bytes.data(), 1, bytes.size(), f);
  rewind(f);
  JsonElements walker(f);
  std::vector<std::string> out = Walk(walker);
  fclose(f);
  return out;
}

using V = std::vector<std::string>;

TEST(JsonElementsTest, ElementsAndWhatLiesBetweenThem) {
  struct Case {
    std::string text;
    V elements;
  } cases[] = {
      {"[]", {}},
      {" \t\r\n[ ] trailing text is not read", {}},
      {"[1]", {"1"}},
      {"[{\"a\":1},{\"b\":[2,{\"c\":3}]}]", {"{\"a\":1}", "{\"b\":[2,{\"c\":3}]}"}},
      {"[ {\"s\":\"] } [ {\"} , \"x\" ,\ttrue ,null,-1.5e3 ]", {"{\"s\":\"] } [ {\"}", "\"x\"", "true", "null", "-1.5e3"}},
      {"[\"a\\\"]\\\\\",{\"k\":\"\\\\\"}]", {"\"a\\\"]\\\\\"", "{\"k\":\"\\\\\"}"}},
      {"[1,]", {"1", "!"}},
      {"[,1]", {"!"}},
      {"[1 2]", {"1", "!"}},
      {"[{}{}]", {"{}", "!"}},
      {"[{\"a\":1}", {"{\"a\":1}", "!"}},
      {"[{\"a\":\"open", {"!"}},
      {"[", {"!"}},
      {"{\"reason\":\"x\"}", {}},
      {"", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WalkText(c.text), c.elements) << c.text;
    EXPECT_EQ(WalkFile(c.text), c.elements) << c.text;
  }
  // A NUL byte ends a file's text as it ends a C string.
  EXPECT_EQ(WalkFile(std::string("[1,2", 4) + std::string(1, '\0') + ",3]"), (V{"1", "2", "!"}));
}

TEST(JsonElementsTest, AFileReadInPiecesGivesEveryElementWhole) {
  // Elements of many sizes, one larger than a piece, strings with brackets,
  // quotes and backslashes across the piece boundaries.
  V expected;
  std::string text = "[";
  for (int i = 0; i < 20000; ++i) {
    std::string e = "{\"inc_counter\":\"" + std::to_string(i) + "\",\"s\":\"]\\\"}\\\\" + std::string(i % 97, 'x') +
                    "\",\"n\":[" + std::to_string(i) + ",[{}]]}";
    if (i == 7000) e = "\"" + std::string(600 * 1024, 'y') + "\"";
    expected.push_back(e);
    text += (i ? ",\n" : "") + e;
  }
  text += "]";
  ASSERT_GT(text.size(), 3u * 256 * 1024);
  EXPECT_EQ(WalkFile(text), expected);
  EXPECT_EQ(WalkText(text), expected);
}

}  // namespace
