// The line a Windows program adds when its settings file gives it no
// settings: the file's full path and why (missing, unreadable, a folder, no
// regular file, a section missing), and nothing when the file holds what the
// program needs.
#include "frame/settings_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "platform/win32/win32.h"
#include "testsupport.h"

namespace {

using korda::test::TempDir;
using korda::test::WriteFile;

// The programs name their file relative to the working folder: each case
// runs in a fresh one.
class SettingsFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(nullptr, getcwd(old_cwd_, sizeof old_cwd_));
    ASSERT_EQ(0, chdir(dir_.path().c_str()));
    setenv("KORDA_WINPORT_ROOT", root_.path().c_str(), 1);
  }
  void TearDown() override {
    unsetenv("KORDA_WINPORT_FAULTS");
    unsetenv("KORDA_WINPORT_ROOT");
    EXPECT_EQ(0, chdir(old_cwd_));
  }
  // The folder as the layer names it ("\tmp\x": Windows form, no drive).
  std::string Folder() const {
    std::string folder = dir_.path();
    for (char& c : folder)
      if (c == '/') c = '\\';
    return folder;
  }
  std::string Head() const { return "Settings file \"" + Folder() + "\\Setup.ini\" "; }

  TempDir dir_, root_;
  char old_cwd_[4096];
};

// DescribeSettingsFile on a thread of its own. A describer that waits for a
// writer of a pipe would never return: after a generous deadline the pipe
// gets writers until it does, and the case fails instead of hanging.
std::string DescribeWithoutWaiting(const std::string& path, const std::vector<std::string>& needed) {
  auto said = std::async(std::launch::async, [&] { return DescribeSettingsFile(".\\Setup.ini", needed); });
  if (said.wait_for(std::chrono::seconds(30)) == std::future_status::ready) return said.get();
  ADD_FAILURE() << "the description waits on the file";
  while (said.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
    int writer = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (writer >= 0) close(writer);
  }
  return said.get();
}

TEST_F(SettingsFileTest, SaysWhatIsWrongWithTheFile) {
  const std::vector<std::string> needed = {"SERVICE", "MAIN", "KordaDB"};
  struct Case {
    const char* what;
    std::function<void(const std::string& path)> make;
    std::string said;  // after the file's name; "" nothing said
  } cases[] = {
      {"no file", [](const std::string&) {}, "is missing (looked for in folder \"" + Folder() + "\")"},
      {"a link to nowhere", [](const std::string& path) { ASSERT_EQ(0, symlink("gone.ini", path.c_str())); },
       "is missing (looked for in folder \"" + Folder() + "\")"},
      {"a link to itself", [](const std::string& path) { ASSERT_EQ(0, symlink(path.c_str(), path.c_str())); },
       "cannot be read (error 123: the name cannot be resolved)"},
      {"a folder", [](const std::string& path) { ASSERT_EQ(0, mkdir(path.c_str(), 0755)); },
       "is a folder, not a file"},
      // Opening a pipe must not wait for its writer; a device reads as no file.
      {"a named pipe", [](const std::string& path) { ASSERT_EQ(0, mkfifo(path.c_str(), 0600)); },
       "is no regular file"},
      {"a link to a device", [](const std::string& path) { ASSERT_EQ(0, symlink("/dev/null", path.c_str())); },
       "is no regular file"},
      // Opens, then fails every read: the service would read nothing from it.
      {"a file that cannot be read",
       [](const std::string& path) { ASSERT_EQ(0, symlink("/proc/self/mem", path.c_str())); },
       "cannot be read (error 1)"},
      {"an empty file", [](const std::string& path) { WriteFile(path, ""); },
       "has no section [SERVICE], [MAIN], [KordaDB]"},
      {"text that is no INI file", [](const std::string& path) { WriteFile(path, "\x01\x02 binary\r\nMAIN\r\n"); },
       "has no section [SERVICE], [MAIN], [KordaDB]"},
      {"one section missing",
       [](const std::string& path) { WriteFile(path, "[SERVICE]\r\nINNER_NAME=a\r\n[KordaDB]\r\nKDSERVER=b\r\n"); },
       "has no section [MAIN]"},
      {"sections in other letter case, one empty",
       [](const std::string& path) { WriteFile(path, "[service]\r\nINNER_NAME=a\r\n[Main]\r\n[KORDADB]\r\nX=1\r\n"); },
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string path = dir_.File("Setup.ini");
    std::system(("rm -rf '" + path + "'").c_str());
    c.make(path);
    std::string line = DescribeWithoutWaiting(path, needed);
    EXPECT_EQ(c.said.empty() ? "" : Head() + c.said, line);
  }
}

TEST_F(SettingsFileTest, ASectionAfterManyOthersIsFound) {
  // More section names than a first listing buffer holds.
  std::string text;
  for (int i = 0; i < 2000; ++i) text += "[SECTION_WITH_A_LONG_NAME_" + std::to_string(i) + "]\r\nK=1\r\n";
  WriteFile(dir_.File("Setup.ini"), text + "[MAIN]\r\nK=1\r\n");
  EXPECT_EQ("", DescribeSettingsFile(".\\Setup.ini", {"MAIN", "SECTION_WITH_A_LONG_NAME_0"}));
  EXPECT_EQ(Head() + "has no section [OTHER]", DescribeSettingsFile(".\\Setup.ini", {"MAIN", "OTHER"}));
}

TEST_F(SettingsFileTest, AFileTheSystemRefusesGivesItsCode) {
  WriteFile(dir_.File("Setup.ini"), "[MAIN]\r\nK=1\r\n");
  setenv("KORDA_WINPORT_FAULTS", "CreateFileA@Setup.ini=5", 1);
  EXPECT_EQ(Head() + "cannot be read (error 5: access denied)", DescribeSettingsFile(".\\Setup.ini", {"MAIN"}));
  setenv("KORDA_WINPORT_FAULTS", "CreateFileA@Setup.ini=1117", 1);
  EXPECT_EQ(Head() + "cannot be read (error 1117)", DescribeSettingsFile(".\\Setup.ini", {"MAIN"}));
}

TEST_F(SettingsFileTest, ALongFolderNameIsNamedWhole) {
  std::string deep = dir_.path();
  std::string windows = Folder();
  for (int i = 0; i < 6; ++i) {
    std::string part(60, static_cast<char>('a' + i));
    deep += "/" + part;
    windows += "\\" + part;
    ASSERT_EQ(0, mkdir(deep.c_str(), 0755));
  }
  ASSERT_EQ(0, chdir(deep.c_str()));
  EXPECT_EQ("Settings file \"" + windows + "\\Global.ini\" is missing (looked for in folder \"" + windows + "\")",
            DescribeSettingsFile(".\\Global.ini", {"SERVICE"}));
}

TEST_F(SettingsFileTest, ACheckSaysEachStateOnce) {
  SettingsFileCheck check(".\\Setup.ini", {"SERVICE", "MAIN"});
  const std::string path = dir_.File("Setup.ini");
  const std::string missing = Head() + "is missing (looked for in folder \"" + Folder() + "\")";
  EXPECT_EQ(missing, check.NewProblem());
  EXPECT_EQ("", check.NewProblem());  // the next run of a repeated read
  EXPECT_EQ("", check.NewProblem());
  WriteFile(path, "[SERVICE]\r\nINNER_NAME=a\r\n");
  EXPECT_EQ(Head() + "has no section [MAIN]", check.NewProblem());
  EXPECT_EQ("", check.NewProblem());
  WriteFile(path, "[SERVICE]\r\nINNER_NAME=a\r\n[MAIN]\r\n");
  EXPECT_EQ("", check.NewProblem());  // a key is what is missing now: its code says which
  unlink(path.c_str());
  EXPECT_EQ(missing, check.NewProblem());  // lost again after it was put right
  EXPECT_EQ("", check.NewProblem());
}

// "/install"'s line names the file beside the executable, however the
// program writes its name, and says why the service will find nothing there.
TEST_F(SettingsFileTest, TheInstallLineNamesTheFileBesideTheExecutable) {
  char exe[4096] = {};
  ASSERT_GT(readlink("/proc/self/exe", exe, sizeof exe - 1), 0);
  std::string folder = exe;
  folder.erase(folder.rfind('/'));
  for (char& c : folder)
    if (c == '/') c = '\\';
  for (const char* name : {".\\Setup.ini", "./Setup.ini", "Setup.ini"})
    EXPECT_EQ(folder + "\\Setup.ini", SettingsFileBesideExecutable(name)) << name;

  // Another folder than the working one stands for the executable's.
  TempDir beside;
  std::string path = beside.File("Setup.ini");
  std::string head = "Settings file \"" + path + "\" ";
  for (char& c : head)
    if (c == '/') c = '\\';
  const std::string none = ": the installed service will find no settings";
  std::string windows_folder = beside.path();
  for (char& c : windows_folder)
    if (c == '/') c = '\\';
  WriteFile(dir_.File("Setup.ini"), "[SERVICE]\r\n");  // the working folder's does not count
  EXPECT_EQ(head + "is missing (looked for in folder \"" + windows_folder + "\")" + none,
            InstalledSettingsLine(".\\Setup.ini", path));
  ASSERT_EQ(0, mkdir(path.c_str(), 0755));
  EXPECT_EQ(head + "is a folder, not a file" + none, InstalledSettingsLine(".\\Setup.ini", path));
  ASSERT_EQ(0, rmdir(path.c_str()));
  WriteFile(path, "");  // sections and keys are the service's to say
  EXPECT_EQ(head + "is there: the installed service reads its settings from it",
            InstalledSettingsLine(".\\Setup.ini", path));
  setenv("KORDA_WINPORT_FAULTS", "CreateFileA@Setup.ini=5", 1);
  EXPECT_EQ(head + "cannot be read (error 5: access denied)" + none, InstalledSettingsLine(".\\Setup.ini", path));
  EXPECT_EQ("Settings file \".\\Setup.ini\" cannot be named beside the executable: its path cannot be had or is too "
            "long, and the installed service will find no settings",
            InstalledSettingsLine(".\\Setup.ini", ""));
}

}  // namespace
