// Settings files for the Windows programs' settings tests: a table of keys
// written as an INI text with one key left out or empty, and a fixture that
// runs each test in a folder of its own (loadparams reads .\Setup.ini).
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstddef>
#include <string>

#include "testsupport.h"

namespace korda::test {

struct IniKey {
  const char* section;
  const char* name;
  const char* value;
  int code;  // what loadparams returns when the key is missing; 0 for an optional key
};

// Every key of the table in its section ("\r\n" lines); skip leaves one key
// out, empty gives it no value, and DBGLEVEL (unless it is the empty one)
// gets dbglevel.
template <std::size_t N>
std::string IniText(const IniKey (&keys)[N], const std::string& skip = "", const std::string& empty = "",
                    const std::string& dbglevel = "1") {
  std::string text, section;
  for (const IniKey& key : keys) {
    if (section != key.section) {
      section = key.section;
      text += "[" + section + "]\r\n";
    }
    if (skip == key.name) continue;
    std::string value = empty == key.name ? "" : key.value;
    if (std::string(key.name) == "DBGLEVEL" && empty != key.name) value = dbglevel;
    text += std::string(key.name) + "=" + value + "\r\n";
  }
  return text;
}

// Each test runs with a temporary folder as its working directory.
class InTempFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(getcwd(old_, sizeof old_), nullptr);
    ASSERT_EQ(chdir(dir_.path().c_str()), 0);
  }
  void TearDown() override { ASSERT_EQ(chdir(old_), 0); }
  TempDir dir_;

 private:
  char old_[4096];
};

}  // namespace korda::test
