// WinINet's FTP calls against real servers on 127.0.0.1: the shared `ftp`
// fixture (each test in a folder of its own under its root) and servers the
// tests start themselves (anonymous and throttled, or one that never greets).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/win32/win32.h"
#include "scripted_ftp.h"
#include "testsupport.h"

namespace {

using korda::test::BackgroundProcess;
using korda::test::ReadFile;
using korda::test::TempDir;
using korda::test::WaitFor;
using korda::test::WriteFile;

// Runs FTP transfers, listings and deletions through the WinINet calls and compares each outcome
// with the disk on both sides, the thread's last error and the stored server reply. A Pass holds
// the session and connection that Open fills; List and Names turn an enumeration into a sorted
// list that can be compared. Tests on the shared fixture write the server's files directly to
// disk, so FTP is used only for the step under test. Sockets, scripted servers and child processes
// supply the refusals, silences and dropped connections. The handles must stay open until any
// thread using them has ended.
constexpr auto kLimit = std::chrono::seconds(60);

// One pass's handles, closed at the end of the scope.
struct Pass {
  HINTERNET session = nullptr;
  HINTERNET connection = nullptr;
  DWORD error = 0;  // the last error of a failed connect
  // The connection goes first because it was opened from the session. Either handle can be null
  // when Open stopped early or the connect failed, and is then skipped.
  ~Pass() {
    if (connection) InternetCloseHandle(connection);
    if (session) InternetCloseHandle(session);
  }
};

// Returns its result through pass because gtest's ASSERT macros need a function returning void. A
// failed connect is not a test failure here: pass.connection stays null and the caller judges
// pass.error.
void Open(Pass& pass, const std::string& host, int port, const char* user, const char* password,
          DWORD timeout_ms = 0) {
  pass.session = InternetOpenA("KordaTest", INTERNET_OPEN_TYPE_PRECONFIG, NULL, NULL, 0);
  ASSERT_NE(pass.session, nullptr);
  // Zero leaves the session's own time-outs. Others are set on the session before the connect,
  // since the connect itself, including the wait for a greeting, is what some tests expect to time
  // out.
  if (timeout_ms) {
    for (DWORD option : {INTERNET_OPTION_CONNECT_TIMEOUT, INTERNET_OPTION_RECEIVE_TIMEOUT,
                         INTERNET_OPTION_SEND_TIMEOUT}) {
      ASSERT_TRUE(InternetSetOptionA(pass.session, option, &timeout_ms, sizeof(timeout_ms)));
    }
  }
  pass.connection = InternetConnectA(pass.session, host.c_str(), (INTERNET_PORT)port, user, password,
                                     INTERNET_SERVICE_FTP, INTERNET_FLAG_PASSIVE, 0);
  // Read straight after the connect, before another call can replace the thread's last error.
  pass.error = pass.connection ? 0 : GetLastError();
}

struct Entry {
  std::string name;
  bool directory;
  uint64_t size;
  bool operator==(const Entry& other) const {
    return name == other.name && directory == other.directory;
  }
};

// The whole listing, in the server's order; *error is the last error of
// the call that ended it (ERROR_NO_MORE_FILES at a normal end).
std::vector<Entry> List(HINTERNET connection, const std::string& mask, DWORD* error,
                        std::vector<WIN32_FIND_DATAA>* raw = nullptr) {
  std::vector<Entry> entries;
  WIN32_FIND_DATAA found;
  HINTERNET find = FtpFindFirstFileA(connection, mask.c_str(), &found, INTERNET_FLAG_NO_CACHE_WRITE, 0);
  // A mask that matches nothing also ends here, because the loop below adds an entry before it
  // asks for the next one. Such a listing therefore returns empty with ERROR_NO_MORE_FILES, while
  // a refused one returns empty with its own error.
  if (find == NULL) {
    *error = GetLastError();
    return entries;
  }
  do {
    // The high half is widened to 64 bits before the shift, as shifting a 32-bit DWORD by 32 is
    // undefined. A file of 70000 bytes has a high half of 0 and a low half of 70000.
    entries.push_back({found.cFileName, (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0,
                       ((uint64_t)found.nFileSizeHigh << 32) | found.nFileSizeLow});
    if (raw) raw->push_back(found);
  } while (InternetFindNextFileA(find, &found));
  *error = GetLastError();
  // Closed only after the last error was stored, as the close may set another one.
  EXPECT_TRUE(InternetCloseHandle(find));
  return entries;
}

// Sorts by byte value, so the expected lists must be written in that order: blanks come first and
// capitals before small letters, as in "B.TXT" before "a.txt". The slash added to folders lets one
// comparison check both name and kind.
std::vector<std::string> Names(std::vector<Entry> entries) {
  std::vector<std::string> names;
  for (const Entry& e : entries) names.push_back(e.name + (e.directory ? "/" : ""));
  std::sort(names.begin(), names.end());
  return names;
}

// Uses lstat, so a symbolic link counts as itself: the answer is about the link's own name,
// whether or not its target is there.
bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// A running download keeps its bytes in a file ending in ".part" beside the target, so this list
// shows both that a transfer has begun and that a finished or failed one has cleaned up.
std::vector<std::string> LeftoverParts(const std::string& folder) {
  std::vector<std::string> parts;
  for (const auto& item : std::filesystem::directory_iterator(folder)) {
    std::string name = item.path().filename();
    // The name must be longer than the suffix. For "a.part", with 6 characters, the comparison
    // starts at position 1; a file called just ".part" is not counted.
    if (name.size() > 5 && name.compare(name.size() - 5, 5, ".part") == 0) parts.push_back(name);
  }
  return parts;
}

// Works only while a test is running, SetUp and TearDown included; outside one,
// current_test_info() is null.
std::string TestName() { return ::testing::UnitTest::GetInstance()->current_test_info()->name(); }

// Bytes that a text-mode or truncating transfer would change.
std::string BinaryContent(size_t size) {
  std::string content;
  // The low byte of i * 7 repeats every 256 bytes, so i >> 8 shifts each block by one: byte 0 is
  // 0, byte 256 is 1792 + 1 = 1793, which gives 1. A lost or repeated block then changes the
  // content instead of going unnoticed.
  for (size_t i = 0; content.size() < size; ++i) content += (char)((i * 7 + (i >> 8)) & 0xff);
  // The three fixed bytes need a size of at least 3; the smallest content asked for here is 300000
  // bytes.
  content[0] = '\r';
  content[1] = '\n';
  content[2] = '\0';
  return content;
}

// The shared fixture server; the test's own folder under its root.
class FixtureFtp : public ::testing::Test {
 protected:
  void SetUp() override {
    ftp_ = korda::test::Ftp();
    ASSERT_FALSE(ftp_.port.empty()) << "the ftp fixture is not running";
    folder_ = TestName();
    server_folder_ = ftp_.root + "/" + folder_;
    // Cleared before the test as well as after it, since files left by a run that never reached
    // TearDown would show up in the listings.
    std::filesystem::remove_all(server_folder_);
    std::filesystem::create_directories(server_folder_);
  }
  void TearDown() override { std::filesystem::remove_all(server_folder_); }

  // A failed login is reported here as a fatal failure, but an ASSERT in a helper returns only
  // from the helper, not from the test that called it.
  void Login(Pass& pass) {
    Open(pass, ftp_.host, std::stoi(ftp_.port), ftp_.user.c_str(), ftp_.password.c_str());
    ASSERT_NE(pass.connection, nullptr) << "error " << pass.error;
  }
  // Writes straight to the server's disk without FTP, so preparing a test neither uses the
  // connection nor changes the last error of an FTP call.
  void Put(const std::string& name, const std::string& content) { WriteFile(server_folder_ + "/" + name, content); }

  korda::test::FtpSettings ftp_;
  std::string folder_;         // the folder as the program names it (relative to the login folder)
  std::string server_folder_;  // the same folder on this machine's file system
};

// Besides letter case, the table fixes that "*.*" also matches a name without a dot ("empty/"),
// that a path ending in a separator lists everything, that folders are matched like files, and
// that both slashes work with or without a leading one.
TEST_F(FixtureFtp, ListingMatchesTheMaskOnTheClientSideWithoutRegardToCase) {
  Put("a.txt", "1");
  Put("B.TXT", "22");
  Put("name with blanks.txt", "333");
  Put("hash#1.txt", "4444");
  Put("per%cent.txt", "55555");
  Put("other.dat", "6");
  std::filesystem::create_directories(server_folder_ + "/sub.txt");
  std::filesystem::create_directories(server_folder_ + "/empty");
  Pass pass;
  Login(pass);

  struct Case {
    std::string mask;
    std::vector<std::string> names;  // sorted; folders end in '/'
  } cases[] = {
      {folder_ + "\\*.txt",
       {"B.TXT", "a.txt", "hash#1.txt", "name with blanks.txt", "per%cent.txt", "sub.txt/"}},
      {folder_ + "\\*.TXT",
       {"B.TXT", "a.txt", "hash#1.txt", "name with blanks.txt", "per%cent.txt", "sub.txt/"}},
      {folder_ + "\\b.txt", {"B.TXT"}},
      {folder_ + "\\name with*", {"name with blanks.txt"}},
      {folder_ + "\\*.*",
       {"B.TXT", "a.txt", "empty/", "hash#1.txt", "name with blanks.txt", "other.dat", "per%cent.txt", "sub.txt/"}},
      {folder_ + "\\",
       {"B.TXT", "a.txt", "empty/", "hash#1.txt", "name with blanks.txt", "other.dat", "per%cent.txt", "sub.txt/"}},
      {folder_ + "/*.dat", {"other.dat"}},
      {"/" + folder_ + "/*.dat", {"other.dat"}},
      {"\\" + folder_ + "\\*.dat", {"other.dat"}},
      {folder_ + "\\*.xml", {}},
      {folder_ + "\\empty\\*.*", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mask);
    DWORD error = 0;
    std::vector<Entry> entries = List(pass.connection, c.mask, &error);
    EXPECT_EQ(Names(entries), c.names);
    // Holds for the cases without matches too: no file fits "*.xml", and the folder "empty" has
    // nothing in it. Neither counts as a refusal by the server.
    EXPECT_EQ(error, (DWORD)ERROR_NO_MORE_FILES);
  }
}

TEST_F(FixtureFtp, ListingGivesSizesAndTimes) {
  // 70000 is more than 16 bits can hold, so a size cut to 65535 or less would be noticed.
  Put("data.bin", std::string(70000, 'x'));
  Pass pass;
  Login(pass);
  DWORD error = 0;
  std::vector<WIN32_FIND_DATAA> raw;
  std::vector<Entry> entries = List(pass.connection, folder_ + "\\*", &error, &raw);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].size, 70000u);
  EXPECT_EQ(raw[0].dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY, 0u);
  // The listing has minutes: the time is that of the file within a minute,
  // whatever year the listing left out.
  SYSTEMTIME written;
  ASSERT_TRUE(FileTimeToSystemTime(&raw[0].ftLastWriteTime, &written));
  struct stat st;
  ASSERT_EQ(stat((server_folder_ + "/data.bin").c_str(), &st), 0);
  struct tm expected;
  // A FILETIME counts in UTC, so the file's own time is broken down in UTC as well; local time
  // would differ by the machine's zone.
  gmtime_r(&st.st_mtime, &expected);
  // struct tm counts years from 1900 and months from 0, while SYSTEMTIME holds the calendar
  // values. Seconds are not compared.
  EXPECT_EQ(written.wYear, expected.tm_year + 1900);
  EXPECT_EQ(written.wMonth, expected.tm_mon + 1);
  EXPECT_EQ(written.wDay, expected.tm_mday);
  EXPECT_EQ(written.wHour, expected.tm_hour);
  EXPECT_EQ(written.wMinute, expected.tm_min);
}

TEST_F(FixtureFtp, DownloadKeepsEveryByteAndReplacesTheOldCopy) {
  std::string content = BinaryContent(300000);
  // The name holds characters that mean something in a URL: unescaped, "#" would end the path and
  // "%41" would turn into "A", so the wrong file would be asked for.
  Put("name with blanks #1 %41.bin", content);
  TempDir local;
  std::string target = local.File("copy.bin");
  WriteFile(target, "an old copy");
  Pass pass;
  Login(pass);
  std::string remote = folder_ + "\\name with blanks #1 %41.bin";
  std::string windows_target = local.path() + "\\copy.bin";

  // TRUE asks the call to fail when the target exists. The old copy must still be whole
  // afterwards, because the next call shows that FALSE replaces it.
  ASSERT_TRUE(FtpGetFileA(pass.connection, remote.c_str(), windows_target.c_str(), TRUE, 0,
                          FTP_TRANSFER_TYPE_UNKNOWN, 0) == FALSE);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILE_EXISTS);
  EXPECT_EQ(ReadFile(target), "an old copy");

  ASSERT_TRUE(FtpGetFileA(pass.connection, remote.c_str(), windows_target.c_str(), FALSE, 0,
                          FTP_TRANSFER_TYPE_UNKNOWN, 0))
      << GetLastError();
  EXPECT_EQ(ReadFile(target), content);
  EXPECT_TRUE(LeftoverParts(local.path()).empty());

  // A second fetch on the same connection, into a new file.
  std::string fresh = local.path() + "\\fresh.bin";
  // TRUE does no harm this time, as fresh.bin does not exist yet.
  ASSERT_TRUE(FtpGetFileA(pass.connection, remote.c_str(), fresh.c_str(), TRUE, 0, FTP_TRANSFER_TYPE_BINARY, 0));
  EXPECT_EQ(ReadFile(local.File("fresh.bin")), content);
}

TEST_F(FixtureFtp, AsciiTransferIsAskedForOnlyWhenWanted) {
  Put("lines.txt", "one\ntwo\n");
  TempDir local;
  Pass pass;
  Login(pass);
  std::string remote = folder_ + "\\lines.txt";
  // An unknown transfer type must behave like binary: the 8 bytes arrive unchanged, while the
  // ASCII transfer below gets 10, a carriage return being added to each of the two lines.
  ASSERT_TRUE(FtpGetFileA(pass.connection, remote.c_str(), local.File("binary.txt").c_str(), FALSE, 0,
                          FTP_TRANSFER_TYPE_UNKNOWN, 0));
  ASSERT_TRUE(FtpGetFileA(pass.connection, remote.c_str(), local.File("ascii.txt").c_str(), FALSE, 0,
                          FTP_TRANSFER_TYPE_ASCII, 0));
  EXPECT_EQ(ReadFile(local.File("binary.txt")), "one\ntwo\n");
  EXPECT_EQ(ReadFile(local.File("ascii.txt")), "one\r\ntwo\r\n");  // the server's text form
}

TEST_F(FixtureFtp, FailedDownloadLeavesNoFile) {
  TempDir local;
  WriteFile(local.File("kept.bin"), "old");
  Pass pass;
  Login(pass);
  // The server's refusal decides the error whether or not a local copy exists, so the same missing
  // file is tried once towards a new name and once over an old file.
  struct Case {
    std::string remote, local;
    DWORD error;
  } cases[] = {
      {folder_ + "\\missing.bin", local.File("new.bin"), ERROR_INTERNET_EXTENDED_ERROR},
      {folder_ + "\\missing.bin", local.File("kept.bin"), ERROR_INTERNET_EXTENDED_ERROR},
      {"no-such-folder\\x.bin", local.File("new.bin"), ERROR_INTERNET_EXTENDED_ERROR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.remote + " -> " + c.local);
    EXPECT_FALSE(FtpGetFileA(pass.connection, c.remote.c_str(), c.local.c_str(), FALSE, 0, 0, 0));
    EXPECT_EQ(GetLastError(), c.error);
  }
  EXPECT_FALSE(Exists(local.File("new.bin")));
  EXPECT_EQ(ReadFile(local.File("kept.bin")), "old");
  EXPECT_TRUE(LeftoverParts(local.path()).empty());
  Put("there.bin", "x");
  // The remote file exists this time, so the missing local folder is the only possible cause and
  // the error is a local path error, not a server reply.
  EXPECT_FALSE(FtpGetFileA(pass.connection, (folder_ + "\\there.bin").c_str(),
                           local.File("no-such-folder/x.bin").c_str(), FALSE, 0, 0, 0));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_PATH_NOT_FOUND);
}

// Follows a pass that works through a folder: each match is fetched and then deleted while the
// enumeration handle is still open, so the handle must go on to the next name although the same
// connection was used in between.
TEST_F(FixtureFtp, PassFetchesAndDeletesWhileTheListingStaysOpen) {
  Put("1.dat", "first");
  Put("2 two.dat", "second");
  Put("skip.txt", "not matched");
  std::filesystem::create_directories(server_folder_ + "/folder.dat");
  TempDir local;
  Pass pass;
  Login(pass);
  WIN32_FIND_DATAA found;
  std::string mask = folder_ + "\\*.dat";
  HINTERNET find = FtpFindFirstFileA(pass.connection, mask.c_str(), &found, INTERNET_FLAG_NO_CACHE_WRITE, 0);
  ASSERT_NE(find, nullptr);
  int handled = 0;
  do {
    // In a do-while loop, continue jumps to the condition, so InternetFindNextFileA still moves
    // on. The folder "folder.dat" matches the mask but must be neither fetched nor counted.
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
    ++handled;
    std::string remote = folder_ + "\\" + found.cFileName;
    std::string copy = local.path() + "\\" + found.cFileName;
    ASSERT_TRUE(FtpGetFileA(pass.connection, remote.c_str(), copy.c_str(), FALSE, 0, 0, 0)) << GetLastError();
    ASSERT_TRUE(FtpDeleteFileA(pass.connection, remote.c_str())) << GetLastError();
  } while (InternetFindNextFileA(find, &found));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_NO_MORE_FILES);
  InternetCloseHandle(find);
  // Two, because the folder is skipped before the count and skip.txt does not match the mask.
  EXPECT_EQ(handled, 2);
  EXPECT_EQ(ReadFile(local.File("1.dat")), "first");
  EXPECT_EQ(ReadFile(local.File("2 two.dat")), "second");
  EXPECT_FALSE(Exists(server_folder_ + "/1.dat"));
  EXPECT_FALSE(Exists(server_folder_ + "/2 two.dat"));
  EXPECT_TRUE(Exists(server_folder_ + "/skip.txt"));
  EXPECT_TRUE(Exists(server_folder_ + "/folder.dat"));

  // Deleting what is not there is the server's refusal.
  EXPECT_FALSE(FtpDeleteFileA(pass.connection, (folder_ + "\\1.dat").c_str()));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INTERNET_EXTENDED_ERROR);
  // Relative paths stay relative to the login folder whatever folder the
  // last call left the connection in.
  Put("again.dat", "x");
  DWORD error = 0;
  // The mask matches nothing; the listing is made only for the folder it may leave the connection
  // in, before the delete by relative path.
  List(pass.connection, folder_ + "\\empty-mask-*", &error);
  ASSERT_TRUE(FtpDeleteFileA(pass.connection, (folder_ + "/again.dat").c_str())) << GetLastError();
  EXPECT_FALSE(Exists(server_folder_ + "/again.dat"));
}

// A name's own leading blanks are part of it: listed, fetched and deleted
// as the server has it, beside a link and a name with blanks inside.
TEST_F(FixtureFtp, NamesWithLeadingBlanksAreListedFetchedAndDeletedAsTheyAre) {
  Put(" lead.txt", "one");
  Put("   three.txt", "three");
  Put("in side.txt", "inside");
  Put("target.dat", "behind the link");
  std::filesystem::create_symlink(server_folder_ + "/target.dat", server_folder_ + "/ link.txt");
  Pass pass;
  Login(pass);
  DWORD error = 0;
  std::vector<Entry> entries = List(pass.connection, folder_ + "\\*.txt", &error);
  // target.dat does not fit the mask, so only the link to it is listed. The order is by bytes:
  // three blanks, then " lead" before " link", then the name without a leading blank.
  EXPECT_EQ(Names(entries), (std::vector<std::string>{"   three.txt", " lead.txt", " link.txt", "in side.txt"}));
  TempDir local;
  // Fetching the link gives its target's content, but deleting it must remove the link alone,
  // which the check after the loop proves by finding target.dat still there.
  for (const auto& [name, content] : std::vector<std::pair<std::string, std::string>>{
           {" lead.txt", "one"}, {"   three.txt", "three"}, {" link.txt", "behind the link"}}) {
    SCOPED_TRACE("'" + name + "'");
    std::string remote = folder_ + "\\" + name;
    ASSERT_TRUE(FtpGetFileA(pass.connection, remote.c_str(), (local.path() + "\\" + name).c_str(), FALSE, 0, 0, 0))
        << GetLastError();
    EXPECT_EQ(ReadFile(local.File(name)), content);
    ASSERT_TRUE(FtpDeleteFileA(pass.connection, remote.c_str())) << GetLastError();
    EXPECT_FALSE(Exists(server_folder_ + "/" + name));
  }
  EXPECT_TRUE(Exists(server_folder_ + "/target.dat"));
}

TEST_F(FixtureFtp, LineBreaksInPathsAreRefusedBeforeAnythingIsSent) {
  Put("victim.dat", "x");
  TempDir local;
  Pass pass;
  Login(pass);
  // An FTP command ends at its line break, so if this path were sent as it is, the rest would read
  // as a DELE command of its own. victim.dat still being there at the end shows that no such
  // command ran.
  std::string injected_cr = folder_ + "\\x\rDELE " + folder_ + "/victim.dat";
  std::string injected_lf = folder_ + "\\x\nDELE " + folder_ + "/victim.dat";
  // CR and LF are tried separately, each through all three calls that take a remote path, so a
  // check for only one character or in only one call is not enough to pass.
  for (const std::string& path : {injected_cr, injected_lf}) {
    WIN32_FIND_DATAA found;
    EXPECT_EQ(FtpFindFirstFileA(pass.connection, path.c_str(), &found, 0, 0), nullptr);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(FtpGetFileA(pass.connection, path.c_str(), local.File("out").c_str(), FALSE, 0, 0, 0));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(FtpDeleteFileA(pass.connection, path.c_str()));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
  }
  EXPECT_TRUE(Exists(server_folder_ + "/victim.dat"));
  EXPECT_FALSE(Exists(local.File("out")));

  Pass login;
  // The login text is held to the same rule as the paths: the password with a line break fails the
  // connect with a parameter error, not as a refused login.
  Open(login, ftp_.host, std::stoi(ftp_.port), ftp_.user.c_str(), "x\r\nDELE victim.dat");
  EXPECT_EQ(login.connection, nullptr);
  EXPECT_EQ(login.error, (DWORD)ERROR_INVALID_PARAMETER);
}

// A socket listening on a free port of 127.0.0.1; *port gets the port.
int LoopbackListener(int backlog, int* port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  // The port is still 0 at the bind, so the system picks a free one, and getsockname writes it
  // into the same address, from which it is read below.
  if (bind(fd, (sockaddr*)&a, sizeof a) != 0 || listen(fd, backlog) != 0 || getsockname(fd, (sockaddr*)&a, &len))
    ADD_FAILURE() << "listener";
  *port = ntohs(a.sin_port);
  return fd;
}

// A listening socket that completes connections and never says a word.
class SilentListener {
 public:
  // Never calls accept: the system completes connections to a listening socket by itself, up to
  // the backlog. The client therefore connects normally and then waits for a greeting, so it is
  // the time-out that ends the call.
  SilentListener() { fd_ = LoopbackListener(16, &port_); }
  ~SilentListener() { close(fd_); }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

TEST(WinInetFtpConnect, FailuresEndInTheirOwnCodes) {
  korda::test::FtpSettings ftp = korda::test::Ftp();
  ASSERT_FALSE(ftp.port.empty()) << "the ftp fixture is not running";
  korda::test::RefusingPort closed;
  SilentListener silent;
  // A time-out of 0 keeps the session's default; only the silent server gets a short one, so that
  // case ends after about 1.5 s. The host with a slash must fail as a name and not be taken for an
  // address followed by a path.
  struct Case {
    const char* what;
    std::string host;
    int port;
    std::string password;
    DWORD timeout_ms;
    DWORD error;
  } cases[] = {
      {"wrong password", ftp.host, std::stoi(ftp.port), "wrong", 0, ERROR_INTERNET_LOGIN_FAILURE},
      {"closed port", "127.0.0.1", closed.port(), ftp.password, 0, ERROR_INTERNET_CANNOT_CONNECT},
      {"no greeting", "127.0.0.1", silent.port(), ftp.password, 1500, ERROR_INTERNET_TIMEOUT},
      {"not a host name", "127.0.0.1/x", std::stoi(ftp.port), ftp.password, 0, ERROR_INTERNET_NAME_NOT_RESOLVED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Pass pass;
    Open(pass, c.host, c.port, ftp.user.c_str(), c.password.c_str(), c.timeout_ms);
    EXPECT_EQ(pass.connection, nullptr);
    EXPECT_EQ(pass.error, c.error);
  }
}

// This thread's InternetGetLastResponseInfoA: the code and the text, or
// "(call failed)".
std::pair<DWORD, std::string> LastResponse() {
  DWORD code = 0, length = 0;
  // The first call only asks for the size, so with no buffer it has to fail with
  // ERROR_INSUFFICIENT_BUFFER. This holds for an empty response too, whose terminator still needs
  // one character.
  if (InternetGetLastResponseInfoA(&code, nullptr, &length) || GetLastError() != ERROR_INSUFFICIENT_BUFFER)
    return {0, "(call failed)"};
  std::string text(length, '\0');
  DWORD given = length;
  // The size asked for includes the terminator, the size given back does not: a reply of 28
  // characters needs 29 and returns 28. Any other relation counts as a failed call.
  if (!InternetGetLastResponseInfoA(&code, &text[0], &given) || given + 1 != length) return {0, "(call failed)"};
  text.resize(given);
  return {code, text};
}

// An FTP server that greets and refuses the login with a reply of three
// lines; one connection, on a thread of its own.
class ScriptedRefusal {
 public:
  ScriptedRefusal() {
    fd_ = LoopbackListener(4, &port_);
    thread_ = std::thread([this] {
      int peer = accept(fd_, nullptr, nullptr);
      if (peer < 0) return;
      // The negation and the cast to void drop the result of write without a warning about
      // ignoring it; a client that has already gone is of no interest here.
      auto say = [peer](const std::string& text) { (void)!write(peer, text.data(), text.size()); };
      say("220 ready\r\n");
      char c;
      // Waits for the end of the client's first command line, so that the refusal answers a
      // command and does not arrive together with the greeting.
      while (read(peer, &c, 1) == 1 && c != '\n') {
      }
      // "530-" opens a reply of several lines and "530 " closes it. The middle line carries no
      // code, so a reader that expects one on each line would lose it.
      say("530-No login here.\r\n Ask the operator\r\n530 Goodbye.\r\n");
      // Reads on until the client closes. Closing a socket with unread input can reset the
      // connection, and the client might then lose the refusal.
      while (read(peer, &c, 1) == 1) {
      }
      close(peer);
    });
  }
  ~ScriptedRefusal() {
    // Wakes the thread if it is still waiting in accept. The descriptor is closed only after the
    // join, so the thread cannot use a number that has been given away again.
    shutdown(fd_, SHUT_RDWR);
    thread_.join();
    close(fd_);
  }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
};

// The reply a failed call got stays this thread's response text until the
// next FTP exchange; a connect that got no reply leaves an empty one.
TEST(WinInetFtpConnect, LastResponseInfoIsTheServersLastReply) {
  korda::test::FtpSettings ftp = korda::test::Ftp();
  ASSERT_FALSE(ftp.port.empty()) << "the ftp fixture is not running";
  {
    Pass refused;
    Open(refused, ftp.host, std::stoi(ftp.port), ftp.user.c_str(), "wrong");
    EXPECT_EQ(refused.error, (DWORD)ERROR_INTERNET_LOGIN_FAILURE);
    EXPECT_EQ(LastResponse(), std::make_pair((DWORD)ERROR_INTERNET_LOGIN_FAILURE,
                                             std::string("530 Authentication failed.\r\n")));
  }
  {
    // Declared before the Pass and so destroyed after it: the client's handles are closed by the
    // time the destructor waits for the thread, which reads until the client is gone.
    ScriptedRefusal server;
    Pass refused;
    Open(refused, "127.0.0.1", server.port(), "someone", "secret");
    EXPECT_EQ(refused.connection, nullptr);
    EXPECT_EQ(LastResponse().second, "530-No login here.\r\n Ask the operator\r\n530 Goodbye.\r\n");
  }
  {
    korda::test::RefusingPort closed;
    Pass pass;
    Open(pass, "127.0.0.1", closed.port(), ftp.user.c_str(), ftp.password.c_str());
    // The text is empty although the failed logins before it left replies, so a connect without a
    // reply clears the older text and does not keep it.
    EXPECT_EQ(LastResponse(), std::make_pair((DWORD)ERROR_INTERNET_CANNOT_CONNECT, std::string()));
  }
  Pass pass;
  Open(pass, ftp.host, std::stoi(ftp.port), ftp.user.c_str(), ftp.password.c_str());
  ASSERT_NE(pass.connection, nullptr) << pass.error;
  DWORD error = 0;
  EXPECT_TRUE(List(pass.connection, "no_such_folder_here/*", &error).empty());
  EXPECT_EQ(error, (DWORD)ERROR_INTERNET_EXTENDED_ERROR);
  EXPECT_EQ(LastResponse(), std::make_pair((DWORD)ERROR_INTERNET_EXTENDED_ERROR,
                                           std::string("550 No such file or directory.\r\n")));
  // A short buffer gets nothing and the size the text needs.
  char small[8] = "x";
  DWORD length = sizeof small;
  EXPECT_FALSE(InternetGetLastResponseInfoA(nullptr, small, &length));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INSUFFICIENT_BUFFER);
  // The reply has 32 characters with its line break, and the terminator makes 33.
  EXPECT_EQ(length, 33u);
  EXPECT_FALSE(InternetGetLastResponseInfoA(nullptr, small, nullptr));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
  // A listing that works: its code and the server's closing reply.
  List(pass.connection, "*", &error);
  EXPECT_EQ(error, (DWORD)ERROR_NO_MORE_FILES);
  std::pair<DWORD, std::string> after = LastResponse();
  EXPECT_EQ(after.first, (DWORD)ERROR_SUCCESS);
  // Only the code is compared, as the words after it are the server's own.
  EXPECT_EQ(after.second.substr(0, 4), "226 ") << after.second;
}

// When the server has closed the control connection, the next call, or
// the rest of a listing (its wildcard matching), connects and logs in
// again: a refusal there (greeting, USER or PASS) fails the call as a
// refused login with the refusal as its response; what the call's own
// commands get after a login that went through keeps its own code.
TEST(WinInetFtpConnect, ACallThatLogsInAgainAndIsRefusedFailsAsARefusedLogin) {
  using Reply = korda::test::ScriptedFtp::Reply;
  const struct Case {
    const char* what;
    bool fetch;           // closed with a fetch's 226, the next fetch tried; else with the listing's 226
    std::string command;  // refused in the second login ("" the greeting)
    std::string refusal;
    DWORD error;
  } cases[] = {
      {"greeting 554", false, "", "554 No service for you\r\n", ERROR_INTERNET_LOGIN_FAILURE},
      {"500 to USER", false, "USER", "500 USER secret not understood\r\n", ERROR_INTERNET_LOGIN_FAILURE},
      {"501 to PASS", false, "PASS", "501 Bad PASS secret\r\n", ERROR_INTERNET_LOGIN_FAILURE},
      {"530 to PASS", false, "PASS", "530 Not logged in\r\n", ERROR_INTERNET_LOGIN_FAILURE},
      {"fetch, greeting 554", true, "", "554 No service for you\r\n", ERROR_INTERNET_LOGIN_FAILURE},
      {"fetch, 501 to PASS", true, "PASS", "501 Bad PASS secret\r\n", ERROR_INTERNET_LOGIN_FAILURE},
      {"fetch, logged in, file refused", true, "RETR", "550 Not now\r\n", ERROR_INTERNET_EXTENDED_ERROR},
  };
  // In the listing cases the one call to List spans both logins: the first connection closes after
  // LIST, and matching the wildcard needs the second. In the fetch cases a listing and a first
  // fetch succeed, and the second fetch has to log in again.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The first connection is closed with the 226 of its listing or fetch,
    // the close in the reply's segment, so libcurl finds it closed at its
    // next step, every run.
    korda::test::ScriptedFtp server(
        [&](int session, const std::string& command, const std::string&) {
          // An empty text keeps the server's normal reply, and the flag closes the connection
          // after it. In the second session only the chosen command is refused; the greeting
          // counts as the command "".
          if (session == 0) return Reply{"", command == (c.fetch ? "RETR" : "LIST")};
          return command == c.command ? Reply{c.refusal, false} : Reply{};
        },
        {{"a.dat", "data"}});
    Pass pass;
    Open(pass, "127.0.0.1", server.port(), "someone", "secret");
    ASSERT_NE(pass.connection, nullptr) << pass.error;
    DWORD error = 0;
    if (c.fetch) {
      ASSERT_EQ(Names(List(pass.connection, "*", &error)), std::vector<std::string>{"a.dat"});
      TempDir local;
      ASSERT_TRUE(FtpGetFileA(pass.connection, "a.dat", local.File("first").c_str(), FALSE, 0,
                              FTP_TRANSFER_TYPE_BINARY, 0));
      EXPECT_FALSE(FtpGetFileA(pass.connection, "a.dat", local.File("second").c_str(), FALSE, 0,
                               FTP_TRANSFER_TYPE_BINARY, 0));
      error = GetLastError();
      // The refused fetch must not leave a target file, even where the login was accepted and only
      // RETR failed.
      EXPECT_FALSE(Exists(local.File("second")));
    } else {
      EXPECT_TRUE(List(pass.connection, "*", &error).empty());
    }
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(LastResponse(), std::make_pair(c.error, c.refusal));
    // Without this count, a refusal given on the first connection could pass for the case meant
    // here.
    EXPECT_EQ(server.sessions(), 2);  // it did log in again
  }
}

// pyftpdlib of the test's own, anonymous, with throttled transfers.
class OwnFtpServer {
 public:
  explicit OwnFtpServer(int rate) {
    std::vector<std::string> args = {KORDA_WININET_FTP_SERVER, "--root", root_.path()};
    if (rate) args.insert(args.end(), {"--rate", std::to_string(rate)});
    process_.reset(new BackgroundProcess("/usr/bin/python3", args, logs_.path(), logs_.File("log")));
    // Polls the log until the server has announced its port, and gives up early when the process
    // has ended, so a server that fails to start does not cost the whole limit.
    WaitFor(
        [&] {
          std::string text;
          std::ifstream in(logs_.File("log"));
          text.assign(std::istreambuf_iterator<char>(in), {});
          size_t at = text.find("READY port=");
          // The line break must be there before the number is read, as the log may be caught half
          // written: "21" could be the start of "2121". The 11 is the length of "READY port=".
          if (at != std::string::npos && text.find('\n', at) != std::string::npos) port_ = atoi(text.c_str() + at + 11);
          return port_ > 0 || !process_->Running();
        },
        kLimit);
    // EXPECT and not ASSERT, because a constructor cannot return the way ASSERT needs.
    EXPECT_GT(port_, 0) << "wininet_ftp_server.py did not start";
  }
  const std::string& root() const { return root_.path(); }
  int port() const { return port_; }
  BackgroundProcess& process() { return *process_; }

 private:
  // The folders are declared before the process, so they are destroyed after it and outlive the
  // object that works in them.
  TempDir root_, logs_;
  std::unique_ptr<BackgroundProcess> process_;
  int port_ = 0;
};

TEST(WinInetFtpOwnServer, AnonymousLoginAndPathsFromTheServerRoot) {
  OwnFtpServer server(0);
  WriteFile(server.root() + "/r1.dat", "root one");
  WriteFile(server.root() + "/r2.dat", "root two");
  std::filesystem::create_directories(server.root() + "/inner");
  WriteFile(server.root() + "/inner/i.dat", "inner");
  TempDir local;
  Pass pass;
  // Null for both user and password asks for an anonymous login.
  Open(pass, "127.0.0.1", server.port(), NULL, NULL);
  ASSERT_NE(pass.connection, nullptr) << pass.error;
  // An empty folder setting gives "\" + mask and "\" + name.
  DWORD error = 0;
  EXPECT_EQ(Names(List(pass.connection, "\\*.dat", &error)), (std::vector<std::string>{"r1.dat", "r2.dat"}));
  EXPECT_EQ(Names(List(pass.connection, "\\inner\\*.dat", &error)), (std::vector<std::string>{"i.dat"}));
  ASSERT_TRUE(FtpGetFileA(pass.connection, "\\r1.dat", local.File("r1.dat").c_str(), FALSE, 0, 0, 0));
  EXPECT_EQ(ReadFile(local.File("r1.dat")), "root one");
  ASSERT_TRUE(FtpDeleteFileA(pass.connection, "\\r1.dat"));
  EXPECT_FALSE(Exists(server.root() + "/r1.dat"));
  // Without the leading separator the path is relative to the login folder, and it must still be
  // found after the calls above that started from the root.
  ASSERT_TRUE(FtpDeleteFileA(pass.connection, "inner\\i.dat"));
  EXPECT_FALSE(Exists(server.root() + "/inner/i.dat"));
}

// A download that runs for a while: a thread fetches, the test watches.
struct Download {
  Download(int port, const std::string& remote, const std::string& target) {
    Open(pass, "127.0.0.1", port, NULL, NULL, 5000);
    EXPECT_NE(pass.connection, nullptr) << pass.error;
    // The thread starts before remote and target are set, but it touches neither until go is true.
    // Start, called after the constructor, sets that atomic flag, which also makes the strings
    // visible to the thread.
    thread = CreateThread(NULL, 0, Run, this, 0, NULL);
    this->remote = remote;
    this->target = target;
  }
  ~Download() { CloseHandle(thread); }
  static DWORD WINAPI Run(LPVOID self) {
    auto* d = static_cast<Download*>(self);
    while (!d->go) Sleep(1);
    d->ok = FtpGetFileA(d->pass.connection, d->remote.c_str(), d->target.c_str(), FALSE, 0, 0, 0);
    // Taken on the fetching thread, since each thread has its own last error; it means something
    // only when ok is FALSE. done is set last, after both results.
    d->error = GetLastError();
    d->done = true;
    return 0;
  }
  void Start() { go = true; }
  // Waits up to two minutes for the thread to end. ok and error are plain fields written by the
  // thread, so read them only after this has returned true.
  bool Finish() { return WaitForSingleObject(thread, 120000) == WAIT_OBJECT_0; }

  Pass pass;
  HANDLE thread = NULL;
  std::string remote, target;
  std::atomic<bool> go{false}, done{false};
  BOOL ok = FALSE;
  DWORD error = 0;
};

uint64_t PartBytes(const std::string& folder) {
  uint64_t bytes = 0;
  for (const std::string& name : LeftoverParts(folder)) {
    struct stat st;
    // A part file may be renamed or removed between the listing and this stat; it then counts as
    // nothing.
    if (stat((folder + "/" + name).c_str(), &st) == 0) bytes += (uint64_t)st.st_size;
  }
  return bytes;
}

TEST(WinInetFtpOwnServer, ServerKilledMidTransferLeavesTheOldCopyAndNoPart) {
  // The file is 128 times the rate given to the server, so the transfer is still under way when
  // the first bytes have been seen and the server is killed.
  OwnFtpServer server(64 * 1024);
  WriteFile(server.root() + "/big.bin", BinaryContent(8 * 1024 * 1024));
  TempDir local;
  WriteFile(local.File("big.bin"), "the old copy");
  Download download(server.port(), "big.bin", local.path() + "\\big.bin");
  download.Start();
  // Also stops when the download has ended, so one that fails at once is reported by the next
  // check instead of using up the limit.
  ASSERT_TRUE(WaitFor([&] { return PartBytes(local.path()) > 0 || download.done; }, kLimit));
  ASSERT_FALSE(download.done) << "the transfer ended before the server was killed";
  server.process().Stop(SIGKILL, kLimit);
  ASSERT_TRUE(download.Finish());
  EXPECT_FALSE(download.ok);
  // Which code comes depends on how the loss reaches the client: as a dropped transfer, a reset
  // connection or silence until the 5 s time-out. The old copy and the missing part file must hold
  // for all three.
  EXPECT_TRUE(download.error == ERROR_FTP_DROPPED || download.error == ERROR_INTERNET_CONNECTION_RESET ||
              download.error == ERROR_INTERNET_TIMEOUT)
      << download.error;
  EXPECT_EQ(ReadFile(local.File("big.bin")), "the old copy");
  EXPECT_TRUE(LeftoverParts(local.path()).empty());
}

TEST(WinInetFtpOwnServer, SuspendedThreadParksInsideATransferAndFinishesAfterResume) {
  OwnFtpServer server(256 * 1024);
  std::string content = BinaryContent(1024 * 1024);
  WriteFile(server.root() + "/slow.bin", content);
  TempDir local;
  Download download(server.port(), "slow.bin", local.path() + "\\slow.bin");
  download.Start();
  ASSERT_TRUE(WaitFor([&] { return PartBytes(local.path()) > 0 || download.done; }, kLimit));
  ASSERT_FALSE(download.done);
  // Both calls return the suspend count from before they changed it: 0 for a running thread here,
  // and 1 at the resume below.
  ASSERT_EQ(SuspendThread(download.thread), 0u);
  // The suspension need not have taken effect when SuspendThread returns, so the test waits until
  // the thread is reported as parked before it resumes it.
  EXPECT_TRUE(WaitFor([&] { return korda_IsThreadParked(download.thread) != 0; }, kLimit));
  ASSERT_EQ(ResumeThread(download.thread), 1u);
  ASSERT_TRUE(download.Finish());
  EXPECT_TRUE(download.ok) << download.error;
  EXPECT_EQ(ReadFile(local.File("slow.bin")), content);
}

}  // namespace
