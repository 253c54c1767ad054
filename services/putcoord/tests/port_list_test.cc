/*
 * Tests for the linked list PORTLIST and for the text helpers that split and unescape strings.
 * Lists are built by Add calls and read back by two routes, the node links through Ports and the
 * index through Keys, which shows up a chain, tail or count that no longer agree after a change
 * such as Clear or Sort. The text helpers return memory that the tests release with free:
 * SplitEscaped a null-ended array of strings, the others a single string.
 */
#include "services/putcoord/port_list.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "services/putcoord/escaped_text.h"

namespace {

PORTITEM Item(int32_t port, double value, int32_t key, void* record = nullptr) {
  PORTITEM item;
  item.port = port;
  item.value = value;
  item.key = key;
  item.record = record;
  return item;
}

std::vector<int32_t> Ports(const PORTLIST& list) {
  std::vector<int32_t> ports;
  for (const PORTNODE* node = list.Head(); node; node = node->next) ports.push_back(node->item.port);
  return ports;
}

std::vector<int32_t> Keys(const PORTLIST& list) {
  std::vector<int32_t> keys;
  for (int32_t i = 0; i < list.GetCount(); ++i) keys.push_back(list.GetAt(i).key);
  return keys;
}

// What Find and GetAt give for a miss: an all-zero item, not an error. A stored item of zeros
// looks the same.
void ExpectZero(const PORTITEM& item) {
  EXPECT_EQ(item.port, 0);
  EXPECT_EQ(item.value, 0.0);
  EXPECT_EQ(item.key, 0);
  EXPECT_EQ(item.record, nullptr);
}

TEST(PortList, FindAndGetAt) {
  int record = 0;
  PORTLIST list;
  list.Add(Item(7, 1.5, 3)).Add(Item(8, 2.5, 4, &record)).Add(Item(9, 3.5, 3));
  EXPECT_EQ(list.GetCount(), 3);
  EXPECT_EQ(list.Find(3).port, 7);  // the first with the key, from the head
  EXPECT_EQ(list.Find(4).record, &record);
  ExpectZero(list.Find(5));
  EXPECT_EQ(list.GetAt(2).value, 3.5);
  ExpectZero(list.GetAt(3));
  ExpectZero(list.GetAt(-1));
}

TEST(PortList, ClearThenAddStartsANewList) {
  PORTLIST list;
  list.Add(Item(1, 0, 0)).Add(Item(2, 0, 1));
  list.Clear();
  EXPECT_EQ(list.GetCount(), 0);
  EXPECT_EQ(list.Head(), nullptr);
  ExpectZero(list.GetAt(0));
  list.Add(Item(5, 0, 9));
  EXPECT_EQ(list.GetCount(), 1);
  EXPECT_EQ(Ports(list), std::vector<int32_t>{5});
  list.Add(Item(6, 0, 10));  // the tail was reset too
  EXPECT_EQ(Ports(list), (std::vector<int32_t>{5, 6}));
}

TEST(PortList, SortIsStableAndKeepsTheTail) {
  struct Case {
    std::vector<int32_t> ports;
    std::vector<int32_t> sorted_keys;  // keys are the original positions
  };
  const Case cases[] = {
      {{3, 1, 2}, {1, 2, 0}},
      {{2, 1, 2, 1}, {1, 3, 0, 2}},  // equal ports keep their order
      {{1, 2, 3}, {0, 1, 2}},
      {{3, 2, 1}, {2, 1, 0}},
      {{5}, {0}},
      {{}, {}},
  };
  for (const Case& c : cases) {
    PORTLIST list;
    // The key records the place before sorting: {2, 1, 2, 1} has its ones at 1 and 3 and its twos
    // at 0 and 2, hence {1, 3, 0, 2}.
    for (size_t i = 0; i < c.ports.size(); ++i) list.Add(Item(c.ports[i], 0, static_cast<int32_t>(i)));
    list.Sort();
    EXPECT_EQ(Keys(list), c.sorted_keys);
    list.Add(Item(100, 0, 100));  // appended after the new last node
    EXPECT_EQ(Ports(list).back(), 100);
    EXPECT_EQ(list.GetCount(), static_cast<int32_t>(c.ports.size()) + 1);
  }
}

TEST(PortList, CopiesAreDeep) {
  PORTLIST list;
  list.Add(Item(1, 1.0, 0));
  PORTLIST copy = list;
  copy.Add(Item(2, 2.0, 1));
  // Shared nodes would vanish from copy here; its count of 2 below shows that it owns its own.
  list.Clear();
  EXPECT_EQ(copy.GetCount(), 2);
  EXPECT_EQ(Ports(copy), (std::vector<int32_t>{1, 2}));
  PORTLIST moved = std::move(copy);
  EXPECT_EQ(moved.GetCount(), 2);
  EXPECT_EQ(copy.GetCount(), 0);
}

TEST(PortList, PrintsEveryItem) {
  PORTLIST list;
  list.Add(Item(3, 1.25, 0)).Add(Item(-1, 0, 1));
  testing::internal::CaptureStdout();
  list.Print();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "\tPort = 3; Value = 1.250000\n\tPort = -1; Value = 0.000000\n");
}

struct Parts {
  std::vector<std::string> parts;
  // Starts at a value that SplitEscaped has to overwrite, so an unset count cannot pass.
  int count = -1;
};

// Collects the parts and frees each string before the array that holds them. The count is the
// number of delimiters split at, one less than the parts.
Parts Split(const char* text, char delimiter) {
  Parts result;
  char** array = SplitEscaped(text, delimiter, &result.count);
  if (!array) return result;
  for (char** p = array; *p; ++p) {
    result.parts.push_back(*p);
    std::free(*p);
  }
  std::free(array);
  return result;
}

TEST(SplitEscaped, SplitsAtUnescapedDelimiters) {
  struct Case {
    const char* text;
    char delimiter;
    std::vector<std::string> parts;
    int count;
  };
  // In the first text the escaped comma is kept without its backslash and does not split, so two
  // delimiters give three parts.
  const Case cases[] = {
      {"a,b\\,c,d", ',', {"a", "b,c", "d"}, 2},
      {"", ',', {""}, 0},
      {"abc", ',', {"abc"}, 0},
      {",", ',', {"", ""}, 1},
      {"a,,b,", ',', {"a", "", "b", ""}, 3},
      {"2016 03 01", ' ', {"2016", "03", "01"}, 2},
      {"a\\\\,b", ',', {"a\\", "b"}, 1},   // an escaped backslash does not escape the comma
      {"x\\y\\", ',', {"xy"}, 0},          // a backslash at the end is dropped
      {"12:30\\:45", ':', {"12", "30:45"}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Parts result = Split(c.text, c.delimiter);
    EXPECT_EQ(result.parts, c.parts);
    EXPECT_EQ(result.count, c.count);
  }
  // Starts at 5 to show that a null text still has its count set to 0.
  int count = 5;
  EXPECT_EQ(SplitEscaped(nullptr, ',', &count), nullptr);
  EXPECT_EQ(count, 0);
}

TEST(EscapedText, RemoveEscapesAndCopyPrefix) {
  // The last text is three backslashes and an n: the first two give one backslash, the third is
  // dropped and n stays.
  const std::pair<const char*, std::string> unescaped[] = {
      {"a\\,b", "a,b"}, {"\\\\", "\\"}, {"plain", "plain"}, {"", ""}, {"end\\", "end"}, {"\\\\\\n", "\\n"},
  };
  for (const auto& [text, expected] : unescaped) {
    char* out = RemoveEscapes(text);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(std::string(out), expected) << text;
    std::free(out);
  }
  EXPECT_EQ(RemoveEscapes(nullptr), nullptr);

  // A count beyond the text stops at its end, and zero or less gives an empty string, not null.
  const std::tuple<const char*, int, std::string> prefixes[] = {
      {"abcdef", 3, "abc"}, {"ab", 5, "ab"}, {"abc", 0, ""}, {"abc", -2, ""}, {"", 4, ""},
  };
  for (const auto& [text, n, expected] : prefixes) {
    char* out = CopyPrefix(text, n);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(std::string(out), expected) << text << " " << n;
    std::free(out);
  }
  EXPECT_EQ(CopyPrefix(nullptr, 3), nullptr);
}

}  // namespace
