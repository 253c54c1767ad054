/*
 * Checks that text converts to int and long by the rules of atoi, except that null gives 0 and a
 * value out of range gives the nearest limit.
 */
#include "frame/safe_number.h"

#include <gtest/gtest.h>

#include <climits>

namespace {

TEST(SafeAtoi, AtoiRulesWithoutOverflow) {
  // Parsing is decimal and stops at the first unfit character: "0x1A" ends after its 0, "- 5" at
  // the blank.
  const std::pair<const char*, int> cases[] = {
      {"12abc", 12},       {"abc", 0},         {"", 0},           {"  -7", -7},     {"+5", 5},
      {"\t 42\n", 42},     {"0x1A", 0},        {"007", 7},        {"- 5", 0},       {"2147483647", INT_MAX},
      {"2147483648", INT_MAX}, {"99999999999999999999", INT_MAX}, {"-2147483648", INT_MIN},
      {"-99999999999", INT_MIN},
  };
  for (const auto& [text, value] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(SafeAtoi(text), value);
  }
  EXPECT_EQ(SafeAtoi(nullptr), 0);
}

TEST(SafeAtol, LongRange) {
  EXPECT_EQ(SafeAtol(nullptr), 0);
  EXPECT_EQ(SafeAtol("5000ms"), 5000);
  EXPECT_EQ(SafeAtol("-12"), -12);
  // Too large even for a 64-bit long.
  EXPECT_EQ(SafeAtol("99999999999999999999999"), LONG_MAX);
  EXPECT_EQ(SafeAtol("-99999999999999999999999"), LONG_MIN);
}

}  // namespace
