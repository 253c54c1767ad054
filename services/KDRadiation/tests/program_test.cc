// KDRadiation itself: "/app" end to end from the ftp fixture through the
// request queue into the geo-objects on PostgreSQL, and the service life
// cycle under the stand-in service manager.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "services/KDRadiation/tests/product_db.h"
#include "tests/support/cp1251.h"
#include "tests/support/installed_service.h"
#include "tests/support/testsupport.h"

namespace {

using namespace std::chrono_literals;
using korda::test::BackgroundProcess;
using korda::test::ProcessResult;
using korda::test::ReadFile;
using korda::test::RunProgram;
using korda::test::WaitFor;
using korda::test::WriteFile;

constexpr int kLayer = 31;

// "Дата обновления" and "Значение (мк3в/ч)" in windows-1251.
const std::string kUpdateCaption = "\xc4\xe0\xf2\xe0 \xee\xe1\xed\xee\xe2\xeb\xe5\xed\xe8\xff";
const std::string kValueCaption = "\xc7\xed\xe0\xf7\xe5\xed\xe8\xe5 (\xec\xea" "3\xe2/\xf7)";

std::string Document(const std::string& update, const std::string& value) {
  return "<?xml version=\"1.0\" encoding=\"WINDOWS-1251\" standalone=\"yes\"?>\n<data>\n  <info>\n"
         "    <key name=\"" + kUpdateCaption + "\" code=\"Update\">" + update + "</key>\n"
         "    <key name=\"" + kValueCaption + "\" code=\"Value\">" + value + "</key>\n  </info>\n</data>\n";
}

std::string Fixture(const std::string& name) {
  return ReadFile(std::string(std::getenv("KORDA_SOURCE_DIR")) + "/services/KDRadiation/tests/data/" + name);
}

bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

struct Options {
  int threads = 0;
  std::string save_dir = "archive";
  std::string ftp_port;  // empty: the fixture's
  int debug = 1;
  std::string queue = "kdr_requests";
  int timeout = 500;  // TIMEOUT, the poll period in ms (at least 1000)
  std::string db_user, db_password;  // [Korda] USER and PASSWORD; empty: the test role's
};

// A working folder with Global.ini, a state folder of its own (queues,
// service manager) and a folder of its own on the FTP server.
class Radiation {
 public:
  Radiation() : ftp_(korda::test::Ftp()) {
    static int n = 0;
    folder_ = "kdrp" + std::to_string(getpid()) + "_" + std::to_string(n++);
    server_dir_ = ftp_.root + "/" + folder_;
    std::filesystem::create_directories(server_dir_);
    work_ = dir_.path() + "/work dir";
    std::filesystem::create_directories(work_);
    exe_ = work_ + "/KDRadiation";
    std::filesystem::copy_file(std::getenv("KDRADIATION"), exe_);
  }
  ~Radiation() {
    process_.reset();
    std::error_code ec;
    std::filesystem::remove_all(server_dir_, ec);
  }

  void Configure(const Options& o, const kdr_test::ProductDb* db) {
    std::string ini = "[SERVICE]\r\nINNER_NAME=" + name_ + "\r\nDISPLAY_NAME=KDRadiation test\r\nQUEUEOFREQUESTS=" +
                      o.queue + "\r\nQUEUEOFLOGS=kdr_logs\r\nQUEUEOFURL=kdr_url\r\n";
    std::string korda = db ? db->IniSection(kLayer)
                           : "[Korda]\nSERVERIP=127.0.0.1\nPORT=1\nDATABASE=x\nUSER=u\nPASSWORD=p\nTYPE=1\nLAYERID=1\n";
    const auto set = [&korda](const std::string& key, const std::string& value) {
      const size_t at = korda.find("\n" + key + "=") + 1;
      korda.replace(at, korda.find('\n', at) - at, key + "=" + value);
    };
    if (!o.db_user.empty()) set("USER", o.db_user);
    if (!o.db_password.empty()) set("PASSWORD", o.db_password);
    ini += korda;
    ini += "[OTHER]\nDEVICEWITHOUTPREFIXLEN=0\nDEBUG=" + std::to_string(o.debug) +
           "\nTHREADCOUNT=" + std::to_string(o.threads) + "\n";
    ini += "[FTP_ADDRESS]\nFTPIP=127.0.0.1\nFTPPORT=" + (o.ftp_port.empty() ? ftp_.port : o.ftp_port) +
           "\nFTPDIR=" + folder_ + "\nFTPFILES=*.txt\nSAVEDIR=" + o.save_dir + "\nUSER=" + ftp_.user +
           "\nPASSWORD=" + ftp_.password + "\nTIMEOUT=" + std::to_string(o.timeout) + "\nLEVEL1=25\nLEVEL2=50\nGMT=0\n";
    WriteFile(work_ + "/Global.ini", ini);
  }
  // with_encoding false: PGCLIENTENCODING is left to the environment of the
  // test (see the test that clears it).
  std::vector<std::string> Env(const std::string& faults = "", bool with_encoding = true) const {
    std::vector<std::string> env = {"KORDA_WINPORT_ROOT=" + root_.path()};
    if (with_encoding) env.push_back("PGCLIENTENCODING=WIN1251");
    if (!faults.empty()) env.push_back("KORDA_WINPORT_FAULTS=" + faults);
    return env;
  }
  void StartApp(const std::string& faults = "", bool with_encoding = true) {
    process_ = std::make_unique<BackgroundProcess>(exe_, std::vector<std::string>{"/app"}, work_, Log(),
                                                   Env(faults, with_encoding));
  }
  void Kill() {
    if (process_) process_->Stop(SIGKILL, 30s);
    process_.reset();
  }
  // The program is done with a file of the server: it deletes the server's
  // file, then its own copy in IMPORTER, so both are gone.
  bool Finished(const std::string& name) const {
    return !Exists(server_dir_ + "/" + name) && !Exists(work_ + "/IMPORTER/" + name);
  }
  std::string Log() const { return dir_.path() + "/kdradiation.log"; }
  std::string Output() const { return ReadFile(Log()); }
  void PutOnServer(const std::string& name, const std::string& content) {
    // Written aside and renamed, so the program never lists half a file.
    WriteFile(server_dir_ + "/." + name, content);
    std::filesystem::rename(server_dir_ + "/." + name, server_dir_ + "/" + name);
  }
  ProcessResult Run(const std::vector<std::string>& args, const std::string& faults = "") {
    return RunProgram(exe_, args, work_, 60s, Env(faults));
  }
  ProcessResult Sc(const std::string& command) {
    return RunProgram(std::getenv("KORDA_SC"), {command, name_}, work_, 60s, Env());
  }
  ProcessResult Mq(const std::vector<std::string>& args) {
    return RunProgram(std::getenv("KORDA_MQ"), args, work_, 60s, Env());
  }
  static std::string Field(const std::string& report, const std::string& name) {
    size_t at = report.find("  " + name);
    if (at == std::string::npos) return "";
    size_t start = report.find_first_not_of(' ', at + 2 + name.size());
    return report.substr(start, report.find('\n', start) - start);
  }
  std::string State() { return Field(Sc("query").out, "state"); }
  // The message count of a queue in korda_mq's list, -1 when it is not listed.
  int QueueCount(const std::string& queue) {
    std::istringstream in(Mq({"list"}).out);
    std::string name;
    long long messages, bytes;
    std::string line;
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      if (fields >> name >> messages >> bytes && name == queue) return static_cast<int>(messages);
    }
    return -1;
  }
  std::string History() { return ReadFile(root_.path() + "/scm/" + Lower(name_) + ".history"); }
  static std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
  }
  const std::string& exe() const { return exe_; }
  const std::string& work() const { return work_; }
  const std::string& server_dir() const { return server_dir_; }
  const std::string& root() const { return root_.path(); }
  const std::string name_ = "KDRadiationTest";

 private:
  korda::test::FtpSettings ftp_;
  korda::test::TempDir dir_, root_;
  std::string folder_, server_dir_, work_, exe_;
  std::unique_ptr<BackgroundProcess> process_;
};

class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(korda::test::Ftp().port.empty()) << "ftp fixture not running";
    db_ = std::make_unique<kdr_test::ProductDb>();
    ru1_ = db_->AddGeoObject(kLayer, "RU0001");
    ru2_ = db_->AddGeoObject(kLayer, "RU0002");
    other_layer_ = db_->AddGeoObject(kLayer + 1, "RU0001");
  }
  bool Written(int id, const std::string& value) {
    return db_->Data(id).value_or("").find(">" + value + "</key>") != std::string::npos;
  }
  int WrittenRows() {
    return std::stoi(db_->sql().Value("SELECT count(*) FROM \"GeoObjects\" WHERE \"OriginData\" IS NOT NULL").value());
  }

  std::unique_ptr<kdr_test::ProductDb> db_;
  int ru1_ = 0, ru2_ = 0, other_layer_ = 0;
};

TEST_F(ProgramTest, MainRoadFileEndsInTheGeoObjectsInBothModes) {
  for (int threads : {0, 3}) {
    SCOPED_TRACE("THREADCOUNT " + std::to_string(threads));
    db_->sql().Exec("UPDATE \"GeoObjects\" SET \"OriginData\" = NULL, \"UTCLastUpdate\" = NULL");
    Radiation kdr;
    Options options;
    options.threads = threads;
    kdr.Configure(options, db_.get());
    const std::string file = Fixture("main_road.txt");
    kdr.PutOnServer("main_road.txt", file);
    kdr.StartApp();
    ASSERT_TRUE(WaitFor(
        [&] {
          return Written(ru2_, "75") && (threads > 0 ? Written(ru1_, "12") || Written(ru1_, "37") : Written(ru1_, "37"));
        },
        120s))
        << kdr.Output();
    ASSERT_TRUE(WaitFor([&] { return kdr.Finished("main_road.txt"); }, 60s));
    if (threads == 0) {
      // One consumer in queue order: the last measurement of RU0001 wins.
      EXPECT_EQ(db_->Data(ru1_), Document("2016-03-01 23:30:00.000", "37"));
      EXPECT_EQ(db_->Updated(ru1_), "2016-03-01 23:30:00.000");
    } else {
      // Workers may write the two measurements of RU0001 in either order.
      std::string data = db_->Data(ru1_).value_or("");
      EXPECT_TRUE(data == Document("2016-03-01 22:30:00.000", "12") ||
                  data == Document("2016-03-01 23:30:00.000", "37"))
          << data;
    }
    EXPECT_EQ(db_->Data(ru2_), Document("2016-03-01 22:30:00.000", "75"));
    EXPECT_EQ(db_->Updated(ru2_), "2016-03-01 22:30:00.000");
    EXPECT_EQ(db_->Data(other_layer_), std::nullopt);
    EXPECT_EQ(WrittenRows(), 2);
    EXPECT_FALSE(Exists(kdr.work() + "/IMPORTER/main_road.txt"));
    EXPECT_EQ(ReadFile(kdr.work() + "/archive/2016/03/01/main_road.txt"), file);

    // The same name again, with other content: its measurements are written,
    // the archive copy stays as it was.
    kdr.PutOnServer("main_road.txt", file + "\\trailing line\r\n");
    ASSERT_TRUE(WaitFor([&] { return !Exists(kdr.server_dir() + "/main_road.txt"); }, 60s));
    EXPECT_EQ(ReadFile(kdr.work() + "/archive/2016/03/01/main_road.txt"), file);
    kdr.Kill();
    if (threads == 0) {
      EXPECT_NE(kdr.Output().find("All connections were to establish"), std::string::npos);
    } else {
      EXPECT_TRUE(std::filesystem::is_directory(kdr.work() + "/new_messages/2"));
    }
  }
}

TEST_F(ProgramTest, EmptySaveDirArchivesUnderTheWorkingDirectory) {
  Radiation kdr;
  Options options;
  options.save_dir = "";
  kdr.Configure(options, db_.get());
  kdr.PutOnServer("main_road.txt", Fixture("main_road.txt"));
  kdr.StartApp();
  ASSERT_TRUE(WaitFor([&] { return !Exists(kdr.server_dir() + "/main_road.txt") && Written(ru2_, "75"); }, 120s))
      << kdr.Output();
  EXPECT_EQ(ReadFile(kdr.work() + "/2016/03/01/main_road.txt"), Fixture("main_road.txt"));
}

// PGCLIENTENCODING taken out of the test's environment (and so of the
// programs it starts) until the end of the scope.
class WithoutClientEncoding {
 public:
  WithoutClientEncoding() {
    const char* inherited = std::getenv("PGCLIENTENCODING");
    if (inherited) kept_ = inherited;
    unsetenv("PGCLIENTENCODING");
  }
  ~WithoutClientEncoding() {
    if (!kept_.empty()) setenv("PGCLIENTENCODING", kept_.c_str(), 1);
  }
  WithoutClientEncoding(const WithoutClientEncoding&) = delete;
  WithoutClientEncoding& operator=(const WithoutClientEncoding&) = delete;

 private:
  std::string kept_;
};

// Started with no PGCLIENTENCODING at all, as on Windows, the program still
// talks to the database in its ANSI code page: its windows-1251 captions
// read back whole as UTF-8 through psql.
TEST_F(ProgramTest, WithoutAClientEncodingTheTextsGoInAsWindows1251) {
  WithoutClientEncoding no_client_encoding;
  Radiation kdr;
  kdr.Configure(Options(), db_.get());
  kdr.PutOnServer("main_road.txt", Fixture("main_road.txt"));
  kdr.StartApp("", false);
  ASSERT_TRUE(WaitFor([&] { return Written(ru1_, "37") && Written(ru2_, "75"); }, 120s)) << kdr.Output();
  bool ok = false;
  std::string read = db_->role->AsRole("SET client_encoding TO 'UTF8'; SELECT \"OriginData\" FROM \"GeoObjects\" "
                                       "WHERE \"Id\" = " + std::to_string(ru2_) + ";", &ok);
  ASSERT_TRUE(ok) << read;
  // "Дата обновления" and "Значение (мк3в/ч)" in UTF-8.
  EXPECT_NE(read.find("<key name=\"\xd0\x94\xd0\xb0\xd1\x82\xd0\xb0 \xd0\xbe\xd0\xb1\xd0\xbd\xd0\xbe\xd0\xb2\xd0\xbb"
                      "\xd0\xb5\xd0\xbd\xd0\xb8\xd1\x8f\" code=\"Update\">"),
            std::string::npos)
      << read;
  EXPECT_NE(read.find("<key name=\"\xd0\x97\xd0\xbd\xd0\xb0\xd1\x87\xd0\xb5\xd0\xbd\xd0\xb8\xd0\xb5 (\xd0\xbc\xd0\xba"
                      "3\xd0\xb2/\xd1\x87)\" code=\"Value\">75</key>"),
            std::string::npos)
      << read;
  EXPECT_EQ(kdr.Output().find("22021"), std::string::npos) << kdr.Output();
}

// A database user and password in windows-1251 letters, the user the
// password in capitals: the server's refusal names the user, and the
// program, which sets no locale, says the refusal without its text in both
// modes (the queue reader's connect and the workers'), at DEBUG 5, with
// PGCLIENTENCODING=WIN1251 and without any.
TEST_F(ProgramTest, ADatabaseRefusalThatNamesThePasswordInCyrillicCapitalsIsWithheld) {
  const std::string user = korda::test::ToCp1251("СЕКРЕТ9Х"), password = korda::test::ToCp1251("секрет9х");
  WithoutClientEncoding no_client_encoding;
  for (int run = 0; run < 4; ++run) {
    const int threads = run % 2;
    const bool with_encoding = run < 2;
    SCOPED_TRACE("THREADCOUNT " + std::to_string(threads) + (with_encoding ? ", WIN1251" : ", no client encoding"));
    Radiation kdr;
    Options options;
    options.threads = threads;
    options.debug = 5;
    options.db_user = user;
    options.db_password = password;
    kdr.Configure(options, db_.get());
    kdr.PutOnServer("main_road.txt", Fixture("main_road.txt"));
    kdr.StartApp("", with_encoding);
    const std::string refused = ": connect failed: SQLSTATE 08001: (the message is withheld: it holds the password)";
    ASSERT_TRUE(WaitFor([&] { return kdr.Output().find(refused) != std::string::npos; }, 120s)) << kdr.Output();
    kdr.Kill();
    const std::string out = kdr.Output();
    // Not five letters in a row of it, in capitals or small letters.
    for (const std::string& form : {user, password})
      for (size_t at = 0; at + 5 <= form.size(); ++at)
        EXPECT_EQ(out.find(form.substr(at, 5)), std::string::npos) << at << " in " << out;
    EXPECT_EQ(out.find("authentication failed"), std::string::npos) << out;
  }
}

TEST_F(ProgramTest, FailedSendKeepsTheFileForTheNextPass) {
  Radiation kdr;
  Options options;
  options.debug = 3;
  options.queue = "kdr_failing";
  kdr.Configure(options, db_.get());
  kdr.PutOnServer("main_road.txt", Fixture("main_road.txt"));
  kdr.StartApp("MQSendMessage@kdr_failing=0xC00E0027,count=1");
  ASSERT_TRUE(WaitFor([&] { return !Exists(kdr.server_dir() + "/main_road.txt"); }, 120s)) << kdr.Output();
  ASSERT_TRUE(WaitFor([&] { return Written(ru1_, "37") && Written(ru2_, "75"); }, 60s)) << kdr.Output();
  std::string out = kdr.Output();
  // The first measurement's send failed; the file came back and every
  // measurement was queued again.
  EXPECT_NE(out.find("ErrorCode=C00E0027 [RU0001]"), std::string::npos) << out;
  size_t first = out.find("Response = [RU0002]");
  ASSERT_NE(first, std::string::npos);
  EXPECT_NE(out.find("Response = [RU0002]", first + 1), std::string::npos) << out;
}

TEST_F(ProgramTest, KilledInTheMiddleOfADrainWritesEverythingAfterTheRestart) {
  Radiation kdr;
  Options options;
  options.threads = 2;
  options.debug = 0;
  kdr.Configure(options, db_.get());
  // Many files at once: the kill comes while their messages drain.
  for (int i = 0; i < 20; ++i) kdr.PutOnServer("file" + std::to_string(i) + ".txt", Fixture("main_road.txt"));
  kdr.StartApp();
  ASSERT_TRUE(WaitFor([&] { return WrittenRows() > 0; }, 120s)) << kdr.Output();
  kdr.Kill();
  db_->sql().Exec("UPDATE \"GeoObjects\" SET \"OriginData\" = NULL");
  kdr.StartApp();
  // Everything left (on the server, in IMPORTER, on the queue, as spool
  // files) is handled after the restart.
  ASSERT_TRUE(WaitFor(
      [&] {
        for (int i = 0; i < 20; ++i) {
          if (Exists(kdr.server_dir() + "/file" + std::to_string(i) + ".txt")) return false;
        }
        return kdr.QueueCount("kdr_requests") == 0;
      },
      180s))
      << kdr.Output() << kdr.Mq({"list"}).out;
  EXPECT_TRUE(WaitFor(
      [&] {
        for (const char* worker : {"0", "1"}) {
          std::error_code ec;
          for (const auto& entry : std::filesystem::directory_iterator(kdr.work() + "/new_messages/" + worker, ec))
            if (entry.path().extension() == ".xmlb") return false;
        }
        return true;
      },
      120s));
  EXPECT_TRUE(Written(ru2_, "75"));
}

// A radiation file of the given localities (code and one measurement each,
// value in uSv/h); without its end when cut.
std::string RadiationFile(const std::vector<std::pair<std::string, std::string>>& measurements) {
  std::string text =
      "\\BEGIN_LOCALITY\r\n\\FIELD_LIST LOCALITY_CODE, LOCALITY_NAME, LONGITUDE, LATITUDE, HEIGHT_ABOVE_SEA\r\n";
  for (const auto& m : measurements) text += m.first + ", Station, E37.500, N55.750, 150\r\n";
  text +=
      "\\END_LOCALITY\r\n\\BEGIN_RADIOLOGICAL\r\n\\FIELD_LIST LOCALITY_CODE, VALUE, BEGIN, END, REMARKS\r\n"
      "\\BEGIN_DEFAULT\r\n\\SAMPLE_TYPE A5;\r\n\\NUCLIDE T-GAMMA;\r\n\\UNIT USV/H;\r\n\\END_DEFAULT\r\n";
  for (const auto& m : measurements) text += m.first + ", " + m.second + ", 2016-03-01T22:30Z, 2016-03-01T23:30Z\r\n";
  return text + "\\END_RADIOLOGICAL\r\n";
}

using korda::test::Count;

// TIMEOUT=1000 and a producer that writes the first half of a file, pauses
// 6 s and writes the rest: the file is fetched only once whole, both
// measurements are written and the file is deleted after the second step.
TEST_F(ProgramTest, FileUploadedInTwoStepsIsFetchedWholeAtAShortPollPeriod) {
  const int up1 = db_->AddGeoObject(kLayer, "UP01");
  const int up2 = db_->AddGeoObject(kLayer, "UP02");
  Radiation kdr;
  Options options;
  options.timeout = 1000;
  options.debug = 3;
  kdr.Configure(options, db_.get());
  const std::string file = RadiationFile({{"UP01", "0.2"}, {"UP02", "0.3"}});
  const size_t half = file.find("UP02, 0.3");
  ASSERT_NE(half, std::string::npos);
  kdr.StartApp();
  WriteFile(kdr.server_dir() + "/up.txt", file.substr(0, half));
  // The passes list the first half for 6 s.
  ASSERT_TRUE(WaitFor([&] { return Count(kdr.Output(), "New connect to ftp") >= 2; }, 60s)) << kdr.Output();
  std::this_thread::sleep_for(6s);
  ASSERT_TRUE(Exists(kdr.server_dir() + "/up.txt")) << kdr.Output();
  EXPECT_FALSE(Written(up1, "20")) << kdr.Output();
  {
    std::ofstream append(kdr.server_dir() + "/up.txt", std::ios::binary | std::ios::app);
    append << file.substr(half);
  }
  ASSERT_TRUE(WaitFor([&] { return !Exists(kdr.server_dir() + "/up.txt") && Written(up1, "20") && Written(up2, "30"); },
                      120s))
      << kdr.Output();
  const std::string out = kdr.Output();
  EXPECT_EQ(Count(out, "Response = [UP01]"), 1u) << out;
  EXPECT_EQ(Count(out, "Response = [UP02]"), 1u) << out;
}

// A file served through a link, listed with the link's size, and a name
// that begins with a blank: each is written once and deleted.
TEST_F(ProgramTest, LinkedFileAndLeadingBlankNameAreWrittenOnceAndDeleted) {
  const int linked = db_->AddGeoObject(kLayer, "LK01");
  const int blank = db_->AddGeoObject(kLayer, "BL01");
  Radiation kdr;
  Options options;
  options.debug = 3;
  kdr.Configure(options, db_.get());
  std::filesystem::create_directories(kdr.server_dir() + "/store");
  const std::string target = kdr.server_dir() + "/store/linked.dat";
  WriteFile(target, RadiationFile({{"LK01", "0.4"}}));
  std::filesystem::create_symlink(target, kdr.server_dir() + "/linked.txt");
  kdr.PutOnServer(" lead.txt", RadiationFile({{"BL01", "0.5"}}));
  kdr.StartApp();
  ASSERT_TRUE(WaitFor(
      [&] {
        return !Exists(kdr.server_dir() + "/ lead.txt") && !std::filesystem::is_symlink(kdr.server_dir() + "/linked.txt") &&
               Written(linked, "40") && Written(blank, "50");
      },
      120s))
      << kdr.Output();
  EXPECT_TRUE(Exists(target));
  const std::string out = kdr.Output();
  EXPECT_EQ(Count(out, "Response = [LK01]"), 1u) << out;
  EXPECT_EQ(Count(out, "Response = [BL01]"), 1u) << out;
  EXPECT_EQ(Count(out, "linked.txt': " + std::to_string(std::filesystem::file_size(target)) + " bytes fetched twice, " +
                           std::to_string(target.size()) + " listed: processed as fetched"),
            1u)
      << out;
  EXPECT_EQ(Count(out, "fetch of file"), 0u) << out;
}

// A station the layer has no geo-object for (OL01 is only in the next
// layer): the other station's measurement is written, one line names OL01,
// and the file is archived and deleted as any other.
TEST_F(ProgramTest, StationWithoutAGeoObjectIsNamedAndTheOtherIsWritten) {
  const int elsewhere = db_->AddGeoObject(kLayer + 1, "OL01");
  Radiation kdr;
  kdr.Configure(Options(), db_.get());
  const std::string file = RadiationFile({{"RU0001", "0.2"}, {"OL01", "0.3"}});
  kdr.PutOnServer("mixed.txt", file);
  kdr.StartApp();
  ASSERT_TRUE(WaitFor([&] { return kdr.Finished("mixed.txt") && Written(ru1_, "20"); }, 120s)) << kdr.Output();
  ASSERT_TRUE(WaitFor([&] { return kdr.Output().find("result [RAD_OL01] = 0") != std::string::npos; }, 60s))
      << kdr.Output();
  kdr.Kill();
  const std::string out = kdr.Output();
  EXPECT_EQ(Count(out, "Station 'OL01': layer " + std::to_string(kLayer) +
                           " holds no geo-object with OriginId 'OL01': nothing written\n"),
            1u)
      << out;
  EXPECT_EQ(Count(out, "Station '"), 1u) << out;
  EXPECT_EQ(db_->Data(elsewhere), std::nullopt);
  EXPECT_EQ(WrittenRows(), 1);
  EXPECT_EQ(ReadFile(kdr.work() + "/archive/2016/03/01/mixed.txt"), file);
  EXPECT_FALSE(Exists(kdr.work() + "/IMPORTER/mixed.txt"));
}

// A file the reader cannot use (its locality columns in another order)
// beside a good one, at DEBUG 0: both leave the server, the good one is
// written, the other's bytes are kept in unusable\ with one line naming
// the copy.
TEST_F(ProgramTest, FileThatGivesNoMeasurementLeavesTheServerAndIsKept) {
  Radiation kdr;
  Options options;
  options.debug = 0;
  kdr.Configure(options, db_.get());
  const std::string unusable =
      "\\BEGIN_LOCALITY\r\n\\FIELD_LIST LOCALITY_NAME, LOCALITY_CODE, LONGITUDE, LATITUDE, HEIGHT_ABOVE_SEA\r\n"
      "Station, RU0002, E37.500, N55.750, 150\r\n" +
      RadiationFile({{"RU0002", "0.9"}}).substr(RadiationFile({{"RU0002", "0.9"}}).find("\\END_LOCALITY"));
  kdr.PutOnServer("columns.txt", unusable);
  kdr.PutOnServer("good.txt", RadiationFile({{"RU0001", "0.2"}}));
  kdr.StartApp();
  ASSERT_TRUE(WaitFor(
      [&] { return kdr.Finished("columns.txt") && kdr.Finished("good.txt") && Written(ru1_, "20"); },
      120s))
      << kdr.Output();
  kdr.Kill();
  std::vector<std::string> kept;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(kdr.work() + "/unusable", ec))
    kept.push_back(entry.path().filename());
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].substr(kept[0].size() - 12), "_columns.txt");
  EXPECT_EQ(ReadFile(kdr.work() + "/unusable/" + kept[0]), unusable);
  const std::string out = kdr.Output();
  EXPECT_EQ(Count(out, "File 'columns.txt' gives no measurement: kept as unusable\\" + kept[0] + "\n"), 1u) << out;
  EXPECT_EQ(Count(out, "gives no measurement"), 1u) << out;
  EXPECT_EQ(db_->Data(ru2_), std::nullopt);
  EXPECT_FALSE(Exists(kdr.work() + "/IMPORTER/columns.txt"));
}

// A file it cannot use with a name of 251 bytes: the copy kept in
// unusable\ fits the file system (the name's end, .txt included), so the
// file leaves the server after one fetch instead of being fetched again
// pass after pass.
TEST_F(ProgramTest, FileWithALongNameThatGivesNoMeasurementIsKeptAndLeavesTheServer) {
  Radiation kdr;
  Options options;
  options.debug = 0;
  kdr.Configure(options, db_.get());
  const std::string name = std::string(247, 'L') + ".txt";
  kdr.PutOnServer(name, "no measurement in it\r\n");
  kdr.StartApp();
  const std::string cannot = "gives no measurement and no copy of it can be kept";
  WaitFor([&] { return kdr.Finished(name) || Count(kdr.Output(), cannot) >= 3; }, 120s);
  kdr.Kill();
  const std::string out = kdr.Output();
  EXPECT_FALSE(Exists(kdr.server_dir() + "/" + name)) << out;
  EXPECT_LE(Count(out, cannot), 1u) << out;
  std::vector<std::string> kept;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(kdr.work() + "/unusable", ec))
    kept.push_back(entry.path().filename());
  ASSERT_EQ(kept.size(), 1u) << out;
  EXPECT_LE(kept[0].size(), 255u);
  EXPECT_EQ(kept[0].substr(kept[0].size() - 235), name.substr(name.size() - 235));
  EXPECT_EQ(ReadFile(kdr.work() + "/unusable/" + kept[0]), "no measurement in it\r\n");
  EXPECT_EQ(Count(out, "File '" + name + "' gives no measurement: kept as unusable\\" + kept[0] + "\n"), 1u) << out;
  EXPECT_FALSE(Exists(kdr.work() + "/IMPORTER/" + name));
}

// pyftpdlib on a given port of 127.0.0.1 serving the ftp fixture's folder,
// with its user and the given password; ended on destruction.
class OwnFtpServer {
 public:
  OwnFtpServer(int port, const std::string& password) {
    korda::test::FtpSettings ftp = korda::test::Ftp();
    process_ = std::make_unique<BackgroundProcess>(
        "/usr/bin/python3",
        std::vector<std::string>{"-m", "pyftpdlib", "-i", "127.0.0.1", "-p", std::to_string(port), "-w", "-d",
                                 ftp.root, "-u", ftp.user, "-P", password},
        logs_.path(), logs_.File("log"));
    if (!WaitFor([&] { return ReadFile(logs_.File("log")).find("starting FTP server") != std::string::npos; }, 60s))
      throw std::runtime_error("pyftpdlib did not start on port " + std::to_string(port) + ": " +
                               ReadFile(logs_.File("log")));
  }

 private:
  korda::test::TempDir logs_;
  std::unique_ptr<BackgroundProcess> process_;
};

// FTPPORT on a closed port, or a server that refuses the login: one line
// naming FTP, the server and the failure within two passes, none while it
// goes on failing, one when the server works again; the file waiting on
// the server is then processed.
TEST_F(ProgramTest, FtpServerThatCannotBeUsedIsSaidOnceAndAgainWhenItWorks) {
  const korda::test::FtpSettings ftp = korda::test::Ftp();
  struct Case {
    const char* what;
    bool refusing_server;  // a server that refuses the login, else none
    std::string failure;   // after "FTP server 127.0.0.1:<port>: "
  } cases[] = {
      {"closed port", false, "connect failed [12029 cannot connect]\n"},
      {"refused login", true,
       "login as '" + ftp.user + "' refused [12015 login failure]: 530 (reply withheld: a login reply is never "
       "shown)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    db_->sql().Exec("UPDATE \"GeoObjects\" SET \"OriginData\" = NULL");
    // Held bound without a listener: refused, and no one else takes it
    // before the test's own server does.
    korda::test::RefusingPort port(korda::test::RefusingPort::kForServerUnderTest);
    std::unique_ptr<OwnFtpServer> server;
    if (c.refusing_server) server = std::make_unique<OwnFtpServer>(port.port(), "not-" + ftp.password);
    Radiation kdr;
    Options options;
    options.ftp_port = std::to_string(port.port());
    options.timeout = 1000;
    kdr.Configure(options, db_.get());
    kdr.PutOnServer("main_road.txt", Fixture("main_road.txt"));
    kdr.StartApp();
    const std::string prefix = "FTP server 127.0.0.1:" + std::to_string(port.port());
    const std::string failure = prefix + ": " + c.failure;
    ASSERT_TRUE(WaitFor([&] { return Count(kdr.Output(), "New connect to ftp") >= 5; }, 60s)) << kdr.Output();
    std::string out = kdr.Output();
    EXPECT_EQ(Count(out, failure), 1u) << out;
    EXPECT_EQ(Count(out, prefix), 1u) << out;
    // Within two passes: before the third one began.
    size_t third = out.find("New connect to ftp");
    for (int i = 0; i < 2; ++i) third = out.find("New connect to ftp", third + 1);
    EXPECT_LT(out.find(failure), third) << out;
    EXPECT_EQ(out.find(ftp.password), std::string::npos) << out;

    // The server works again (a refusing one is replaced: a pass in between
    // may find the port closed and say so).
    server.reset();
    server = std::make_unique<OwnFtpServer>(port.port(), ftp.password);
    ASSERT_TRUE(WaitFor([&] { return !Exists(kdr.server_dir() + "/main_road.txt"); }, 120s)) << kdr.Output();
    ASSERT_TRUE(WaitFor([&] { return Written(ru1_, "37") && Written(ru2_, "75"); }, 60s)) << kdr.Output();
    kdr.Kill();
    out = kdr.Output();
    EXPECT_EQ(Count(out, failure), 1u) << out;
    EXPECT_EQ(Count(out, prefix + " works again: FTPDIR '"), 1u) << out;
    EXPECT_LT(out.find(failure), out.find(prefix + " works again")) << out;
    EXPECT_EQ(out.find(ftp.password), std::string::npos) << out;
  }
}

// A cluster of the test's own, stopped and started again while messages
// wait: with both consumers every message is written once it is back.
class OwnCluster {
 public:
  OwnCluster() {
    script_ = std::string(std::getenv("KORDA_SOURCE_DIR")) + "/tests/support/pg_fixture.sh";
    ProcessResult started = RunProgram("/bin/bash", {script_, "start", dir_.path()}, dir_.path(), 600s);
    if (started.exit_status != 0) throw std::runtime_error("own cluster: " + Failure(started));
    std::istringstream env(ReadFile(dir_.File("pg.env")));
    std::string line;
    while (std::getline(env, line)) {
      size_t eq = line.find('=');
      if (eq == std::string::npos) continue;
      std::string key = line.substr(0, eq), value = line.substr(eq + 1);
      if (key == "KORDA_PG_PORT") port = value;
      if (key == "KORDA_PG_PASSWORD") password = value;
      if (key == "KORDA_PG_SOCKET_DIR") socket_dir_ = value;
    }
  }
  ~OwnCluster() { RunProgram("/bin/bash", {script_, "stop", dir_.path()}, dir_.path(), 120s); }
  // Empty when pg_ctl did it, else what went wrong.
  std::string Stop() { return PgCtl("-m fast stop"); }
  std::string Start() {
    return PgCtl("-l " + socket_dir_ + "/log -t 120 -o \"-c listen_addresses=127.0.0.1 -p " + port + " -k " +
                 socket_dir_ + " -c fsync=off\" start");
  }
  std::string Connection() const {
    return "DRIVER={PostgreSQL ANSI};SERVER=127.0.0.1;PORT=" + port + ";DATABASE=korda;UID=korda;PWD=" + password +
           ";ConnSettings={SET client_encoding TO 'WIN1251'};";
  }
  std::string IniSection(int layer) const {
    return "[Korda]\nSERVERIP=127.0.0.1\nPORT=" + port + "\nDATABASE=korda\nUSER=korda\nPASSWORD=" + password +
           "\nTYPE=1\nSCHEME=public\nLAYERID=" + std::to_string(layer) + "\n";
  }
  std::string port, password;

 private:
  std::string PgCtl(const std::string& args) {
    std::string command = "/usr/lib/postgresql/15/bin/pg_ctl -D " + socket_dir_ + "/data -w " + args;
    if (getuid() == 0) command = "runuser -u postgres -- " + command;
    ProcessResult r = RunProgram("/bin/bash", {"-c", command}, dir_.path(), 180s);
    if (r.exit_status == 0) return "";
    return "pg_ctl " + args + (r.timed_out ? ": ran over 180 s" : ": status " + std::to_string(r.exit_status)) +
           "\n" + r.out + r.err + "\nserver log: " + LogTail(socket_dir_ + "/log");
  }
  // The end of a log for a failure message.
  static std::string LogTail(const std::string& path) {
    std::string log = Exists(path) ? ReadFile(path) : "(none)";
    return log.size() > 4000 ? "..." + log.substr(log.size() - 4000) : log;
  }
  // What the start script did: how it ended, what it said, and the logs of
  // its cluster (the folder is named in pg.state).
  std::string Failure(const ProcessResult& r) {
    std::string text = r.timed_out ? "pg_fixture.sh start ran over 600 s and was killed"
                                   : "pg_fixture.sh start ended with status " + std::to_string(r.exit_status) +
                                         (r.signal ? ", signal " + std::to_string(r.signal) : "");
    text += "\nstdout: " + r.out + "\nstderr: " + r.err;
    std::string state = Exists(dir_.File("pg.state")) ? ReadFile(dir_.File("pg.state")) : "";
    size_t at = state.find("PGDIR=");
    if (at != std::string::npos) {
      std::string pgdir = state.substr(at + 6, state.find('\n', at) - at - 6);
      for (const char* log : {"/initdb.log", "/log"}) text += "\n" + pgdir + log + ": " + LogTail(pgdir + log);
    }
    return text;
  }
  korda::test::TempDir dir_;
  std::string script_, socket_dir_;
};

TEST(OutageTest, DatabaseStoppedAndStartedAgainLosesNoMessage) {
  OwnCluster cluster;
  auto sql = std::make_unique<kdr_test::Sql>(cluster.Connection());
  sql->Exec("CREATE TABLE \"GeoObjects\" (\"Id\" serial PRIMARY KEY, \"OriginId\" varchar(255), \"LayerId\" integer, "
           "\"UTCLastUpdate\" timestamp(3), \"OriginData\" text)");
  constexpr int kFiles = 12;
  for (int i = 0; i < kFiles; ++i)
    sql->Exec("INSERT INTO \"GeoObjects\" (\"OriginId\", \"LayerId\") VALUES ('ST" + std::to_string(i) + "', " +
             std::to_string(kLayer) + ")");
  auto written = [&] {
    return std::stoi(sql->Value("SELECT count(*) FROM \"GeoObjects\" WHERE \"OriginData\" LIKE '%>' || "
                               "(substr(\"OriginId\", 3)::int + 1) * 100 || '</key>%'")
                         .value_or("0"));
  };
  auto file = [](int i) {
    return std::string("\\BEGIN_LOCALITY\r\n\\FIELD_LIST LOCALITY_CODE, LOCALITY_NAME, LONGITUDE, LATITUDE, "
                       "HEIGHT_ABOVE_SEA\r\nST") +
           std::to_string(i) +
           ", Station, E37.5, N55.75, 150\r\n\\END_LOCALITY\r\n\\BEGIN_RADIOLOGICAL\r\n\\FIELD_LIST LOCALITY_CODE, "
           "VALUE, BEGIN, END, REMARKS\r\n\\BEGIN_DEFAULT\r\n\\SAMPLE_TYPE A5;\r\n\\NUCLIDE T-GAMMA;\r\n\\UNIT "
           "USV/H;\r\n\\END_DEFAULT\r\nST" +
           std::to_string(i) + ", " + std::to_string(i + 1) +
           ", 2016-03-01T22:30Z, 2016-03-01T23:30Z\r\n\\END_RADIOLOGICAL\r\n";
  };
  for (int threads : {0, 2}) {
    SCOPED_TRACE("THREADCOUNT " + std::to_string(threads));
    sql->Exec("UPDATE \"GeoObjects\" SET \"OriginData\" = NULL");
    Radiation kdr;
    Options options;
    options.threads = threads;
    kdr.Configure(options, nullptr);
    std::string ini = ReadFile(kdr.work() + "/Global.ini");
    size_t from = ini.find("[Korda]"), to = ini.find("[OTHER]");
    WriteFile(kdr.work() + "/Global.ini", ini.substr(0, from) + cluster.IniSection(kLayer) + ini.substr(to));
    kdr.PutOnServer("st0.txt", file(0));
    kdr.StartApp();
    ASSERT_TRUE(WaitFor([&] { return written() == 1; }, 120s)) << kdr.Output();
    ASSERT_EQ(cluster.Stop(), "");
    for (int i = 1; i < kFiles; ++i) kdr.PutOnServer("st" + std::to_string(i) + ".txt", file(i));
    // Taken off the server and queued while the database is away.
    ASSERT_TRUE(WaitFor(
        [&] {
          for (int i = 1; i < kFiles; ++i)
            if (Exists(kdr.server_dir() + "/st" + std::to_string(i) + ".txt")) return false;
          return true;
        },
        120s));
    ASSERT_EQ(cluster.Start(), "");
    sql = std::make_unique<kdr_test::Sql>(cluster.Connection());
    EXPECT_TRUE(WaitFor([&] { return written() == kFiles; }, 180s)) << written() << kdr.Output();
    EXPECT_FALSE(Exists(kdr.work() + "/rejected")) << "an outage sets nothing aside";
    kdr.Kill();
  }
}

// Service mode: install, start, pause and continue, a stop in the middle of
// an FTP pass that never ends, uninstall with the queues.
TEST(ServiceTest, LifeCycleUnderTheServiceManager) {
  Radiation kdr;
  korda::test::ServiceEnd end(kdr.exe(), kdr.work(), kdr.name_, kdr.Env());
  // An FTP server that takes the connection and never greets: every pass
  // hangs there until the stand-in's time-out.
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(listener, 16), 0);
  socklen_t length = sizeof address;
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  Options options;
  options.ftp_port = std::to_string(ntohs(address.sin_port));
  options.threads = 2;
  kdr.Configure(options, nullptr);

  ProcessResult install = kdr.Run({"/install"});
  ASSERT_EQ(install.exit_status, 0) << install.out << install.err;
  EXPECT_NE(install.out.find("[Service created.] KDRadiation test"), std::string::npos) << install.out;
  ASSERT_TRUE(WaitFor([&] { return kdr.State() == "4 RUNNING"; }, 60s)) << kdr.Sc("query").out;
  // The queues are made and the FTP pass is under way.
  ASSERT_TRUE(WaitFor([&] { return kdr.Mq({"list"}).out.find("kdr_url") != std::string::npos; }, 60s));
  EXPECT_EQ(Radiation::Field(kdr.Sc("pause").out, "state"), "7 PAUSED");
  EXPECT_EQ(Radiation::Field(kdr.Sc("continue").out, "state"), "4 RUNNING");

  auto start = std::chrono::steady_clock::now();
  ProcessResult stop = kdr.Sc("stop");
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(Radiation::Field(stop.out, "state"), "1 STOPPED") << stop.out << stop.err;
  EXPECT_LT(took, 20s);  // the 2 s grace and a generous margin
  // Three starts leave three lines in start.rst.
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(kdr.Sc("start").exit_status, 0);
    ASSERT_TRUE(WaitFor([&] { return kdr.State() == "4 RUNNING"; }, 60s));
    EXPECT_EQ(Radiation::Field(kdr.Sc("stop").out, "state"), "1 STOPPED");
  }
  ASSERT_TRUE(WaitFor([&] { return kdr.State() == "1 STOPPED"; }, 60s));
  std::string starts = ReadFile(kdr.work() + "/start.rst");
  EXPECT_EQ(std::count(starts.begin(), starts.end(), '\n'), 3) << starts;
  close(listener);

  ProcessResult uninstall = kdr.Run({"/uninstall"});
  EXPECT_NE(uninstall.out.find("[Service deleted.] KDRadiation test"), std::string::npos) << uninstall.out;
  std::string queues = kdr.Mq({"list"}).out;
  for (const char* name : {"kdr_requests", "kdr_logs", "kdr_url"})
    EXPECT_EQ(queues.find(name), std::string::npos) << queues;
}

// The queues go with their unsent messages: each queue's line says how many
// went with it, before the service's own line.
TEST(ServiceTest, UninstallSaysHowManyQueuedMessagesItDeleted) {
  Radiation kdr;
  korda::test::RefusingPort refusing;
  Options options;
  options.ftp_port = std::to_string(refusing.port());
  kdr.Configure(options, nullptr);
  // A console run makes the three queues; once it is killed nothing takes
  // messages off them.
  kdr.StartApp();
  ASSERT_TRUE(WaitFor([&] { return kdr.QueueCount("kdr_url") == 0; }, 60s)) << kdr.Mq({"list"}).out;
  kdr.Kill();
  const struct {
    const char* queue;
    int messages;
    const char* line;
  } kQueues[] = {
      {"kdr_requests", 3, "[3 queued messages deleted.] kdr_requests\r\n"},
      {"kdr_logs", 1, "[1 queued message deleted.] kdr_logs\r\n"},
      {"kdr_url", 0, "[0 queued messages deleted.] kdr_url\r\n"},
  };
  for (const auto& q : kQueues) {
    for (int i = 0; i < q.messages; ++i) {
      ProcessResult sent = kdr.Mq({"send", q.queue, "--label", "RAD"});
      ASSERT_EQ(sent.exit_status, 0) << sent.err;
    }
    ASSERT_EQ(kdr.QueueCount(q.queue), q.messages) << q.queue;
  }

  ProcessResult uninstall = kdr.Run({"/uninstall"});
  EXPECT_EQ(uninstall.exit_status, 0);
  size_t last = 0;
  for (const auto& q : kQueues) {
    SCOPED_TRACE(q.queue);
    const size_t at = uninstall.out.find(q.line);
    ASSERT_NE(at, std::string::npos) << uninstall.out;
    EXPECT_GE(at, last) << uninstall.out;  // in the order of Global.ini
    last = at;
    EXPECT_EQ(kdr.QueueCount(q.queue), -1) << kdr.Mq({"list"}).out;
  }
  // The service's own line follows, as it stands.
  EXPECT_NE(uninstall.out.find("] KDRadiation test\r\n", last), std::string::npos) << uninstall.out;
}

TEST(ServiceTest, QueuesThatCannotBeMadeEndTheServiceAsStopped) {
  Radiation kdr;
  korda::test::ServiceEnd end(kdr.exe(), kdr.work(), kdr.name_, kdr.Env());
  korda::test::RefusingPort refusing;
  Options options;
  options.ftp_port = std::to_string(refusing.port());
  kdr.Configure(options, nullptr);
  WriteFile(kdr.root() + "/faults", "MQCreateQueue@kdr_requests=0xC00E0025\n");
  ProcessResult install = kdr.Run({"/install"});
  ASSERT_EQ(install.exit_status, 0) << install.out << install.err;
  // Reported stopped with ERROR_SERVICE_SPECIFIC_ERROR; no crash, so it
  // stays stopped (every look at it would start a restart).
  EXPECT_TRUE(WaitFor(
      [&] {
        return kdr.History().find("status state=1 checkpoint=0 waithint=0 win32=1066 specific=1") != std::string::npos;
      },
      60s))
      << kdr.History();
  EXPECT_EQ(kdr.State(), "1 STOPPED");
  EXPECT_EQ(kdr.History().find("restart"), std::string::npos) << kdr.History();
  EXPECT_EQ(kdr.History().find("win32=1067"), std::string::npos);  // never a crash
}

}  // namespace
