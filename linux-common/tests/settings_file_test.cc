// How a Linux relay reads its settings file (each line of the file one line
// to the parser), and the line it adds when the file gives it no settings:
// the file's full path and why (missing, unreadable, a folder, malformed at
// which line of the file, a section missing), nothing when it is sound.
#include "linux-common/settings_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <ini.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <string>

#include "testsupport.h"

namespace {

using korda::test::TempDir;
using korda::test::WriteFile;

int IgnoreKey(void*, const char*, const char*, const char*) { return 1; }

// Every key the parser hands over, as "[section] name=value" lines.
int NoteKey(void* user, const char* section, const char* name, const char* value) {
  *static_cast<std::string*>(user) += "[" + std::string(section) + "] " + name + "=" + value + "\n";
  return 1;
}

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
    return DescribeSettingsFile("Setup.ini", ParseSettingsFile("Setup.ini", IgnoreKey, nullptr), sections);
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
      {"a line longer than the parser takes",
       [&](const std::string& path) { WriteFile(path, "[MAIN]\nPORT=1\nALARMTEXT=" + long_value + "\nX=1\n"); },
       "is malformed at line 3: it is longer than 199 characters"},
      {"a long line whose rest would be a key, before a bad line",
       [](const std::string& path) {
         WriteFile(path, "[MAIN]\nA=" + std::string(197, 'x') + "B=2\nPORT=1\nbad\n");
       },
       "is malformed at line 2: it is longer than 199 characters"},
      {"a long comment ending in a key",
       [](const std::string& path) {
         WriteFile(path, "[MAIN]\nPORT=1\n; " + std::string(238, 'x') + "PORT=23456\n");
       },
       "is malformed at line 3: it is longer than 199 characters"},
      {"a bad line after lines of exactly 199 characters",
       [](const std::string& path) {
         WriteFile(path, "[MAIN]\nA=" + std::string(197, 'x') + "\n;" + std::string(198, 'y') + "\r\nbad\n");
       },
       "is malformed at line 4: not a section header, a key or a comment"},
      {"a section header without its ']'",
       [](const std::string& path) {
         WriteFile(path, "[MAIN]\nPORT=1\n[FILTER ; the filter\nA=1\nB=2\n; c\nC=3\n[OTHER]\nX=1\n");
       },
       "is malformed at line 3: not a section header, a key or a comment\n" + Head() +
           "leaves out the keys of section \"[FILTER\" at lines 4-5, 7: its header at line 3 has no \"]\""},
      {"a section header whose name is too long",
       [&](const std::string& path) { WriteFile(path, "[MAIN]\nPORT=1\n[" + long_value + "]\nA=1\n"); },
       "is malformed at line 3: it is longer than 199 characters\n" + Head() +
           "leaves out the keys of section \"[" + long_value.substr(0, 59) +
           "...\" at line 4: its header at line 3 is longer than 199 characters"},
      {"a file that opens and then cannot be read",
       [](const std::string& path) { ASSERT_EQ(0, symlink("/proc/self/mem", path.c_str())); },
       "cannot be read: Input/output error"},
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

// Each line of the file is one line to the parser: one of up to 199
// characters (line end aside) is taken whole, a longer one sets nothing
// and is the file's malformed line, counted as the file's lines are.
TEST_F(SettingsFileTest, EveryLineOfTheFileIsOneLineOrMalformed) {
  const std::string x197(197, 'x'), x198(198, 'x');
  struct Case {
    const char* what;
    std::string content;
    int result;
    std::string keys;
  } cases[] = {
      {"199 characters", "[M]\nA=" + x197 + "\nB=1\n", 0, "[M] A=" + x197 + "\n[M] B=1\n"},
      {"200 characters", "[M]\nA=" + x198 + "\nB=1\n", 2, "[M] B=1\n"},
      {"a long value with '=' in its rest", "[M]\nA=1\nB=" + x197 + "C=2\n", 3, "[M] A=1\n"},
      {"a long comment ending in a key", "[M]\n;" + x198 + "PORT=23456\nB=1\n", 2, "[M] B=1\n"},
      // A section header is read whole: its keys are never filed under the
      // section above.
      {"a long header with a comment after it", "[M]\nA=1\n[N] ; " + x198 + "\nB=1\n", 0,
       "[M] A=1\n[N] B=1\n"},
      {"a long indented header", "[M]\nA=1\n\t[N]   ;" + x198 + "\nB=1\n", 0, "[M] A=1\n[N] B=1\n"},
      {"an indented header after a key", "[M]\nA=1\n  [N]\nB=1\n", 0, "[M] A=1\n[N] B=1\n"},
      {"a long header on a first line with a byte order mark", "\xEF\xBB\xBF[M] ;" + x198 + "\r\nA=1\r\n", 0,
       "[M] A=1\n"},
      // A malformed header ends the section above: its keys are left out.
      {"a header whose name is too long", "[M]\n[" + x198 + "]\nB=1\n[N]\nC=1\n", 2, "[N] C=1\n"},
      {"a header without its ']'", "[M]\nA=1\n[N ; x]\nB=1\n  more\n;c\nbad\n[O]\nC=1\n", 3,
       "[M] A=1\n[O] C=1\n"},
      {"a long header without its ']'", "[M]\nA=1\n  [N ;" + x198 + "\nB=1\n[O]\nC=1\n", 3,
       "[M] A=1\n[O] C=1\n"},
      // The indented lines that continue a dropped value go with it.
      {"a long value and its continuation", "[M]\nA=" + x198 + "\n  more\n;c\n  more\nB=1\n  next\n", 2,
       "[M] B=1\n[M] B=next\n"},
      {"a long continuation and the next", "[M]\nA=1\n  " + x198 + "\n  more\nB=1\n", 3,
       "[M] A=1\n[M] B=1\n"},
      {"199 characters and CRLF", "[M]\r\nA=" + x197 + "\r\nB=1\r\n", 0, "[M] A=" + x197 + "\n[M] B=1\n"},
      {"200 characters and CRLF", "[M]\r\nA=" + x198 + "\r\nB=1\r\n", 2, "[M] B=1\n"},
      {"a last line without its line end", "[M]\nA=" + x197, 0, "[M] A=" + x197 + "\n"},
      {"a long last line without its line end", "[M]\nB=1\nA=" + x198, 3, "[M] B=1\n"},
      {"a malformed line after a 199-character one", "[M]\nA=" + x197 + "\nbad\n[N]\nB=1\n", 3,
       "[M] A=" + x197 + "\n[N] B=1\n"},
      {"the first of a long and a malformed line", "[M]\nbad\nA=" + x198 + "\n", 2, ""},
      {"a long line before a malformed one", "[M]\nA=" + x198 + "\nbad\n", 2, ""},
      {"an empty file", "", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(dir_.File("Setup.ini"), c.content);
    std::string keys;
    EXPECT_EQ(c.result, ParseSettingsFile("Setup.ini", NoteKey, &keys));
    EXPECT_EQ(c.keys, keys);
    // Parsed from its text, as INIReader does from a buffer: the same.
    SettingsFileText text("Setup.ini");
    ASSERT_TRUE(text.read());
    EXPECT_EQ(c.result, text.Result(ini_parse_string(text.text().c_str(), IgnoreKey, nullptr)));
  }
  EXPECT_EQ(199, SettingsLineLimit());
  // A folder, or no file at all, gives nothing to read.
  ASSERT_EQ(0, mkdir(dir_.File("folder.ini").c_str(), 0755));
  EXPECT_EQ(-1, ParseSettingsFile("folder.ini", IgnoreKey, nullptr));
  EXPECT_EQ(-1, ParseSettingsFile("absent.ini", IgnoreKey, nullptr));
  EXPECT_FALSE(SettingsFileText("folder.ini").read());
  EXPECT_EQ(-1, SettingsFileText("folder.ini").Result(0));
}

// A file above the bound is not read at all; one with no size of its own
// is read up to the bound and no further.
TEST_F(SettingsFileTest, AFileLargerThanOneMebibyteIsNotRead) {
  ASSERT_EQ(size_t{1} << 20, kSettingsFileMaxBytes);
  // Comment lines, then blank lines up to the byte.
  std::string full = "[MAIN]\nPORT=1\n";
  while (full.size() + 100 <= kSettingsFileMaxBytes) full += ";" + std::string(98, 'x') + "\n";
  full += std::string(kSettingsFileMaxBytes - full.size(), '\n');
  struct Case {
    const char* what;
    std::function<void(const std::string& path)> make;
    int result;
    std::string said;  // after the file's name
  } cases[] = {
      {"50 MB",
       [](const std::string& path) {
         WriteFile(path, "");
         ASSERT_EQ(0, truncate(path.c_str(), 50 << 20));
       },
       -3, "is too large to read: 52428800 bytes, more than 1 MiB"},
      {"one byte above", [&](const std::string& path) { WriteFile(path, full + "X"); }, -3,
       "is too large to read: 1048577 bytes, more than 1 MiB"},
      {"a link to /dev/zero",
       [](const std::string& path) { ASSERT_EQ(0, symlink("/dev/zero", path.c_str())); }, -3,
       "is too large to read: more than 1 MiB"},
      {"exactly the bound", [&](const std::string& path) { WriteFile(path, full); }, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string path = dir_.File("Setup.ini");
    std::remove(path.c_str());
    c.make(path);
    std::string keys;
    EXPECT_EQ(c.result, ParseSettingsFile("Setup.ini", NoteKey, &keys));
    EXPECT_EQ(c.result == 0 ? "[MAIN] PORT=1\n" : "", keys);
    EXPECT_EQ(c.result == 0, SettingsFileText("Setup.ini").read());
    EXPECT_EQ(c.said.empty() ? "" : Head() + c.said, DescribeSettingsFile("Setup.ini", c.result, {"MAIN"}));
  }
}

// A named pipe is no settings file: it is not opened to wait for a writer
// (a relay would hang at its start without a word), not read, and said as
// what it is. A reader that waits anyway gets writers after a generous
// deadline, so that the case fails instead of hanging.
TEST_F(SettingsFileTest, ANamedPipeIsSaidWithoutWaitingForAWriter) {
  const std::string path = dir_.File("Setup.ini");
  ASSERT_EQ(0, mkfifo(path.c_str(), 0600));
  auto said = std::async(std::launch::async, [&] {
    const int result = ParseSettingsFile("Setup.ini", IgnoreKey, nullptr);
    return std::make_pair(result, DescribeSettingsFile("Setup.ini", result, {"MAIN"}));
  });
  if (said.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    ADD_FAILURE() << "the read waits for a writer of the pipe";
    while (said.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
      int writer = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (writer >= 0) close(writer);
    }
  }
  const auto result = said.get();
  EXPECT_EQ(-1, result.first);
  EXPECT_EQ(Head() + "is a named pipe, not a file", result.second);
  EXPECT_FALSE(SettingsFileText("Setup.ini").read());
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
