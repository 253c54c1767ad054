// The line a Linux relay adds when its settings file gives it no settings:
// the file's full path and why (missing, unreadable, a folder, malformed at
// which line of the file, a section missing), nothing when it is sound.
#include "linux-common/settings_file.h"

#include <gtest/gtest.h>
#include <ini.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>

#include "testsupport.h"

namespace {

using korda::test::TempDir;
using korda::test::WriteFile;

int IgnoreKey(void*, const char*, const char*, const char*) { return 1; }

// The programs open their files relative to the working folder.
class SettingsFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(nullptr, getcwd(old_cwd_, sizeof old_cwd_));
    ASSERT_EQ(0, chdir(dir_.path().c_str()));
  }
  void TearDown() override { EXPECT_EQ(0, chdir(old_cwd_)); }
  std::string Head() const { return "Settings file \"" + dir_.File("Setup.ini") + "\" "; }
  // What the programs do: parse, then describe with the parser's result.
  std::string Describe(std::initializer_list<const char*> sections = {}) {
    return DescribeSettingsFile("Setup.ini", ini_parse("Setup.ini", IgnoreKey, nullptr), sections);
  }

  TempDir dir_;
  char old_cwd_[4096];
};

TEST_F(SettingsFileTest, SaysWhatIsWrongWithTheFile) {
  const std::string long_value(300, 'x');
  struct Case {
    const char* what;
    std::function<void(const std::string& path)> make;
    std::string said;  // after the file's name; "" nothing said
  } cases[] = {
      {"no file", [](const std::string&) {}, "is missing (looked for in folder \"" + dir_.path() + "\")"},
      {"a link to nowhere", [](const std::string& path) { ASSERT_EQ(0, symlink("gone.ini", path.c_str())); },
       "is missing (looked for in folder \"" + dir_.path() + "\")"},
      {"a link to itself", [](const std::string& path) { ASSERT_EQ(0, symlink(path.c_str(), path.c_str())); },
       "cannot be read: Too many levels of symbolic links"},
      {"a folder", [](const std::string& path) { ASSERT_EQ(0, mkdir(path.c_str(), 0755)); },
       "is a folder, not a file"},
      {"a line that is no key",
       [](const std::string& path) { WriteFile(path, "[MAIN]\nPORT=1\nthis is not a key\n[FILTER]\nX=1\n"); },
       "is malformed at line 3: not a section header, a key or a comment"},
      {"a bad line after comments and blank lines",
       [](const std::string& path) { WriteFile(path, "; note\r\n\r\n# more\r\n[MAIN]\r\nPORT=1\r\nnothing\r\n"); },
       "is malformed at line 6: not a section header, a key or a comment"},
      {"a line longer than the parser's pieces",
       [&](const std::string& path) { WriteFile(path, "[MAIN]\nPORT=1\nALARMTEXT=" + long_value + "\nX=1\n"); },
       "is malformed at line 3: it is longer than 199 characters, and the parser takes its rest as a line that is "
       "not a key"},
      {"a bad line after a long line whose rest is a key",
       [](const std::string& path) {
         WriteFile(path, "[MAIN]\nA=" + std::string(197, 'x') + "B=2\nPORT=1\nbad\n");
       },
       "is malformed at line 4: not a section header, a key or a comment"},
      {"a long comment", [&](const std::string& path) { WriteFile(path, "[MAIN]\n; " + long_value + "\n"); },
       "is malformed at line 2: it is longer than 199 characters, and the parser takes its rest as a line that is "
       "not a key"},
      {"no key in the needed section", [](const std::string& path) { WriteFile(path, "[MAIN]\n[FILTER]\nX=1\n"); },
       "has no section [MAIN]"},
      {"the section in other letter case", [](const std::string& path) { WriteFile(path, "[main]\nPORT=1\n"); },
       "has no section [MAIN]"},
      {"a sound file", [](const std::string& path) { WriteFile(path, "[MAIN]\nPORT=1\n"); }, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string path = dir_.File("Setup.ini");
    std::system(("rm -rf '" + path + "'").c_str());
    c.make(path);
    std::string line = Describe({"MAIN"});
    EXPECT_EQ(c.said.empty() ? "" : Head() + c.said, line);
  }
}

TEST_F(SettingsFileTest, ParserResultsWithoutAFileLine) {
  WriteFile(dir_.File("Setup.ini"), "[MAIN]\nPORT=1\n");
  EXPECT_EQ(Head() + "cannot be read: not enough memory to parse it", DescribeSettingsFile("Setup.ini", -2));
  // A line beyond the file's end (it changed since it was parsed).
  EXPECT_EQ(Head() + "is malformed at line 9", DescribeSettingsFile("Setup.ini", 9));
  // Opened by the check though the parser could not: said without a reason.
  EXPECT_EQ(Head() + "cannot be read", DescribeSettingsFile("Setup.ini", -1));
  EXPECT_EQ(dir_.File("Clients.ini"), SettingsFilePath("Clients.ini"));
  EXPECT_EQ("/etc/x.ini", SettingsFilePath("/etc/x.ini"));
}

}  // namespace
