// Settings files read with the Windows rules.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "platform/win32/win32.h"
#include "testsupport.h"

namespace {

using korda::test::TempDir;
using korda::test::WriteFile;

// Checks the profile calls against small files written to a temporary folder, mostly through Get,
// which reads one value and also checks that the returned length matches the text in the buffer.
// Each test makes its own folder, so the tests share no files. One test changes the current
// directory, which belongs to the whole process, and puts it back before it ends.
std::string Get(const std::string& file, const char* section, const char* key, const char* fallback = "dflt",
                DWORD size = 1024) {
  // A filler other than zero exposes a missing terminator: strlen would run on over it and differ
  // from the returned length.
  std::string buffer(size, '\x7f');
  DWORD length = GetPrivateProfileStringA(section, key, fallback, &buffer[0], size, file.c_str());
  EXPECT_EQ(length, strlen(buffer.c_str()));
  return buffer.substr(0, length);
}

TEST(Ini, AwkwardLinesReadAsWindowsReadsThem) {
  TempDir dir;
  // Longer than Get's default buffer of 1024, which is why the loop below asks for 4096.
  std::string long_value(3000, 'v');
  WriteFile(dir.File("Global.ini"),
            "; comment line\r\n"
            "[Service]\r\n"
            "INNER_NAME=KDRadiation\r\n"
            "  DISPLAY_NAME  =   Vesk Service  \r\n"
            "Quoted=\"  with blanks  \"\r\n"
            "Single='x'\r\n"
            "HalfQuoted=\"abc\r\n"
            "Inline=value ; not a comment\r\n"
            "Hash=#not a comment either\r\n"
            "Equals=a=b=c\r\n"
            "Empty=\r\n"
            "NoEquals line\r\n"
            ";Commented=1\r\n"
            "Long=" + long_value + "\r\n"
            "Dup=first\r\n"
            "Dup=second\r\n"
            "Path=C:\\Korda\\todb\\*xtb\r\n"
            "Cyr=\xCF\xF0\xE8\xE2\xE5\xF2\r\n"
            "\t[ db ]  \r\n"
            "server = 127.0.0.1\n"
            "[Other]\n"
            "INNER_NAME=other\n");
  std::string file = dir.File("Global.ini");
  struct Case {
    const char* section;
    const char* key;
    std::string value;
  } cases[] = {
      {"Service", "INNER_NAME", "KDRadiation"},
      {"SERVICE", "inner_name", "KDRadiation"},
      {"Service", "DISPLAY_NAME", "Vesk Service"},
      {"Service", "Quoted", "  with blanks  "},
      {"Service", "Single", "x"},
      {"Service", "HalfQuoted", "\"abc"},
      {"Service", "Inline", "value ; not a comment"},
      {"Service", "Hash", "#not a comment either"},
      {"Service", "Equals", "a=b=c"},
      {"Service", "Empty", ""},
      {"Service", "NoEquals line", "dflt"},
      {"Service", "Commented", "dflt"},
      {"Service", "Long", long_value},
      {"Service", "Dup", "first"},
      {"Service", "Path", "C:\\Korda\\todb\\*xtb"},
      {"Service", "Cyr", "\xCF\xF0\xE8\xE2\xE5\xF2"},
      {"db", "SERVER", "127.0.0.1"},
      {"Other", "INNER_NAME", "other"},
      {"Missing", "INNER_NAME", "dflt"},
      {"Service", "Missing", "dflt"},
  };
  // "dflt" as the expected value means the key was not found. "Empty" expects "" instead: a key
  // with nothing after its equals sign exists, so the fallback is not used.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.section) + "/" + c.key);
    EXPECT_EQ(Get(file, c.section, c.key, "dflt", 4096), c.value);
  }
}

TEST(Ini, ResultIsCutToTheBufferAndDefaultsApply) {
  TempDir dir;
  WriteFile(dir.File("a.ini"), "[s]\nk=0123456789\n");
  std::string file = dir.File("a.ini");
  // The size includes the terminator: 5 leaves room for four characters, and 1 for none.
  EXPECT_EQ(Get(file, "s", "k", "", 5), "0123");
  EXPECT_EQ(Get(file, "s", "k", "", 1), "");
  EXPECT_EQ(Get(file, "s", "none", "default  ", 64), "default") << "trailing blanks of the default go";
  EXPECT_EQ(Get(file, "s", "none", NULL, 64), "");
  EXPECT_EQ(Get(dir.File("missing.ini"), "s", "k", "fallback", 64), "fallback");
  // The fallback is cut by the same rule, three characters and a zero.
  EXPECT_EQ(Get(dir.File("missing.ini"), "s", "k", "fallback", 4), "fal");
  // A Windows-style relative path works too.
  char saved[MAX_PATH];
  GetCurrentDirectoryA(MAX_PATH, saved);
  ASSERT_TRUE(SetCurrentDirectoryA(dir.path().c_str()));
  EXPECT_EQ(Get(".\\a.ini", "s", "k", "", 64), "0123456789");
  SetCurrentDirectoryA(saved);
}

// A settings path that is no regular file reads as no file: a pipe with
// no writer does not hold the reader, a device that never ends is not read.
TEST(Ini, APipeOrADeviceReadsAsNoFile) {
  TempDir dir;
  std::string pipe = dir.File("pipe.ini");
  ASSERT_EQ(0, mkfifo(pipe.c_str(), 0600));
  std::string zero = dir.File("zero.ini");
  ASSERT_EQ(0, symlink("/dev/zero", zero.c_str()));
  for (const std::string& file : {pipe, zero}) {
    SCOPED_TRACE(file);
    std::promise<std::string> read;
    std::future<std::string> result = read.get_future();
    // The read runs on its own thread so that the wait below can time out if opening the pipe
    // blocks.
    std::thread reader([&] { read.set_value(Get(file, "s", "k", "fallback", 64)); });
    if (result.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
      // Let a waiting open go on, so that the test fails instead of hanging.
      int fd = open(file.c_str(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) close(fd);
    }
    // The thread uses the promise and file by reference, so it must end before they go out of
    // scope.
    reader.join();
    EXPECT_EQ("fallback", result.get());
  }
}

TEST(Ini, IntegersReadLikeWindows) {
  TempDir dir;
  WriteFile(dir.File("a.ini"), "[s]\nplain=30\nblank= 45 \nneg=-2\ntail=12abc\nword=abc\nempty=\n");
  std::string file = dir.File("a.ini");
  // The default of 7 matches no number in the file, which tells the cases apart: text without
  // digits reads as 0, while an empty or missing value gives the default. A negative number wraps,
  // so -2 is expected as 4294967294.
  struct Case {
    const char* key;
    UINT value;
  } cases[] = {{"plain", 30}, {"blank", 45}, {"neg", (UINT)-2}, {"tail", 12}, {"word", 0}, {"empty", 7},
               {"missing", 7}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(GetPrivateProfileIntA("s", c.key, 7, file.c_str()), c.value);
  }
}

TEST(Ini, ListsSectionsAndKeys) {
  TempDir dir;
  WriteFile(dir.File("a.ini"), "[one]\na=1\nb=2\n[two]\nc=3\n");
  char buffer[64];
  DWORD length = GetPrivateProfileStringA(NULL, NULL, "", buffer, sizeof(buffer), dir.File("a.ini").c_str());
  // The length is given because the list holds zeros: 3 + 1 + 3 + 1 is 8. The count covers the
  // zero after each name but not the one that closes the list.
  EXPECT_EQ(std::string(buffer, length), std::string("one\0two\0", 8));
  EXPECT_EQ(buffer[length], '\0') << "a second zero ends the list";
  length = GetPrivateProfileStringA("ONE", NULL, "", buffer, sizeof(buffer), dir.File("a.ini").c_str());
  EXPECT_EQ(std::string(buffer, length), std::string("a\0b\0", 4));
}

TEST(Ini, WritesReplaceAddAndDeleteKeepingOtherLines) {
  TempDir dir;
  std::string file = dir.File("a.ini");
  WriteFile(file, "; keep me\r\n[s]\r\nk=old\r\nother=1\r\n\r\n[t]\r\nx=1\r\n");
  // Section and key match without regard to case, and the file keeps its own spelling: the line
  // becomes "k=new", not "K=new".
  EXPECT_TRUE(WritePrivateProfileStringA("S", "K", "new", file.c_str()));
  EXPECT_TRUE(WritePrivateProfileStringA("s", "added", "2", file.c_str()));
  EXPECT_TRUE(WritePrivateProfileStringA("fresh", "a", "b", file.c_str()));
  // A null value deletes the key; a null key, as in the next call, deletes the whole section.
  EXPECT_TRUE(WritePrivateProfileStringA("s", "other", NULL, file.c_str()));
  EXPECT_TRUE(WritePrivateProfileStringA("t", NULL, NULL, file.c_str()));
  // The added key goes before the blank line that ends its section. That blank line outlives [t]
  // and now stands before [fresh].
  EXPECT_EQ(korda::test::ReadFile(file), "; keep me\r\n[s]\r\nk=new\r\nadded=2\r\n\r\n[fresh]\r\na=b\r\n");
  EXPECT_EQ(Get(file, "s", "k"), "new");
  // Writing to a file that does not exist creates it.
  EXPECT_TRUE(WritePrivateProfileStringA("n", "k", "v", dir.File("created.ini").c_str()));
  EXPECT_EQ(Get(dir.File("created.ini"), "n", "k"), "v");
}

}  // namespace
