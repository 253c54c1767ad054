// One FTP pass against the ftp fixture (pyftpdlib on 127.0.0.1), with the
// file processing replaced by a recorder: what is fetched, what leaves the
// server, what stays.
#include "services/KDRadiation/ftp_receiver.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <functional>
#include <thread>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "frame/service_hooks.h"
#include "services/KDRadiation/settings.h"
#include "tests/support/scripted_ftp.h"
#include "tests/support/testsupport.h"

namespace {

using namespace std::chrono_literals;

struct Processed {
  std::string path, content;
};
std::vector<Processed> processed;
int processing_result = 0;

int Record(const char* path, const char*) {
  processed.push_back({path, korda::test::ReadFile(korda::NativePath(path))});
  return processing_result;
}

bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

template <size_t N>
void Copy(char (&field)[N], const std::string& value) {
  std::snprintf(field, N, "%s", value.c_str());
}

class FtpPassTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { InitializeCriticalSection(&TraceLock); }
  void SetUp() override {
    ftp_ = korda::test::Ftp();
    ASSERT_FALSE(ftp_.port.empty()) << "ftp fixture not running";
    static int n = 0;
    folder_ = "kdr" + std::to_string(getpid()) + "_" + std::to_string(n++);
    server_dir_ = ftp_.root + "/" + folder_;
    ASSERT_EQ(mkdir(server_dir_.c_str(), 0755), 0);
    old_cwd_ = getcwd(nullptr, 0);
    ASSERT_EQ(chdir(work_.path().c_str()), 0);
    Copy(Settings.FtpIp, ftp_.host);
    Settings.FtpPort = static_cast<uint16_t>(std::stoi(ftp_.port));
    Copy(Settings.FtpUser, ftp_.user);
    Copy(Settings.FtpPassword, ftp_.password);
    Copy(Settings.FtpDir, folder_);
    Copy(Settings.FtpFiles, "*.txt");
    Copy(Settings.SaveDir, "archive");
    Settings.Debug = 1;
    processed.clear();
    processing_result = 0;
    SetFileProcessor(Record);
    // Two passes in a row that list a file alike let it be fetched; the
    // settle time itself has tests of its own.
    SetFtpSettleTime(0);
    // Every change of state is said; the quiet time has tests of its own.
    SetFtpQuietTime(0);
  }
  void TearDown() override {
    SetFtpSettleTime(kFtpSettleMilliseconds);
    SetFtpQuietTime(kFtpQuietMilliseconds);
    SetFileProcessor(nullptr);
    ASSERT_EQ(chdir(old_cwd_), 0);
    std::free(old_cwd_);
    std::string command = "rm -rf '" + server_dir_ + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
  }
  int Pass() {
    return ScanFtpDirectory(Settings.FtpIp, (std::string(Settings.FtpDir) + "\\" + Settings.FtpFiles).c_str(),
                            Settings.SaveDir, Settings.FtpUser, Settings.FtpPassword);
  }
  void Put(const std::string& name, const std::string& content) {
    korda::test::WriteFile(server_dir_ + "/" + name, content);
  }

  korda::test::FtpSettings ftp_;
  std::string folder_, server_dir_;
  korda::test::TempDir work_;
  char* old_cwd_ = nullptr;
};

TEST_F(FtpPassTest, FetchesMatchingFilesAndDeletesThemOnceProcessed) {
  Put("a.txt", "first\r\n");
  Put("with blank.txt", "second\r\n");
  Put("other.dat", "not matched");
  ASSERT_EQ(mkdir((server_dir_ + "/sub.txt").c_str(), 0755), 0);
  Put("sub.txt/inner.txt", "inside");
  EXPECT_EQ(Pass(), 0);  // listed for the first time: they may still be growing
  EXPECT_TRUE(processed.empty());
  EXPECT_EQ(Pass(), 2);
  ASSERT_EQ(processed.size(), 2u);
  std::vector<std::string> paths = {processed[0].path, processed[1].path};
  std::sort(paths.begin(), paths.end());
  EXPECT_EQ(paths[0], "IMPORTER\\a.txt");
  EXPECT_EQ(paths[1], "IMPORTER\\with blank.txt");
  for (const Processed& p : processed) EXPECT_TRUE(p.content == "first\r\n" || p.content == "second\r\n");
  EXPECT_FALSE(Exists(server_dir_ + "/a.txt"));
  EXPECT_FALSE(Exists(server_dir_ + "/with blank.txt"));
  EXPECT_FALSE(Exists(work_.File("IMPORTER/a.txt")));
  EXPECT_TRUE(Exists(server_dir_ + "/other.dat"));
  EXPECT_TRUE(Exists(server_dir_ + "/sub.txt/inner.txt"));
  EXPECT_TRUE(Exists(work_.File("archive")));  // made at every pass
}

TEST_F(FtpPassTest, FileThatFailsStaysOnBothSidesAndComesAgain) {
  Put("a.txt", "measurements\r\n");
  processing_result = -1;
  EXPECT_EQ(Pass(), 0);
  EXPECT_EQ(Pass(), 1);
  EXPECT_TRUE(Exists(server_dir_ + "/a.txt"));
  EXPECT_TRUE(Exists(work_.File("IMPORTER/a.txt")));
  processing_result = 0;
  EXPECT_EQ(Pass(), 1);
  EXPECT_EQ(processed.size(), 2u);
  EXPECT_FALSE(Exists(server_dir_ + "/a.txt"));
  EXPECT_FALSE(Exists(work_.File("IMPORTER/a.txt")));
}

TEST_F(FtpPassTest, NamesThatAreNoPlainFileNameAreLeftOnTheServer) {
  for (const char* name : {"..\\evil.txt", "a\\b.txt", "c:x.txt"}) Put(name, "hostile");
  Put("good.txt", "fine");
  Pass();
  Pass();
  ASSERT_EQ(processed.size(), 1u);
  EXPECT_EQ(processed[0].path, "IMPORTER\\good.txt");
  for (const char* name : {"..\\evil.txt", "a\\b.txt", "c:x.txt"}) {
    EXPECT_TRUE(Exists(server_dir_ + "/" + name)) << name;
  }
  EXPECT_FALSE(Exists(work_.File("evil.txt")));
  EXPECT_FALSE(Exists(work_.File("b.txt")));
  EXPECT_FALSE(Exists(work_.File("IMPORTER/b.txt")));
  EXPECT_FALSE(Exists(work_.File("x.txt")));
  for (const char* name : {"a.txt", "b.txt", "x.txt"}) {
    EXPECT_FALSE(Exists(work_.path() + "/../" + name)) << name;
  }
}

TEST_F(FtpPassTest, PlainNameRules) {
  const struct {
    const char* name;
    bool plain;
  } cases[] = {{"a.txt", true}, {"with blank.txt", true}, {"", false},       {".", false},
               {"..", false},   {"a/b", false},           {"a\\b", false},  {"c:x", false},
               {"a\tb", false}, {"\x7f", false},          {"\xe0\xe1.txt", true}};
  for (const auto& c : cases) EXPECT_EQ(IsPlainFileName(c.name), c.plain) << c.name;
  EXPECT_TRUE(IsPlainFileName(std::string(255, 'a').c_str()));
  EXPECT_FALSE(IsPlainFileName(std::string(256, 'a').c_str()));
  EXPECT_FALSE(IsPlainFileName(nullptr));
}

TEST_F(FtpPassTest, PassesThatFindNothingOrFailTakeNothing) {
  // An empty folder, a mask that matches nothing, a refused login, a port
  // that refuses: 0, nothing fetched, nothing deleted.
  EXPECT_EQ(Pass(), 0);
  Put("a.dat", "x");
  EXPECT_EQ(Pass(), 0);
  Put("a.txt", "x");
  Copy(Settings.FtpPassword, "wrong");
  EXPECT_EQ(Pass(), 0);
  Copy(Settings.FtpPassword, ftp_.password);
  {
    korda::test::RefusingPort refusing;
    Settings.FtpPort = static_cast<uint16_t>(refusing.port());
    EXPECT_EQ(Pass(), 0);
  }
  EXPECT_TRUE(processed.empty());
  EXPECT_TRUE(Exists(server_dir_ + "/a.txt"));
  EXPECT_EQ(ScanFtpDirectory(Settings.FtpIp, "x", nullptr, "", ""), -1);
  EXPECT_EQ(ScanFtpDirectory(Settings.FtpIp, "x", "", nullptr, ""), -2);
  EXPECT_EQ(ScanFtpDirectory(Settings.FtpIp, "x", "", "", nullptr), -3);
}

// The console lines of a failing server, at debug level 0 too: one line
// for each new way of failing (the server, the step, the WinINet code and
// the server's reply), nothing while it fails the same way, one line when
// a pass lists the folder again. The password never shows.
TEST_F(FtpPassTest, FailingPassesSayOnceWhatFailedAndOnceWhenTheServerWorksAgain) {
  Settings.Debug = 0;
  const uint16_t port = Settings.FtpPort;
  const std::string server = "FTP server " + ftp_.host + ":" + ftp_.port;
  korda::test::RefusingPort refusing;
  const std::string closed = "FTP server 127.0.0.1:" + std::to_string(refusing.port());
  const std::string wrong = "not-" + ftp_.password;
  struct Step {
    const char* what;
    uint16_t port;
    std::string password, folder;
    std::string lines;  // the FTP lines of its two passes
  } steps[] = {
      {"closed port", static_cast<uint16_t>(refusing.port()), ftp_.password, folder_,
       closed + ": connect failed [12029 cannot connect]\n"},
      {"closed port again", static_cast<uint16_t>(refusing.port()), ftp_.password, folder_, ""},
      {"refused login", port, wrong, folder_,
       server + ": login as '" + ftp_.user + "' refused [12015 login failure]: 530 (reply withheld: a login reply is "
                "never shown)\n"},
      {"no such FTPDIR", port, ftp_.password, folder_ + "_gone",
       server + ": listing of FTPDIR '" + folder_ + "_gone' failed [12003 refused by the server]: 550 No such file or "
                "directory.\n"},
      {"works again", port, ftp_.password, folder_, server + " works again: FTPDIR '" + folder_ + "' listed\n"},
      {"still works", port, ftp_.password, folder_, ""},
      {"closed port after it worked", static_cast<uint16_t>(refusing.port()), ftp_.password, folder_,
       closed + ": connect failed [12029 cannot connect]\n"},
  };
  Pass();  // whatever an earlier test left
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    Settings.FtpPort = step.port;
    Copy(Settings.FtpPassword, step.password);
    Copy(Settings.FtpDir, step.folder);
    testing::internal::CaptureStdout();
    Pass();
    Pass();
    const std::string out = testing::internal::GetCapturedStdout();
    std::string lines;
    for (size_t at = out.find("FTP server"); at != std::string::npos; at = out.find("FTP server", at + 1))
      lines += out.substr(at, out.find('\n', at) + 1 - at);
    EXPECT_EQ(lines, step.lines) << out;
    EXPECT_EQ(out.find(ftp_.password), std::string::npos) << out;
  }
}

// The "FTP server" lines of a console output, in order.
std::string FtpLines(const std::string& out) {
  std::string lines;
  for (size_t at = out.find("FTP server"); at != std::string::npos; at = out.find("FTP server", at + 1))
    lines += out.substr(at, out.find('\n', at) + 1 - at);
  return lines;
}

// With the program's quiet time: passes that alternate between two ways of
// failing, or between failing and working, say each state once, not once
// a pass; a failure said a short while ago that comes back is said at its
// second pass in a row, or at its first once the quiet time is over.
TEST_F(FtpPassTest, AlternatingFailuresAreSaidOnceInTheQuietTime) {
  Settings.Debug = 0;
  SetFtpQuietTime(kFtpQuietMilliseconds);
  korda::test::RefusingPort refusing;
  const uint16_t port = Settings.FtpPort;
  const std::string server = "FTP server " + ftp_.host + ":" + ftp_.port;
  const std::string closed = "FTP server 127.0.0.1:" + std::to_string(refusing.port()) + ": connect failed";
  Pass();  // whatever an earlier test left
  testing::internal::CaptureStdout();
  for (int i = 0; i < 6; ++i) {
    Settings.FtpPort = static_cast<uint16_t>(refusing.port());
    Pass();
    Settings.FtpPort = port;
    Pass();
  }
  for (int i = 0; i < 3; ++i) {  // a refused login takes the server 3 s
    Copy(Settings.FtpPassword, "not-" + ftp_.password);
    Pass();
    Copy(Settings.FtpPassword, ftp_.password);
    Copy(Settings.FtpDir, folder_ + "_gone");
    Pass();
    Copy(Settings.FtpDir, folder_);
  }
  std::string lines = FtpLines(testing::internal::GetCapturedStdout());
  EXPECT_EQ(korda::test::Count(lines, closed), 1u) << lines;
  EXPECT_EQ(korda::test::Count(lines, server + " works again"), 1u) << lines;
  EXPECT_EQ(korda::test::Count(lines, "refused [12015 login failure]"), 1u) << lines;
  EXPECT_EQ(korda::test::Count(lines, "listing of FTPDIR"), 1u) << lines;
  EXPECT_EQ(korda::test::Count(lines, "\n"), 4u) << lines;

  // The console shows a failure: a pass that works says so at once.
  testing::internal::CaptureStdout();
  Pass();
  lines = FtpLines(testing::internal::GetCapturedStdout());
  EXPECT_EQ(lines, server + " works again: FTPDIR '" + folder_ + "' listed\n");

  // A failure that comes back and stays is said at its second pass.
  Settings.FtpPort = static_cast<uint16_t>(refusing.port());
  testing::internal::CaptureStdout();
  Pass();
  lines = FtpLines(testing::internal::GetCapturedStdout());
  EXPECT_EQ(lines, "");
  testing::internal::CaptureStdout();
  Pass();
  lines = FtpLines(testing::internal::GetCapturedStdout());
  EXPECT_EQ(lines, closed + " [12029 cannot connect]\n");

  // Once the quiet time is over, a failure that comes back is said at once.
  Settings.FtpPort = port;
  Copy(Settings.FtpDir, folder_ + "_gone");
  SetFtpQuietTime(1);
  Sleep(10);
  testing::internal::CaptureStdout();
  Pass();
  lines = FtpLines(testing::internal::GetCapturedStdout());
  Copy(Settings.FtpDir, folder_);
  EXPECT_EQ(korda::test::Count(lines, "listing of FTPDIR"), 1u) << lines;
  EXPECT_EQ(korda::test::Count(lines, "\n"), 1u) << lines;
}

// A listed file whose fetch the server refuses (a link to nothing): one
// line at debug level 0 naming the server, the file and the reply, none
// while it keeps failing so, one when its fetch works again.
TEST_F(FtpPassTest, FileThatCannotBeFetchedIsSaidOnceAndAgainWhenItIsFetched) {
  Settings.Debug = 0;
  SetFtpQuietTime(kFtpQuietMilliseconds);
  const std::string target = server_dir_ + "/later.dat";
  ASSERT_EQ(symlink(target.c_str(), (server_dir_ + "/gone.txt").c_str()), 0);
  Put("fine.txt", "fine\r\n");
  const std::string server = "FTP server " + ftp_.host + ":" + ftp_.port;
  const std::string remote = folder_ + "\\gone.txt";
  testing::internal::CaptureStdout();
  EXPECT_EQ(Pass(), 0);
  EXPECT_EQ(Pass(), 2);  // both are handed over; fine.txt is processed
  std::string lines = FtpLines(testing::internal::GetCapturedStdout());
  EXPECT_EQ(lines, server + ": fetch of file '" + remote + "' failed [12003 refused by the server]: 550 /" + folder_ +
                       "/gone.txt is not retrievable.\n");
  testing::internal::CaptureStdout();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Pass(), 1);
  lines = FtpLines(testing::internal::GetCapturedStdout());
  EXPECT_EQ(lines, "");
  EXPECT_TRUE(std::filesystem::is_symlink(server_dir_ + "/gone.txt"));
  ASSERT_EQ(processed.size(), 1u);

  korda::test::WriteFile(target, "now there\r\n");
  testing::internal::CaptureStdout();
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (processed.size() < 2 && std::chrono::steady_clock::now() < deadline) Pass();
  lines = FtpLines(testing::internal::GetCapturedStdout());
  ASSERT_EQ(processed.size(), 2u);
  EXPECT_EQ(processed[1].content, "now there\r\n");
  EXPECT_EQ(lines, server + " works again: file '" + remote + "' fetched\n");
}

using Reply = korda::test::ScriptedFtp::Reply;

// Whether out holds five characters in a row of password, in any case.
bool ShowsPartOf(const std::string& out, const std::string& password) {
  auto lower = [](std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
  };
  const std::string text = lower(out);
  const std::string secret = lower(password);
  for (size_t at = 0; at + 5 <= secret.size(); ++at) {
    if (text.find(secret.substr(at, 5)) != std::string::npos) return true;
  }
  return false;
}

// A server whose refusal of the login echoes the password, as it got it
// or changed as servers change it (its case, blanks, RFC 959 quoting, cut,
// percent-encoded, split over the lines of a "530-" reply), or not at all:
// the text of a reply to the login is withheld at any debug level (its
// code and a word that it was withheld are said), so no five characters of
// the password in a row show.
// How servers change an echoed password: RFC 959 quoting, cut by one,
// percent-encoded, spaced out.
std::string Quoted(const std::string& password) {
  std::string text = "\"";
  for (char c : password) text += c == '"' ? std::string("\"\"") : std::string(1, c);
  return text + "\"";
}
std::string Cut(const std::string& password) { return password.substr(0, password.size() - 1); }
std::string Percent(const std::string& password) {
  std::string text;
  for (unsigned char c : password) {
    char escaped[4];
    std::snprintf(escaped, sizeof escaped, "%%%02X", c);
    text += std::isalnum(c) ? std::string(1, static_cast<char>(c)) : std::string(escaped);
  }
  return text;
}
std::string Spaced(const std::string& password) {
  std::string text;
  for (char c : password) text += std::string(1, c) + " ";
  return text;
}
// A reply of two lines with the password split between them.
std::string TwoLines(const std::string& code, const std::string& password) {
  const size_t half = password.size() / 2;
  return code + "-Login incorrect with password " + password.substr(0, half) + "\r\n" + code + " " +
         password.substr(half) + "\r\n";
}

TEST_F(FtpPassTest, ARefusedLoginShowsTheReplysCodeOnly) {
  Settings.Debug = 5;
  auto says = [](std::function<std::string(const std::string&)> echo) {
    return [echo](const std::string& password) { return "530 Login incorrect with password " + echo(password) + "\r\n"; };
  };
  auto as_sent = [](const std::string& password) { return password; };
  auto lower = [](std::string password) {
    for (char& c : password) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return password;
  };
  auto trimmed = [](std::string password) {
    while (!password.empty() && password.back() == ' ') password.pop_back();
    return password;
  };
  auto two_lines = [](const std::string& password) { return TwoLines("530", password); };
  const std::string odd = "Se\"cret9X-Z";
  const struct {
    const char* what;
    std::string password;
    std::function<std::string(const std::string&)> refusal;
    std::vector<std::string> forms;  // none may show
  } cases[] = {
      {"a tab inside", "Sec\tret9X", says(as_sent), {"Sec\tret9X", "Sec ret9X", "ret9X"}},
      {"a trailing blank, echoed with it", "Secret9X ", says(as_sent), {"Secret9X"}},
      {"a trailing blank, echoed without it", "Secret9X ", says(trimmed), {"Secret9X"}},
      {"its case changed", "Secret9X", says(lower), {"secret9x", "Secret9X"}},
      {"quote-doubled", odd, says(Quoted), {"\"Se\"\"cret9X-Z\""}},
      {"cut by one", odd, says(Cut), {"Se\"cret9X-"}},
      {"percent-encoded", odd, says(Percent), {"Se%22cret9X%2DZ"}},
      {"over a two-line reply", odd, two_lines, {"Se\"cre", "t9X-Z"}},
      {"not echoed", "Secret9X", says([](const std::string&) { return std::string("(not shown)"); }),
       {"Login incorrect"}},
      {"one letter", "o", says(as_sent), {"Login incorrect", "L***gin"}},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    korda::test::ScriptedFtp server([&](int, const std::string& command, const std::string& argument) {
      return command == "PASS" ? Reply{c.refusal(argument)} : Reply{};
    });
    Settings.FtpPort = server.port();
    const std::string user = "user" + std::to_string(n++);
    Copy(Settings.FtpUser, user);
    Copy(Settings.FtpPassword, c.password);
    testing::internal::CaptureStdout();
    EXPECT_EQ(Pass(), 0);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(FtpLines(out), "FTP server 127.0.0.1:" + std::to_string(server.port()) + ": login as '" + user +
                                 "' refused [12015 login failure]: 530 (reply withheld: a login reply is never "
                                 "shown)\n")
        << out;
    for (const std::string& form : c.forms) {
      EXPECT_EQ(out.find(form), std::string::npos) << form << " in " << out;
    }
    EXPECT_FALSE(ShowsPartOf(out, c.password)) << out;
  }
}

// After the login, a refused folder keeps its reply's text unless that
// holds the password; a 530 there answers a login again and shows its
// code only.
TEST_F(FtpPassTest, ARefusedFolderShowsItsReplyUnlessItHoldsThePassword) {
  Settings.Debug = 0;
  const std::string password = "Secret9X";
  const struct {
    const char* what;
    std::string refusal;  // the reply to CWD
    std::string shown;    // after "failed [12003 refused by the server]: "
  } cases[] = {
      {"a plain refusal", "550 No such folder\r\n", "550 No such folder"},
      {"the password in it", "550 No folder for secret9x\r\n", "550 (reply withheld: it holds the password)"},
      {"not logged in", "530 Log in again, Se\"\"cret9X\r\n", "530 (reply withheld: a login reply is never shown)"},
  };
  const uint16_t working = Settings.FtpPort;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A pass that works first: each case is a new failure, said anew.
    Settings.FtpPort = working;
    Copy(Settings.FtpPassword, ftp_.password);
    testing::internal::CaptureStdout();
    Pass();
    testing::internal::GetCapturedStdout();
    korda::test::ScriptedFtp server([&](int, const std::string& command, const std::string& argument) {
      if (command == "PASS") return Reply{argument == password ? "230 Logged in\r\n" : "530 No\r\n"};
      return command == "CWD" ? Reply{c.refusal} : Reply{};
    });
    Settings.FtpPort = server.port();
    Copy(Settings.FtpPassword, password);
    testing::internal::CaptureStdout();
    EXPECT_EQ(Pass(), 0);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(FtpLines(out), "FTP server 127.0.0.1:" + std::to_string(server.port()) + ": listing of FTPDIR '" +
                                 folder_ + "' failed [12003 refused by the server]: " + c.shown + "\n")
        << out;
  }
}

// The server closes the control connection after the first login's
// listing, or after a fetch, so that the rest of the listing, or the
// delete and the next fetch, log in again (the FTP layer does so inside
// the call); it refuses that login at its greeting (554), USER (500) or
// PASS (501), echoing the password changed as servers change it. The
// refusal shows its code only, as a refusal of the pass's own login does:
// no five characters of the password in a row. The close travels with the
// reply it follows, so every run logs in again.
TEST_F(FtpPassTest, ALoginMadeAgainInsideAPassShowsTheReplysCodeOnly) {
  Settings.Debug = 5;
  const std::string password = "Se\"cret9X-Z";
  Copy(Settings.FtpPassword, password);
  const struct {
    const char* what;
    std::string command;  // refused in the login made again ("" the greeting)
    std::string code;
  } steps[] = {{"greeting", "", "554"}, {"USER", "USER", "500"}, {"PASS", "PASS", "501"}};
  auto says = [&](std::function<std::string(const std::string&)> echo) {
    return [&password, echo](const std::string& code) {
      return code + " Refused, password " + echo(password) + "\r\n";
    };
  };
  const struct {
    const char* what;
    std::function<std::string(const std::string& code)> reply;
  } forms[] = {
      {"quote-doubled", says(Quoted)},
      {"cut by one", says(Cut)},
      {"percent-encoded", says(Percent)},
      {"spaced", says(Spaced)},
      {"split over two lines", [&](const std::string& code) { return TwoLines(code, password); }},
  };
  int n = 0;
  for (const bool fetch : {false, true}) {
    for (const auto& step : steps) {
      for (const auto& form : forms) {
        // Names of its own: what the passes know of a name outlives a case.
        const std::string first = std::to_string(++n) + "a.txt", second = std::to_string(n) + "b.txt";
        SCOPED_TRACE(testing::Message() << (fetch ? "fetch" : "listing") << ", " << step.what << ", " << form.what);
        // Listing: the first session's listing is closed with its 226.
        // Fetch: a first pass lists the two files, the second one's first
        // fetch is closed with its 226; the sessions after it are refused.
        const int last_plain = fetch ? 1 : 0;
        korda::test::ScriptedFtp server(
            [&](int session, const std::string& command, const std::string&) {
              if (session < last_plain) return Reply{};
              if (session == last_plain) return Reply{"", command == (fetch ? "RETR" : "LIST")};
              return command == step.command ? Reply{form.reply(step.code)} : Reply{};
            },
            {{first, "first\r\n"}, {second, "second\r\n"}});
        Settings.FtpPort = server.port();
        const std::string at = "FTP server 127.0.0.1:" + std::to_string(server.port()) + ": ";
        const std::string withheld =
            " [12015 login failure]: " + step.code + " (reply withheld: a login reply is never shown)\n";
        processed.clear();
        testing::internal::CaptureStdout();
        Pass();
        if (fetch) Pass();
        const std::string out = testing::internal::GetCapturedStdout();
        if (fetch) {
          ASSERT_EQ(processed.size(), 1u) << out;
          EXPECT_EQ(processed[0].content, "first\r\n");
          EXPECT_EQ(FtpLines(out), at + "fetch of file '" + folder_ + "\\" + second + "' failed" + withheld) << out;
        } else {
          EXPECT_EQ(FtpLines(out), at + "listing of FTPDIR '" + folder_ + "' failed" + withheld) << out;
        }
        EXPECT_GE(server.sessions(), last_plain + 2) << out;  // it did log in again
        EXPECT_FALSE(ShowsPartOf(out, password)) << out;
        // A pass that works after it, so that the next case's failure is new.
        korda::test::ScriptedFtp working([](int, const std::string&, const std::string&) { return Reply{}; });
        Settings.FtpPort = working.port();
        testing::internal::CaptureStdout();
        Pass();
        testing::internal::GetCapturedStdout();
      }
    }
  }
}

TEST_F(FtpPassTest, EmptyFtpDirIsTheServersRootFolder) {
  const std::string name = folder_ + "_root.txt";
  korda::test::WriteFile(ftp_.root + "/" + name, "at the root");
  Settings.FtpDir[0] = '\0';
  Copy(Settings.FtpFiles, folder_ + "_*.txt");
  EXPECT_EQ(Pass(), 0);
  EXPECT_EQ(Pass(), 1);
  ASSERT_EQ(processed.size(), 1u);
  EXPECT_EQ(processed[0].content, "at the root");
  EXPECT_FALSE(Exists(ftp_.root + "/" + name));
}

// A producer that writes a file in steps across passes: nothing is fetched
// until two passes list it alike, then all of it; a file that changes
// between the listing and the fetch stays on the server.
TEST_F(FtpPassTest, FileStillBeingUploadedWaitsForAStableListing) {
  Put("up.txt", "UP01\r\n");
  EXPECT_EQ(Pass(), 0);
  korda::test::WriteFile(server_dir_ + "/up.txt", "UP01\r\nUP02\r\n");  // the second step
  EXPECT_EQ(Pass(), 0);
  EXPECT_TRUE(processed.empty());
  EXPECT_TRUE(Exists(server_dir_ + "/up.txt"));
  EXPECT_EQ(Pass(), 1);
  ASSERT_EQ(processed.size(), 1u);
  EXPECT_EQ(processed[0].content, "UP01\r\nUP02\r\n");
  EXPECT_FALSE(Exists(server_dir_ + "/up.txt"));

  // The same name again later: listed anew, so it waits once more.
  Put("up.txt", "UP03\r\n");
  EXPECT_EQ(Pass(), 0);
  EXPECT_EQ(Pass(), 1);
  ASSERT_EQ(processed.size(), 2u);

  // Processing the first of two stable files grows the other on the server
  // before its fetch: that fetch is not the listed file.
  Put("a.txt", "A\r\n");
  Put("b.txt", "B\r\n");
  EXPECT_EQ(Pass(), 0);
  processed.clear();
  static std::string grown;
  grown.clear();
  static std::string dir;
  dir = server_dir_;
  SetFileProcessor([](const char* path, const char* root) {
    if (grown.empty()) {
      grown = std::string(path).find("a.txt") != std::string::npos ? "b.txt" : "a.txt";
      korda::test::WriteFile(dir + "/" + grown, "grown after the listing\r\n");
    }
    return Record(path, root);
  });
  EXPECT_EQ(Pass(), 2);
  ASSERT_EQ(processed.size(), 1u);
  ASSERT_FALSE(grown.empty());
  EXPECT_TRUE(Exists(server_dir_ + "/" + grown));
  EXPECT_FALSE(Exists(work_.File("IMPORTER/" + grown)));
  // Its new size is listed twice before it is fetched.
  EXPECT_EQ(Pass(), 0);
  EXPECT_EQ(Pass(), 1);
  ASSERT_EQ(processed.size(), 2u);
  EXPECT_EQ(processed[1].content, "grown after the listing\r\n");
  EXPECT_FALSE(Exists(server_dir_ + "/" + grown));
}

// With the settle time of the program and passes a second apart: an upload
// that pauses for 6 s is not fetched half-written; the whole file is
// fetched once its listing has stayed the same for 10 s.
TEST_F(FtpPassTest, FileIsFetchedOnlyOnceItsListingHasStayedTheSameForTheSettleTime) {
  SetFtpSettleTime(kFtpSettleMilliseconds);
  Put("up.txt", "UP01\r\n");
  const auto first = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - first < 6s) {
    EXPECT_EQ(Pass(), 0);
    Sleep(1000);
  }
  EXPECT_TRUE(processed.empty());
  korda::test::WriteFile(server_dir_ + "/up.txt", "UP01\r\nUP02\r\n");
  const auto second = std::chrono::steady_clock::now();
  int fetched = 0;
  const auto deadline = second + 120s;
  while (fetched == 0 && std::chrono::steady_clock::now() < deadline) {
    Sleep(1000);
    fetched = Pass();
  }
  const auto waited = std::chrono::steady_clock::now() - second;
  ASSERT_EQ(fetched, 1);
  ASSERT_EQ(processed.size(), 1u);
  EXPECT_EQ(processed[0].content, "UP01\r\nUP02\r\n");
  EXPECT_FALSE(Exists(server_dir_ + "/up.txt"));
  EXPECT_GE(waited, std::chrono::milliseconds(kFtpSettleMilliseconds));
}

// A link listed with its own size: fetched again, and processed once when
// the second fetch gives the same length, with one line naming both sizes;
// a length that changes between the fetches leaves it on the server.
TEST_F(FtpPassTest, FileListedUnlikeItsContentIsProcessedOnceTwoFetchesAgree) {
  ASSERT_EQ(mkdir((server_dir_ + "/store").c_str(), 0755), 0);
  const std::string content(440, 'x');
  korda::test::WriteFile(server_dir_ + "/store/target.dat", content);
  const std::string target = server_dir_ + "/store/target.dat";
  ASSERT_EQ(symlink(target.c_str(), (server_dir_ + "/link.txt").c_str()), 0);
  testing::internal::CaptureStdout();
  EXPECT_EQ(Pass(), 0);
  EXPECT_EQ(Pass(), 1);
  EXPECT_TRUE(processed.empty());
  EXPECT_TRUE(Exists(server_dir_ + "/link.txt"));
  EXPECT_EQ(Pass(), 1);
  std::string out = testing::internal::GetCapturedStdout();
  ASSERT_EQ(processed.size(), 1u) << out;
  EXPECT_EQ(processed[0].content, content);
  EXPECT_FALSE(Exists(server_dir_ + "/link.txt"));
  EXPECT_TRUE(Exists(target));
  const std::string line = "FTP file '" + folder_ + "\\link.txt': 440 bytes fetched twice, " +
                           std::to_string(target.size()) + " listed: processed as fetched";
  EXPECT_NE(out.find(line), std::string::npos) << out;
  EXPECT_EQ(out.find(" bytes fetched"), out.rfind(" bytes fetched")) << "one line: " << out;
  EXPECT_EQ(Pass(), 0);
  EXPECT_EQ(processed.size(), 1u);

  // The content behind the link grows between the two fetches.
  ASSERT_EQ(symlink(target.c_str(), (server_dir_ + "/growing.txt").c_str()), 0);
  processed.clear();
  testing::internal::CaptureStdout();
  EXPECT_EQ(Pass(), 0);
  EXPECT_EQ(Pass(), 1);
  korda::test::WriteFile(target, content + "more\r\n");
  EXPECT_EQ(Pass(), 1);
  EXPECT_TRUE(processed.empty());
  EXPECT_TRUE(Exists(server_dir_ + "/growing.txt"));
  EXPECT_EQ(Pass(), 1);
  out = testing::internal::GetCapturedStdout();
  ASSERT_EQ(processed.size(), 1u) << out;
  EXPECT_EQ(processed[0].content, content + "more\r\n");
  EXPECT_NE(out.find("growing.txt': 446 bytes fetched, "), std::string::npos) << out;
  EXPECT_NE(out.find(": left on the server"), std::string::npos) << out;
  EXPECT_FALSE(Exists(server_dir_ + "/growing.txt"));
}

// A name that begins with a blank is fetched and deleted under that name.
TEST_F(FtpPassTest, NameWithALeadingBlankIsFetchedAsTheListingGivesIt) {
  Put(" lead.txt", "lead\r\n");
  EXPECT_EQ(Pass(), 0);
  EXPECT_EQ(Pass(), 1);
  ASSERT_EQ(processed.size(), 1u);
  EXPECT_EQ(processed[0].path, "IMPORTER\\ lead.txt");
  EXPECT_EQ(processed[0].content, "lead\r\n");
  EXPECT_FALSE(Exists(server_dir_ + "/ lead.txt"));
  EXPECT_FALSE(Exists(work_.File("IMPORTER/ lead.txt")));
}

TEST_F(FtpPassTest, ServerThatNeverGreetsEndsThePassOnTheTimeOut) {
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(listener, 4), 0);
  socklen_t length = sizeof address;
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  Settings.FtpPort = ntohs(address.sin_port);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Pass(), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 180s);
  close(listener);
  EXPECT_TRUE(processed.empty());
}

}  // namespace
