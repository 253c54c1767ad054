// Files and folders: Windows masks and order, both separators, the Windows
// error codes, and paths handed out in Windows form.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/win32/win32.h"
#include "testsupport.h"

namespace {

using korda::test::ReadFile;
using korda::test::TempDir;
using korda::test::WriteFile;

std::string Windows(std::string path) {
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return path;
}

std::vector<std::string> List(const std::string& pattern) {
  std::vector<std::string> names;
  WIN32_FIND_DATAA data;
  HANDLE find = FindFirstFileA(pattern.c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return names;
  do {
    names.push_back(data.cFileName);
  } while (FindNextFileA(find, &data));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_NO_MORE_FILES);
  EXPECT_TRUE(FindClose(find));
  return names;
}

class Files : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"b.TXT", "a.txt", "C.txt", "readme", "x.tar.gz", "log.1", "log", "ab.xtb", "a.txt2"}) {
      WriteFile(dir_.File(name), name);
    }
    mkdir(dir_.File("Sub").c_str(), 0755);
  }
  std::string Pattern(const std::string& mask) { return Windows(dir_.path()) + "\\" + mask; }
  TempDir dir_;
};

TEST_F(Files, FindAppliesWindowsMasksInCaseInsensitiveOrder) {
  struct Case {
    const char* mask;
    std::vector<std::string> names;
  } cases[] = {
      {"*.txt", {"a.txt", "b.TXT", "C.txt"}},
      {"*.TXT", {"a.txt", "b.TXT", "C.txt"}},
      {"?.txt", {"a.txt", "b.TXT", "C.txt"}},
      {"*.*", {".", "..", "a.txt", "a.txt2", "ab.xtb", "b.TXT", "C.txt", "log", "log.1", "readme", "Sub",
               "x.tar.gz"}},
      {"*", {".", "..", "a.txt", "a.txt2", "ab.xtb", "b.TXT", "C.txt", "log", "log.1", "readme", "Sub",
             "x.tar.gz"}},
      {"log.*", {"log", "log.1"}},
      {"*.", {"log", "readme", "Sub"}},
      {"*xtb", {"ab.xtb"}},
      {"*.gz", {"x.tar.gz"}},
      {"a*.txt?", {"a.txt2"}},
      {"README", {"readme"}},
      {"a.txt", {"a.txt"}},
      {"log", {"log"}},
      {"A.TXT", {"a.txt"}},
      {"nothing*", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mask);
    std::vector<std::string> names = List(Pattern(c.mask));
    if (std::string(c.mask) == "*.") {  // whether "." and ".." match "*." is not ours to settle
      names.erase(std::remove_if(names.begin(), names.end(), [](const std::string& n) { return n[0] == '.'; }),
                  names.end());
    }
    EXPECT_EQ(names, c.names);
  }
}

TEST_F(Files, FindReportsFoldersAndSizes) {
  WIN32_FIND_DATAA data;
  HANDLE find = FindFirstFileA(Pattern("Sub").c_str(), &data);
  ASSERT_NE(find, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
  FindClose(find);
  find = FindFirstFileA(Pattern("x.tar.gz").c_str(), &data);
  ASSERT_NE(find, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_EQ(data.nFileSizeLow, 8u);
  FindClose(find);
}

TEST_F(Files, FindFailuresTellMissingFilesFromMissingFolders) {
  WIN32_FIND_DATAA data;
  EXPECT_EQ(FindFirstFileA(Pattern("*.none").c_str(), &data), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(FindFirstFileA(Pattern("missing\\*.*").c_str(), &data), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_PATH_NOT_FOUND);
  EXPECT_FALSE(FindClose(INVALID_HANDLE_VALUE));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
}

TEST_F(Files, FullPathNameWorksWithWildcardsAndResolvesDots) {
  char buffer[MAX_PATH];
  LPSTR file_part = nullptr;
  std::string input = Windows(dir_.path()) + "\\Sub\\..\\.\\*.txt";
  DWORD length = GetFullPathNameA(input.c_str(), MAX_PATH, buffer, &file_part);
  std::string expected = Windows(dir_.path()) + "\\*.txt";
  EXPECT_EQ(std::string(buffer), expected);
  EXPECT_EQ(length, expected.size());
  ASSERT_NE(file_part, nullptr);
  EXPECT_STREQ(file_part, "*.txt");

  // A relative path is taken from the working directory.
  char cwd[MAX_PATH];
  ASSERT_GT(GetCurrentDirectoryA(MAX_PATH, cwd), 0u);
  length = GetFullPathNameA("todb\\*xtb", MAX_PATH, buffer, &file_part);
  EXPECT_EQ(std::string(buffer), std::string(cwd) + "\\todb\\*xtb");

  // Too small: the size needed, with the terminator, and nothing written.
  char small[4] = "abc";
  EXPECT_EQ(GetFullPathNameA(input.c_str(), sizeof(small), small, &file_part), expected.size() + 1);
  EXPECT_STREQ(small, "abc");
}

TEST_F(Files, FoldersAndAttributes) {
  std::string folder = Windows(dir_.path()) + "\\new";
  EXPECT_EQ(GetFileAttributesA(folder.c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(GetFileAttributesA((folder + "\\deeper\\x").c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_PATH_NOT_FOUND);
  EXPECT_TRUE(CreateDirectoryA(folder.c_str(), NULL));
  EXPECT_FALSE(CreateDirectoryA(folder.c_str(), NULL));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_ALREADY_EXISTS);
  EXPECT_FALSE(CreateDirectoryA((folder + "\\a\\b").c_str(), NULL));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(GetFileAttributesA(folder.c_str()) & FILE_ATTRIBUTE_DIRECTORY, (DWORD)FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_EQ(GetFileAttributesA(Pattern("a.txt").c_str()) & FILE_ATTRIBUTE_DIRECTORY, 0u);
  EXPECT_TRUE(RemoveDirectoryA(folder.c_str()));
}

TEST_F(Files, DeleteMoveAndCopyWithWindowsResults) {
  std::string a = Pattern("a.txt"), b = Pattern("b.TXT"), moved = Pattern("moved.txt");
  EXPECT_FALSE(MoveFileA(a.c_str(), b.c_str())) << "MoveFile never replaces";
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_ALREADY_EXISTS);
  EXPECT_EQ(ReadFile(dir_.File("b.TXT")), "b.TXT");
  EXPECT_TRUE(MoveFileExA(a.c_str(), b.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH));
  EXPECT_EQ(ReadFile(dir_.File("b.TXT")), "a.txt");
  EXPECT_TRUE(MoveFileA(b.c_str(), moved.c_str()));
  EXPECT_EQ(GetFileAttributesA(b.c_str()), INVALID_FILE_ATTRIBUTES);

  std::string copy = Pattern("copy.txt");
  EXPECT_TRUE(CopyFileA(moved.c_str(), copy.c_str(), TRUE));
  EXPECT_EQ(ReadFile(dir_.File("copy.txt")), "a.txt");
  EXPECT_FALSE(CopyFileA(Pattern("C.txt").c_str(), copy.c_str(), TRUE));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILE_EXISTS);
  EXPECT_TRUE(CopyFileA(Pattern("C.txt").c_str(), copy.c_str(), FALSE));
  EXPECT_EQ(ReadFile(dir_.File("copy.txt")), "C.txt");
  EXPECT_FALSE(CopyFileA(copy.c_str(), copy.c_str(), FALSE)) << "a copy onto itself";
  EXPECT_EQ(ReadFile(dir_.File("copy.txt")), "C.txt") << "the file was emptied";
  EXPECT_FALSE(CopyFileA(Pattern("none").c_str(), copy.c_str(), FALSE));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILE_NOT_FOUND);

  EXPECT_TRUE(DeleteFileA(copy.c_str()));
  EXPECT_FALSE(DeleteFileA(copy.c_str()));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(DeleteFileA(Pattern("Sub").c_str()));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED);
}

TEST_F(Files, ModuleFileNameIsTheExecutableInWindowsForm) {
  char path[MAX_PATH];
  DWORD length = GetModuleFileNameA(NULL, path, MAX_PATH);
  ASSERT_GT(length, 0u);
  std::string name(path, length);
  EXPECT_EQ(name[0], '\\');
  EXPECT_EQ(name.substr(name.rfind('\\') + 1), "win32_files_test");
  EXPECT_NE(GetFileAttributesA(path), INVALID_FILE_ATTRIBUTES) << "the layer takes back what it hands out";

  char small[5];
  EXPECT_EQ(GetModuleFileNameA(NULL, small, sizeof(small)), 5u);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(std::string(small), name.substr(0, 4));

  wchar_t wide[MAX_PATH];
  EXPECT_EQ(GetModuleFileNameW(NULL, wide, MAX_PATH), length);
  EXPECT_EQ(wide[0], L'\\');
}

TEST_F(Files, CurrentDirectoryRoundTripsInEitherForm) {
  char saved[MAX_PATH];
  ASSERT_GT(GetCurrentDirectoryA(MAX_PATH, saved), 0u);
  std::string sub = Windows(dir_.path()) + "\\Sub";
  ASSERT_TRUE(SetCurrentDirectoryA(sub.c_str()));
  char now[MAX_PATH];
  EXPECT_EQ(GetCurrentDirectoryA(MAX_PATH, now), sub.size());
  EXPECT_EQ(std::string(now), sub);
  EXPECT_EQ(GetCurrentDirectoryA(3, now), sub.size() + 1) << "too small: the size needed";
  std::wstring wide(dir_.path().begin(), dir_.path().end());
  EXPECT_TRUE(SetCurrentDirectoryW(wide.c_str()));
  EXPECT_NE(GetFileAttributesA("a.txt"), INVALID_FILE_ATTRIBUTES);
  EXPECT_FALSE(SetCurrentDirectoryA("no\\such\\folder"));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_PATH_NOT_FOUND);
  ASSERT_TRUE(SetCurrentDirectoryA(saved));
}

TEST(NativePath, TurnsBackslashesIntoSlashes) {
  EXPECT_EQ(korda::NativePath("SAVEDIR\\2016\\03\\x.dat"), "SAVEDIR/2016/03/x.dat");
  EXPECT_EQ(korda::NativePath(".\\Global.ini"), "./Global.ini");
  EXPECT_EQ(korda::NativePath("/tmp/a"), "/tmp/a");
}

}  // namespace
