#include "json_scan.h"

#include <jansson.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

bool ParserTakes(const std::string& text) {
  json_error_t error;
  json_t* j = json_loadb(text.data(), text.size(), JSON_DECODE_ANY, &error);
  json_decref(j);
  return j != nullptr;
}

std::string Nested(int levels, const std::string& inner) {
  return std::string(levels, '[') + inner + std::string(levels, ']');
}

// Texts at the edges of the parser's rules.
std::vector<std::string> EdgeTexts() {
  std::vector<std::string> texts = {
      "", " ", "{}", "[]", " [ ] ", "[1,]", "[,1]", "{\"a\":1,}", "{\"a\" 1}", "{1:2}", "{\"a\":}", "[1 2]",
      "[}", "{]", "[", "]", "\"", "\"\\\"", "true", "tru", "truex", "nul", "null", "false", "[true,false,null]",
      "0", "-0", "01", "-", "-a", "1.", ".5", "1.5", "1e", "1e+", "1E-7", "1.5e300", "1e309", "-1e309", "1e-400",
      "9223372036854775807", "9223372036854775808", "-9223372036854775808", "-9223372036854775809",
      "123456789012345678901234567890", "0x10", "+1", "1 ", " 1", "1 1", "\"a\" \"b\"",
      // Strings: escapes, control characters, UTF-8.
      "\"\\n\\t\\r\\b\\f\\/\\\\\\\"\"", "\"\\x\"", "\"\\u00e9\"", "\"\\u00E9\"", "\"\\u00g9\"", "\"\\u12\"",
      "\"\\u0000\"", "\"a\\u0000b\"", "\"\\ud83d\\ude00\"", "\"\\ud83d\"", "\"\\ud83dx\"", "\"\\ude00\"",
      "\"\\ud83d\\u0041\"", "\"\\ud83d\\ud83d\"", "\"\t\"", std::string("\"\x01\""), "\"\x7f\"",
      "\"\xc3\xa9\"", "\"\xc3\"", "\"\xc3(\"", "\"\xc0\x80\"", "\"\xc1\xbf\"", "\"\xe0\x80\x80\"",
      "\"\xe0\xa0\x80\"", "\"\xed\xa0\x80\"", "\"\xef\xbf\xbf\"", "\"\xf0\x90\x80\x80\"", "\"\xf0\x80\x80\x80\"",
      "\"\xf4\x8f\xbf\xbf\"", "\"\xf4\x90\x80\x80\"", "\"\xf5\x80\x80\x80\"", "\"\xff\"", "\"\x80\"",
      "[\"\xe2\x82\xac\"]", "\xef\xbb\xbf[]", "[\xc3\xa9]", "{\"\\u0000\":1}", "{\"k\\u00e9\":1}",
      "{\"a\":{\"b\":[{\"c\":\"d\"},[],{}]},\"a\":2}",
      // Depth: every value counts, the outermost being 1.
      Nested(2047, "1"), Nested(2048, "1"), Nested(2048, ""), Nested(2049, ""),
      "{\"a\":" + Nested(2046, "1") + "}", "{\"a\":" + Nested(2047, "1") + "}"};
  return texts;
}

// Keeps every member the seeds below name, at every level: the reading path
// has to take what the parser takes as much as the checking path.
extern const JsonShape kAny;
const JsonShape::Member kAnyMembers[] = {{"object_id", &kAny}, {"inc_counter", &kAny}, {"n", &kAny},
                                         {"s", &kAny},         {"a", &kAny},           {"b", &kAny}};
const JsonShape kAny{kAnyMembers, 6, &kAny, false};

// Whether both paths take text, as the parser does.
void ExpectAsTheParser(const std::string& text) {
  const bool parser = ParserTakes(text);
  EXPECT_EQ(IsJsonValue(text.data(), text.size()), parser) << text;
  json_t* tree = ReadJsonValue(text.data(), text.size(), kAny, true);
  EXPECT_EQ(tree != nullptr, parser) << text;
  json_decref(tree);
}

TEST(JsonScanTest, TakesWhatTheParserTakes) {
  for (const std::string& text : EdgeTexts()) ExpectAsTheParser(text);
  // Byte changes of valid texts: the scanner and the parser agree on each.
  const std::vector<std::string> seeds = {
      "[{\"object_id\":\"1\",\"inc_counter\":\"42\",\"n\":[1,-2.5e3,true,false,null,{}],\"s\":\"\\u00e9\\ud83d\\ude00\xc3\xa9\"}]",
      "{\"a\":{\"b\":[0,1.0E+2,\"x\\\\y\\\"z\"]},\"c\":\"\xe2\x82\xac\xf0\x9f\x98\x80\"}",
      "[[[],{}],\"\\/\\b\\f\\n\\r\\t\",9223372036854775807,-9223372036854775808,1e308]"};
  const std::string alphabet = "{}[]\",:\\u0123456789abcdefABCDEF.eE+-tnrl \t\n\x01\x7f\x80\xbf\xc2\xc3\xe0\xed\xf0\xf4\xf5\xff";
  uint32_t seed = 12345;
  auto next = [&] {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) & 0xffffff;
  };
  int valid = 0, invalid = 0;
  for (int round = 0; round < 30000; ++round) {
    std::string text = seeds[next() % seeds.size()];
    for (int k = 1 + next() % 3; k > 0; --k) {
      size_t at = next() % (text.size() + 1);
      char c = alphabet[next() % alphabet.size()];
      switch (next() % 3) {
        case 0: text.insert(at, 1, c); break;
        case 1: if (at < text.size()) text.erase(at, 1); break;
        default: if (at < text.size()) text[at] = c; break;
      }
    }
    ExpectAsTheParser(text);
    if (HasFailure()) return;
    (ParserTakes(text) ? valid : invalid)++;
  }
  EXPECT_GT(valid, 1000);
  EXPECT_GT(invalid, 1000);
}

const JsonShape kValue;
const JsonShape kState{nullptr, 0, nullptr, true};
const JsonShape::Member kItemMembers[] = {{"id", &kValue}};
const JsonShape kItem = JsonObjectShape(kItemMembers);
const JsonShape kItems{nullptr, 0, &kItem, false};
const JsonShape::Member kRootMembers[] = {
    {"name", &kValue}, {"state", &kState}, {"items", &kItems}, {"other", &kValue}, {"n", &kValue}};
const JsonShape kRoot = JsonObjectShape(kRootMembers);

std::string Dump(json_t* j) {
  if (!j) return "(none)";
  char* s = json_dumps(j, JSON_COMPACT | JSON_SORT_KEYS | JSON_ENCODE_ANY);
  std::string out = s ? s : "";
  free(s);
  json_decref(j);
  return out;
}

std::string Read(const std::string& text, bool whole = true) {
  return Dump(ReadJsonValue(text.data(), text.size(), kRoot, whole));
}

TEST(JsonScanTest, ReadsOnlyWhatTheShapeNames) {
  struct Case {
    std::string text, tree;
  } cases[] = {
      {"{\"name\":\"N\\u00e9\",\"skip\":[{},{\"x\":[1]}],\"n\":7,\"items\":[{\"id\":\"a\",\"z\":1},2,[3]]}",
       "{\"items\":[{\"id\":\"a\"},2,[]],\"n\":7,\"name\":\"N\xc3\xa9\"}"},
      // Members by their decoded names; a later one replaces an earlier one.
      {"{\"na\\u006de\":\"x\",\"name\":1,\"name\":\"y\"}", "{\"name\":\"y\"}"},
      // Kept members of any type; an array without an element shape is read empty, an object by its named members.
      {"{\"other\":[1,2],\"n\":{\"name\":\"inner\",\"q\":1},\"state\":null,\"items\":[]}",
       "{\"items\":[],\"n\":{},\"other\":[],\"state\":null}"},
      {"{\"n\":1.5,\"other\":-9223372036854775808,\"name\":true}",
       "{\"n\":1.5,\"name\":true,\"other\":-9223372036854775808}"},
      {"[{\"name\":1}]", "[]"},
      {"\"text\"", "\"text\""},
      // Whatever is left out is still checked.
      {"{\"name\":\"N\",\"skip\":[1,]}", "(none)"},
      {"{\"name\":\"N\",\"skip\":\"\\u0000\"}", "(none)"},
      {"{\"name\":\"N\",\"skip\":1e999}", "(none)"},
      {"{\"name\":\"N\"} x", "(none)"},
      {"{\"name\":\"N\"", "(none)"},
  };
  for (const Case& c : cases) EXPECT_EQ(Read(c.text), c.tree) << c.text;
  // Without whole, what follows the value is not looked at.
  EXPECT_EQ(Read("{\"name\":\"N\"} x", false), "{\"name\":\"N\"}");
}

// An array over its shape's cap keeps that many elements, checks the rest,
// and says so with its whole count (the first such array only).
TEST(JsonScanTest, ArraysOverTheirCapAreCountedNotKept) {
  static const JsonShape kCapped{nullptr, 0, &kItem, false, 2};
  static const JsonShape::Member kMembers[] = {{"a", &kCapped}, {"b", &kCapped}};
  static const JsonShape kTwo = JsonObjectShape(kMembers);
  struct Case {
    std::string text, tree;
    size_t count;  // of the array told; 0: none
  } cases[] = {
      {"{\"a\":[{\"id\":1},{\"id\":2}]}", "{\"a\":[{\"id\":1},{\"id\":2}]}", 0},
      {"{\"a\":[{\"id\":1},2,{\"id\":3}]}", "{\"a\":[{\"id\":1},2]}", 3},
      {"{\"a\":[1,2,3],\"b\":[1,2,3,4]}", "{\"a\":[1,2],\"b\":[1,2]}", 3},
      {"{\"c\":[1,2,3],\"b\":[]}", "{\"b\":[]}", 0},
      {"{\"a\":[1,2,3,]}", "(none)", 0},
  };
  for (const Case& c : cases) {
    JsonLongArray longArray;
    EXPECT_EQ(Dump(ReadJsonValue(c.text.data(), c.text.size(), kTwo, true, &longArray)), c.tree) << c.text;
    EXPECT_EQ(longArray.shape, c.count ? &kCapped : nullptr) << c.text;
    EXPECT_EQ(longArray.count, c.count) << c.text;
  }
}

TEST(JsonScanTest, LongStringsAreCutOnWholeCharacters) {
  const size_t kKept = 64 * 1024;
  // Cut in a run of ASCII, before a character of three bytes, after escapes.
  std::string ascii(kKept + 100, 'a');
  json_t* t = ReadJsonValue(("{\"name\":\"" + ascii + "\"}").c_str(), ascii.size() + 11, kRoot, true);
  ASSERT_TRUE(t);
  EXPECT_EQ(std::string(json_string_value(json_object_get(t, "name"))), ascii.substr(0, kKept));
  json_decref(t);

  std::string prefix(kKept - 2, 'b');
  std::string text = "{\"name\":\"" + prefix + "\xe2\x82\xac" + "tail\",\"n\":1}";
  t = ReadJsonValue(text.data(), text.size(), kRoot, true);
  ASSERT_TRUE(t);
  EXPECT_EQ(std::string(json_string_value(json_object_get(t, "name"))), prefix);
  EXPECT_EQ(json_integer_value(json_object_get(t, "n")), 1);
  json_decref(t);

  text = "{\"name\":\"" + std::string(kKept - 1, 'c') + "\\u00e9\\n\"}";
  t = ReadJsonValue(text.data(), text.size(), kRoot, true);
  ASSERT_TRUE(t);
  EXPECT_EQ(std::string(json_string_value(json_object_get(t, "name"))), std::string(kKept - 1, 'c'));
  json_decref(t);

  // A cut state still says "not" when the whole did, in any case, also across escapes.
  struct StateCase {
    std::string tail;
    bool has_not;
  } states[] = {{"NoT active", true}, {"n\\u006ft", true}, {"no t", false}, {"", false}};
  for (const StateCase& s : states) {
    text = "{\"state\":\"" + std::string(kKept + 10, 'x') + s.tail + "\"}";
    t = ReadJsonValue(text.data(), text.size(), kRoot, true);
    ASSERT_TRUE(t);
    std::string state = json_string_value(json_object_get(t, "state"));
    EXPECT_LE(state.size(), kKept + 3);
    EXPECT_EQ(state.find("not") != std::string::npos, s.has_not) << s.tail;
    json_decref(t);
  }
}

}  // namespace
