// File handles: share modes among the process's opens (also for delete and
// move), whole appends from several handles, dispositions and their errors,
// reads and the file's type (a pipe's open waits for nothing), and the
// creation time that survives a move.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "platform/win32/win32.h"
#include "testsupport.h"

namespace {

using korda::test::ReadFile;
using korda::test::TempDir;

const DWORD kReadWrite = GENERIC_READ | GENERIC_WRITE;
const DWORD kShareReadWrite = FILE_SHARE_READ | FILE_SHARE_WRITE;

HANDLE Open(const std::string& path, DWORD access, DWORD share, DWORD disposition = OPEN_EXISTING,
            DWORD flags = FILE_ATTRIBUTE_NORMAL) {
  return CreateFileA(path.c_str(), access, share, NULL, disposition, flags, NULL);
}

// CreateFileA on a thread of its own. An open that waits for a pipe's other
// end would never return: after a generous deadline the pipe gets both ends
// opened until it does, and the test fails instead of hanging.
HANDLE OpenWithoutWaiting(const std::string& path, DWORD access) {
  auto opened = std::async(std::launch::async, [&] {
    HANDLE file = Open(path, access, kShareReadWrite);
    return std::make_pair(file, GetLastError());
  });
  if (opened.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    ADD_FAILURE() << "the open of " << path << " waits";
    while (opened.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
      int other_end = open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
      if (other_end >= 0) close(other_end);
    }
  }
  auto [file, error] = opened.get();
  SetLastError(error);
  return file;
}

// Reads to the end in small pieces; false with the error of a failed read.
bool ReadAll(HANDLE file, std::string* text) {
  char piece[5];
  DWORD got = 0;
  do {
    if (!::ReadFile(file, piece, sizeof piece, &got, NULL)) return false;
    text->append(piece, got);
  } while (got > 0);
  return true;
}

TEST(FileHandles, ReadsToTheEndAndTellsADiskFileFromAPipeOrADevice) {
  TempDir dir;
  korda::test::WriteFile(dir.File("Setup.ini"), "[MAIN]\r\nKEY=value\r\n");
  ASSERT_EQ(0, mkfifo(dir.File("pipe").c_str(), 0600));
  ASSERT_EQ(0, symlink("/proc/self/mem", dir.File("mem").c_str()));
  struct Case {
    std::string path;
    DWORD type;
    DWORD read_error;  // ERROR_SUCCESS: reads `text` to its end
    std::string text;
  } cases[] = {
      {dir.File("Setup.ini"), FILE_TYPE_DISK, ERROR_SUCCESS, "[MAIN]\r\nKEY=value\r\n"},
      {dir.File("pipe"), FILE_TYPE_PIPE, ERROR_SUCCESS, ""},  // opened without waiting for a writer
      {"/dev/null", FILE_TYPE_CHAR, ERROR_SUCCESS, ""},
      {dir.File("mem"), FILE_TYPE_DISK, ERROR_INVALID_FUNCTION, ""},  // opens, and every read fails
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    HANDLE file = OpenWithoutWaiting(c.path, GENERIC_READ);
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << GetLastError();
    SetLastError(ERROR_INVALID_FUNCTION);
    EXPECT_EQ(c.type, GetFileType(file));
    EXPECT_EQ((DWORD)ERROR_SUCCESS, GetLastError());
    std::string text;
    EXPECT_EQ(c.read_error == ERROR_SUCCESS, ReadAll(file, &text));
    if (c.read_error != ERROR_SUCCESS) {
      EXPECT_EQ(c.read_error, GetLastError());
    }
    EXPECT_EQ(c.text, text);
    EXPECT_TRUE(CloseHandle(file));
  }
}

// A Windows pipe client's open fails at once when no server holds the pipe;
// the stand-in's write open of a FIFO without a reader does so too.
TEST(FileHandles, APipeOpensForWritingOnlyWhileAReaderHoldsIt) {
  TempDir dir;
  const std::string path = dir.File("pipe");
  ASSERT_EQ(0, mkfifo(path.c_str(), 0600));
  EXPECT_EQ(INVALID_HANDLE_VALUE, OpenWithoutWaiting(path, GENERIC_WRITE));
  EXPECT_EQ((DWORD)ERROR_INVALID_FUNCTION, GetLastError());
  HANDLE reader = OpenWithoutWaiting(path, GENERIC_READ);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  HANDLE writer = OpenWithoutWaiting(path, GENERIC_WRITE);
  ASSERT_NE(writer, INVALID_HANDLE_VALUE);
  EXPECT_EQ((DWORD)FILE_TYPE_PIPE, GetFileType(writer));
  DWORD written = 0;
  EXPECT_TRUE(WriteFile(writer, "alarm", 5, &written, NULL));
  EXPECT_TRUE(CloseHandle(writer));
  std::string text;
  EXPECT_TRUE(ReadAll(reader, &text));
  EXPECT_EQ("alarm", text);
  EXPECT_TRUE(CloseHandle(reader));
}

TEST(FileHandles, SecondOpenFollowsTheWindowsShareRules) {
  struct Case {
    const char* what;
    DWORD first_access, first_share, second_access, second_share;
    bool second_opens;
  } cases[] = {
      {"both share reading and writing", kReadWrite, kShareReadWrite, kReadWrite, kShareReadWrite, true},
      {"exclusive open of a file open for reading", GENERIC_READ, kShareReadWrite, GENERIC_READ, 0, false},
      {"exclusive open of a file open for writing", GENERIC_WRITE, kShareReadWrite, GENERIC_READ, 0, false},
      {"writer after a reader that shares only reading", GENERIC_READ, FILE_SHARE_READ, GENERIC_WRITE,
       kShareReadWrite, false},
      {"reader that shares reading after a reader", GENERIC_READ, kShareReadWrite, GENERIC_READ, FILE_SHARE_READ,
       true},
      {"reader that refuses writers after a writer", GENERIC_WRITE, kShareReadWrite, GENERIC_READ, FILE_SHARE_READ,
       false},
      {"anything after an exclusive open", GENERIC_READ, 0, GENERIC_READ, kShareReadWrite, false},
      {"delete sharing alone shares no reading", GENERIC_READ, FILE_SHARE_DELETE, GENERIC_READ, kShareReadWrite,
       false},
  };
  TempDir dir;
  std::string path = dir.File("alarm.txt");
  korda::test::WriteFile(path, "alarm");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HANDLE first = Open(path, c.first_access, c.first_share);
    ASSERT_NE(first, INVALID_HANDLE_VALUE);
    HANDLE second = Open(path, c.second_access, c.second_share);
    if (c.second_opens) {
      EXPECT_NE(second, INVALID_HANDLE_VALUE);
      EXPECT_TRUE(CloseHandle(second));
    } else {
      EXPECT_EQ(second, INVALID_HANDLE_VALUE);
      EXPECT_EQ(GetLastError(), (DWORD)ERROR_SHARING_VIOLATION);
    }
    EXPECT_TRUE(CloseHandle(first));
    // Closed, the file is free again, also for an exclusive open.
    HANDLE exclusive = Open(path, GENERIC_READ, 0);
    EXPECT_NE(exclusive, INVALID_HANDLE_VALUE);
    CloseHandle(exclusive);
  }
}

TEST(FileHandles, DeleteAndMoveOfAnOpenFileNeedDeleteSharing) {
  TempDir dir;
  std::string path = dir.File("card.dat"), moved = dir.File("card.moved"), other = dir.File("other.dat");
  korda::test::WriteFile(path, "card");
  korda::test::WriteFile(other, "other");
  HANDLE held = Open(path, kReadWrite, kShareReadWrite);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(DeleteFileA(path.c_str()));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_SHARING_VIOLATION);
  EXPECT_FALSE(MoveFileA(path.c_str(), moved.c_str()));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_SHARING_VIOLATION);
  EXPECT_FALSE(MoveFileExA(other.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_SHARING_VIOLATION) << "the open file is the target";
  EXPECT_EQ(ReadFile(path), "card");
  EXPECT_EQ(ReadFile(other), "other");
  EXPECT_TRUE(CloseHandle(held));
  EXPECT_TRUE(MoveFileA(path.c_str(), moved.c_str()));

  // Shared for deletion, the same open lets both go through.
  held = Open(moved, kReadWrite, kShareReadWrite | FILE_SHARE_DELETE);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(MoveFileA(moved.c_str(), path.c_str()));
  EXPECT_TRUE(DeleteFileA(path.c_str()));
  EXPECT_TRUE(CloseHandle(held));
}

TEST(FileHandles, DispositionsAndTheirErrors) {
  TempDir dir;
  std::string existing = dir.File("existing.log");
  korda::test::WriteFile(existing, "kept");
  mkdir(dir.File("folder").c_str(), 0755);
  struct Case {
    std::string path;
    DWORD disposition;
    bool opens;
    DWORD error;
  } cases[] = {
      {existing, CREATE_NEW, false, ERROR_FILE_EXISTS},
      {dir.File("new.log"), CREATE_NEW, true, ERROR_SUCCESS},
      {existing, OPEN_EXISTING, true, ERROR_SUCCESS},
      {dir.File("missing.log"), OPEN_EXISTING, false, ERROR_FILE_NOT_FOUND},
      {dir.File("no/such/folder.log"), OPEN_ALWAYS, false, ERROR_PATH_NOT_FOUND},
      {existing, OPEN_ALWAYS, true, ERROR_ALREADY_EXISTS},
      {dir.File("always.log"), OPEN_ALWAYS, true, ERROR_SUCCESS},
      {dir.File("folder"), OPEN_EXISTING, false, ERROR_ACCESS_DENIED},
      {existing, 2 /* CREATE_ALWAYS: not in the layer */, false, ERROR_INVALID_PARAMETER},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + " " + std::to_string(c.disposition));
    HANDLE h = Open(c.path, kReadWrite, kShareReadWrite, c.disposition);
    EXPECT_EQ(h != INVALID_HANDLE_VALUE, c.opens);
    EXPECT_EQ(GetLastError(), c.error);
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
  EXPECT_EQ(ReadFile(existing), "kept") << "no disposition truncates";
  // Backslashes work as everywhere in the layer.
  std::string windows = existing;
  for (char& ch : windows) ch = ch == '/' ? '\\' : ch;
  HANDLE h = Open(windows, GENERIC_READ, FILE_SHARE_READ);
  EXPECT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
}

// Two handles append records of different lengths to one log at once, as
// two writer threads do; every record must come out whole and in its
// writer's order.
TEST(FileHandles, OverlappedAppendsOfTwoHandlesStayWhole) {
  TempDir dir;
  std::string path = dir.File("requests.log");
  const int kRecords = 400;
  auto writer = [&](char letter) {
    HANDLE file = Open(path, kReadWrite, kShareReadWrite, OPEN_ALWAYS, FILE_FLAG_OVERLAPPED | FILE_ATTRIBUTE_NORMAL);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    HANDLE done = CreateEventA(NULL, TRUE, FALSE, NULL);
    for (int i = 0; i < kRecords; ++i) {
      std::string record = std::string(1, letter) + std::to_string(i) + ":" + std::string(1 + i % 97, letter) + "\n";
      OVERLAPPED ov;
      memset(&ov, 0, sizeof(ov));
      ov.Offset = 0xFFFFFFFF;
      ov.OffsetHigh = 0xFFFFFFFF;
      ov.hEvent = done;
      DWORD written = 0;
      BOOL ok = WriteFile(file, record.data(), (DWORD)record.size(), &written, &ov);
      if (!ok && GetLastError() == ERROR_IO_PENDING) WaitForSingleObject(done, INFINITE);
      ASSERT_TRUE(ok) << GetLastError();
      EXPECT_EQ(WaitForSingleObject(done, 0), WAIT_OBJECT_0) << "the event tells that the write is done";
      DWORD transferred = 0;
      EXPECT_TRUE(GetOverlappedResult(file, &ov, &transferred, TRUE));
      EXPECT_EQ(transferred, record.size());
    }
    CloseHandle(done);
    CloseHandle(file);
  };
  std::thread a(writer, 'a'), b(writer, 'b');
  a.join();
  b.join();

  std::map<char, int> next;
  std::string text = ReadFile(path);
  size_t pos = 0, lines = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    ASSERT_NE(end, std::string::npos);
    std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    ++lines;
    char letter = line[0];
    int i = next[letter]++;
    EXPECT_EQ(line, std::string(1, letter) + std::to_string(i) + ":" + std::string(1 + i % 97, letter));
  }
  EXPECT_EQ(lines, 2u * kRecords);
}

TEST(FileHandles, WritesAtAnOffsetAndRefusesBadUse) {
  TempDir dir;
  std::string path = dir.File("block.bin");
  korda::test::WriteFile(path, "0123456789");
  HANDLE file = Open(path, kReadWrite, FILE_SHARE_READ, OPEN_EXISTING, FILE_FLAG_OVERLAPPED);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  OVERLAPPED ov;
  memset(&ov, 0, sizeof(ov));
  ov.Offset = 4;
  DWORD written = 0;
  EXPECT_TRUE(WriteFile(file, "ab", 2, &written, &ov));
  EXPECT_EQ(written, 2u);
  EXPECT_EQ(ReadFile(path), "0123ab6789");
  EXPECT_FALSE(WriteFile(file, "ab", 2, &written, NULL)) << "an overlapped handle needs its record";
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
  char piece[4];
  DWORD got = 1;
  EXPECT_FALSE(::ReadFile(file, piece, sizeof piece, &got, NULL)) << "no overlapped reads";
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
  CloseHandle(file);

  HANDLE reader = Open(path, GENERIC_READ, kShareReadWrite);
  EXPECT_FALSE(WriteFile(reader, "x", 1, &written, NULL));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED);
  got = 1;
  EXPECT_FALSE(::ReadFile(reader, piece, sizeof piece, &got, &ov)) << "no overlapped reads";
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
  EXPECT_EQ(got, 0u);
  CloseHandle(reader);
  HANDLE writer = Open(path, GENERIC_WRITE, kShareReadWrite);
  EXPECT_FALSE(::ReadFile(writer, piece, sizeof piece, &got, NULL));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED);
  CloseHandle(writer);

  // A handle opened without the flag writes at its position.
  HANDLE plain = Open(path, GENERIC_WRITE, kShareReadWrite);
  EXPECT_TRUE(WriteFile(plain, "XY", 2, &written, NULL));
  EXPECT_TRUE(WriteFile(plain, "Z", 1, &written, NULL));
  CloseHandle(plain);
  EXPECT_EQ(ReadFile(path), "XYZ3ab6789");

  FILETIME t;
  for (HANDLE bad : {file, (HANDLE)NULL, INVALID_HANDLE_VALUE}) {
    EXPECT_FALSE(WriteFile(bad, "x", 1, &written, &ov));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
    EXPECT_FALSE(GetFileTime(bad, &t, &t, &t));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
    EXPECT_FALSE(::ReadFile(bad, piece, sizeof piece, &got, NULL));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
    EXPECT_EQ((DWORD)FILE_TYPE_UNKNOWN, GetFileType(bad));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
  }
}

uint64_t Ticks(const FILETIME& t) { return ((uint64_t)t.dwHighDateTime << 32) | t.dwLowDateTime; }

TEST(FileHandles, CreationTimeSurvivesAMoveAndMatchesTheFindData) {
  TempDir dir;
  std::string path = dir.File("spool.txt"), moved = dir.File("archive.txt");
  korda::test::WriteFile(path, "spooled");
  // Written at 2024-05-14 03:00:00 UTC.
  struct timespec times[2] = {{1715655600, 0}, {1715655600, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  ASSERT_TRUE(MoveFileA(path.c_str(), moved.c_str()));

  HANDLE file = Open(moved, GENERIC_READ, 0);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  FILETIME created, accessed, modified;
  ASSERT_TRUE(GetFileTime(file, &created, &accessed, &modified));
  CloseHandle(file);
  SYSTEMTIME st;
  ASSERT_TRUE(FileTimeToSystemTime(&created, &st));
  EXPECT_EQ(st.wYear, 2024);
  EXPECT_EQ(st.wMonth, 5);
  EXPECT_EQ(st.wDay, 14);
  EXPECT_EQ(st.wHour, 3);
  EXPECT_EQ(Ticks(modified), Ticks(created));

  WIN32_FIND_DATAA found;
  HANDLE find = FindFirstFileA(moved.c_str(), &found);
  ASSERT_NE(find, INVALID_HANDLE_VALUE);
  FindClose(find);
  EXPECT_EQ(Ticks(found.ftCreationTime), Ticks(created));
}

}  // namespace
