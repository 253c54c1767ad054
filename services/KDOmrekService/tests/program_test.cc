// KDOmrekService_pgtest in "/app" mode in a folder of the test's own, over
// the PostgreSQL stand-ins of pkb and GeoObjects, and its start as a service
// of the stand-in service manager; and the real program's start against a
// SQL Server name that nobody answers.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cp1251.h"
#include "installed_service.h"
#include "service_history.h"
#include "services/KDOmrekService/tests/expected_document.h"
#include "services/KDOmrekService/tests/passport_db.h"
#include "testsupport.h"

namespace {

using korda::test::BackgroundProcess;
using korda::test::ReadFile;
using korda::test::TempDir;
using korda::test::WaitFor;
using korda::test::WriteFile;
using omrek_test::ExpectedDocument;
using omrek_test::PassportDatabases;
using korda::test::ToCp1251;

constexpr int kLayer = 7;
// An upper bound for one wait, generous because the program must start, connect and make several
// passes within it.
const auto kLimit = std::chrono::minutes(3);

// An unset variable gives an empty path, because building a std::string from a null pointer is
// undefined.
std::string Program(const char* variable) {
  const char* path = std::getenv(variable);
  return path ? path : "";
}

// The values are text since WriteSetup pastes them into Setup.ini as they stand. The defaults
// describe a run that takes all rows, with no record-number file.
struct Options {
  std::string dbglevel = "1";
  std::string use_load_file = "0";
  std::string load_file = "";
  std::string source_port;  // the cluster's port unless set
  bool without_layer = false;
};

class ProgramRun : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = std::make_unique<PassportDatabases>();
    db_->CreateGeoObjects();
  }

  // Setup.ini in the test's folder, or in folder.
  void WriteSetup(const Options& o, const std::string& folder = "") {
    const auto& pg = db_->pg;
    // Source and product share one server and one database here; they differ by login, and
    // KDSCHEMA is the product login's name. Every line ends in CRLF, and the password tests below
    // need that: they find a key by the newline before it and the end of its value by the carriage
    // return.
    std::string text =
        "[SERVICE]\r\nINNER_NAME=KDOmrekTest\r\nDISPLAY_NAME=KDOmrek test\r\nEVENT_SOURCE=KDOmrekTest\r\n"
        "[MAIN]\r\nDBGLEVEL=" + o.dbglevel + "\r\nREADTIMEOUT=0\r\nTREVINOMREKSERVER=" + pg.host +
        "\r\nTREVINOMREKPORT=" + (o.source_port.empty() ? pg.port : o.source_port) +
        "\r\nTREVINOMREKDATABASE=" + db_->database + "\r\nAUTHUSERNAME=" + db_->source->name() +
        "\r\nAUTHUSERPASSWORD=" + db_->source->password() + "\r\nUSELOADFILE=" + o.use_load_file +
        "\r\nLOADFILE=" + o.load_file + "\r\n[SENDER]\r\nKDSERVER=" + pg.host + "\r\nKDPORT=" + pg.port +
        "\r\nTYPE=1\r\nKDDATABASE=" + db_->database + "\r\nKDAUTHUSERNAME=" + db_->product->name() +
        "\r\nKDAUTHUSERPASSWORD=" + db_->product->password() + "\r\nKDSCHEMA=" + db_->product->name() + "\r\n" +
        (o.without_layer ? "" : "LAYERID=" + std::to_string(kLayer) + "\r\n");
    std::string path = (folder.empty() ? dir_.path() : folder) + "/Setup.ini";
    WriteFile(path, text);
    chmod(path.c_str(), 0600);  // it holds passwords
  }

  // Writes Setup.ini anew on every call, so a test that edits the file by hand must launch the
  // process itself or lose its edit. The file lies in dir_, which is also the program's working
  // folder.
  void Start(const Options& o, const std::vector<std::string>& env = {}, const char* program = "KDOMREK_PGTEST") {
    WriteSetup(o);
    // The client encoding makes PostgreSQL exchange text in windows-1251, the bytes that ToCp1251
    // gives. The time zone fixes local time at UTC+3 for the dates used here, so 12:00:00 in pkb
    // is expected as 09:00:00 in GeoObjects.
    std::vector<std::string> all = {"PGCLIENTENCODING=WIN1251", "TZ=Europe/Moscow"};
    all.insert(all.end(), env.begin(), env.end());
    process_ = std::make_unique<BackgroundProcess>(Program(program), std::vector<std::string>{"/app"}, dir_.path(),
                                                   dir_.File("console.log"), all);
  }

  // SIGKILL leaves the program no chance to finish its work, so a test waits for what it needs
  // before it calls this. A second call does nothing, which lets TearDown follow a test's own
  // Stop.
  void Stop() {
    if (process_) process_->Stop(SIGKILL, std::chrono::seconds(30));
    process_.reset();
  }
  // Reached also when a failed ASSERT has left the test early, so the program does not outlive its
  // folder and its database.
  void TearDown() override { Stop(); }

  // Counts newlines, so a last line that is still being written does not count: "a\nb" gives 1.
  int Stamps() {
    std::string text = ReadFile(dir_.File("saverequest.txt"));
    int lines = 0;
    for (char c : text) lines += c == '\n';
    return lines;
  }
  // The count covers the whole file, not the time since the call. A test that wants fresh passes
  // adds the present Stamps() to its number or deletes the file first. The comparison is "at
  // least" because passes go on while the test looks.
  bool WaitForStamps(int count) {
    return WaitFor([&] { return Stamps() >= count; }, kLimit);
  }
  std::string Console() { return ReadFile(dir_.File("console.log")); }

  // Selects by layer and origin id, the same pair as the writer's lookup statement. An OriginData
  // that is still NULL comes back as nullopt, which is how an object not yet written is told from
  // a written one.
  std::optional<std::string> DataOf(const std::string& origin) {
    return db_->product_sql().Value("SELECT \"OriginData\" FROM \"GeoObjects\" WHERE \"LayerId\" = " +
                                    std::to_string(kLayer) + " AND \"OriginId\" = " + omrek_test::Quoted(origin));
  }
  std::optional<std::string> DateOf(const std::string& origin) {
    return db_->product_sql().Value("SELECT \"UTCLastUpdate\" FROM \"GeoObjects\" WHERE \"LayerId\" = " +
                                    std::to_string(kLayer) + " AND \"OriginId\" = " + omrek_test::Quoted(origin));
  }
  // Waits for the document alone. The update statement for a passport with a date sets both
  // columns at once, so DateOf may be read straight afterwards.
  bool WaitForData(const std::string& origin) {
    return WaitFor([&] { return DataOf(origin).has_value(); }, kLimit);
  }

  // Members are destroyed in reverse order: the process first, then its folder, then the databases
  // it was connected to.
  std::unique_ptr<PassportDatabases> db_;
  TempDir dir_;
  std::unique_ptr<BackgroundProcess> process_;
};

TEST_F(ProgramRun, RowsBecomeTheDocumentsOfTheirGeoObjects) {
  db_->CreatePkb();
  std::string long_comment(1024, 'k');  // the column holds 1024
  // Nearly every value tries a conversion of its own: outer spaces, quotes and an ampersand in a
  // name, an empty string, a text at the column's full width, a fraction, a negative number, and a
  // column that has no place in the document.
  db_->InsertPkb({{"recnum", "5"},
                  {"name", ToCp1251("  \"Школа №5\" & Co ")},
                  {"address_string", ToCp1251(" ул. Ленина, 1 ")},
                  {"updated", "2016-03-01 12:00:00"},
                  {"built_year", ""},
                  {"phone", " 123 "},
                  {"comment", long_comment},
                  {"house", "12 & A"},
                  {"fire_station_dist", "12.5"},
                  {"floors", "3"},
                  {"humans_total", "-4"},
                  {"id_trevin", "not in the document"}});
  db_->InsertPkb({{"recnum", "6"}});  // every other column NULL
  db_->InsertPkb({{"recnum", "8"}, {"updated", "2016-03-01 12:00:00"}});  // no geo-object in the layer
  db_->AddGeoObject(kLayer, "5");
  db_->AddGeoObject(kLayer, "6");
  db_->AddGeoObject(kLayer + 1, "8");
  Start(Options());
  ASSERT_TRUE(WaitForData("5")) << Console();
  ASSERT_TRUE(WaitForData("6")) << Console();
  // The passes go on after both documents are there, so row 8 has had its chances to be written
  // wrongly before the checks below.
  ASSERT_TRUE(WaitForStamps(3)) << Console();
  Stop();

  // In the name the outer spaces, both quotes and the ampersand go, and the spaces on either side
  // of the ampersand stay, hence two before "Co". The house keeps its ampersand, so that removal
  // does not apply to every text. The comment is cut from 1024 characters to 1022, 12.5 gets three
  // decimals, and the empty built_year and id_trevin do not appear at all.
  EXPECT_EQ(DataOf("5"), ExpectedDocument({{"org_name", ToCp1251("Школа №5  Co")},
                                           {"address_string", ToCp1251("ул. Ленина, 1")},
                                           {"updated", "2016-03-01 09:00:00"},
                                           {"phone", "123"},
                                           {"comment", std::string(1022, 'k')},
                                           {"house", "12 & A"},
                                           {"fire_station_dist", "12.500"},
                                           {"floors", "3"},
                                           {"humans_total", "-4"}}));
  EXPECT_EQ(DateOf("5"), "2016-03-01 09:00:00");
  EXPECT_EQ(DataOf("6"), ExpectedDocument({}));
  EXPECT_EQ(DateOf("6"), std::nullopt);  // no update date: the document alone
  // Still the three objects added above: a row without a geo-object in the layer does not create
  // one.
  EXPECT_EQ(db_->product_sql().Value("SELECT count(*) FROM \"GeoObjects\""), "3");
  // Asked without the layer, because this object is in layer 8 and DataOf, bound to layer 7, would
  // give nullopt whatever its data held.
  EXPECT_EQ(db_->product_sql().Value("SELECT \"OriginData\" FROM \"GeoObjects\" WHERE \"OriginId\" = '8'"),
            std::nullopt);

  // regex_match must cover the whole line, so a trailing carriage return or any other text after
  // the seconds fails the test.
  std::istringstream stamps(ReadFile(dir_.File("saverequest.txt")));
  std::string line;
  std::regex stamp("[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}");
  while (std::getline(stamps, line)) EXPECT_TRUE(std::regex_match(line, stamp)) << line;
}

// The same input and result as recnum 5 in the test above, 12:00:00 becoming 09:00:00, with the
// other form of the pkb table.
TEST_F(ProgramRun, TimestampDateColumnIsReadAsLocalTimeToo) {
  db_->CreatePkb(true);
  db_->InsertPkb({{"recnum", "5"}, {"updated", "2016-03-01 12:00:00"}});
  db_->AddGeoObject(kLayer, "5");
  Start(Options());
  ASSERT_TRUE(WaitForData("5")) << Console();
  EXPECT_EQ(DateOf("5"), "2016-03-01 09:00:00");
}

// A file that is in use but absent or empty leaves the number set empty, and the statement then
// asks for recnum in (-1), which none of the three rows has. An empty LOADFILE is different: it
// turns the filter off and all three rows are written, just as with USELOADFILE=0.
TEST_F(ProgramRun, RecordNumberFileChoosesTheRows) {
  struct Case {
    const char* label;
    const char* use;
    const char* setting;
    const char* file;  // nullptr: no file
    std::set<std::string> written;
  } cases[] = {
      {"no file", "1", "numbers.txt", nullptr, {}},
      {"empty file", "1", "numbers.txt", "", {}},
      {"two numbers", "1", "numbers.txt", "2\n3\n", {"2", "3"}},
      {"no file setting", "1", "", nullptr, {"1", "2", "3"}},
      {"file not used", "0", "numbers.txt", "2\n", {"1", "2", "3"}},
  };
  db_->CreatePkb();
  for (const char* n : {"1", "2", "3"}) db_->InsertPkb({{"recnum", n}, {"updated", "2016-03-01 12:00:00"}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Starts the case with undocumented objects, since a document left by the case before would
    // satisfy WaitForData at once. The rows of pkb are the same for all cases.
    db_->CreateGeoObjects();
    for (const char* n : {"1", "2", "3"}) db_->AddGeoObject(kLayer, n);
    // Clears what an earlier case left. In the first case there is nothing to delete, and the
    // failed unlink does not matter.
    unlink(dir_.File("numbers.txt").c_str());
    unlink(dir_.File("saverequest.txt").c_str());
    if (c.file) WriteFile(dir_.File("numbers.txt"), c.file);
    Options o;
    o.use_load_file = c.use;
    o.load_file = c.setting;
    Start(o);
    // For a case that expects no rows this loop does nothing, and the wait for three more stamps
    // is what gives the program time to go wrong.
    for (const std::string& n : c.written) ASSERT_TRUE(WaitForData(n)) << n << Console();
    // Later passes would have taken any other row by now.
    ASSERT_TRUE(WaitForStamps(Stamps() + 3)) << Console();
    Stop();
    // Checks both directions: a chosen row must have its document and any other must not.
    for (const char* n : {"1", "2", "3"}) EXPECT_EQ(DataOf(n).has_value(), c.written.count(n) == 1) << n;
  }
}

// The document and the stamps must arrive as well, so the empty log comes from a program that
// worked and not from one that failed to start.
TEST_F(ProgramRun, DebugLevelZeroPrintsNothing) {
  db_->CreatePkb();
  db_->InsertPkb({{"recnum", "1"}});
  db_->AddGeoObject(kLayer, "1");
  Options o;
  o.dbglevel = "0";
  Start(o);
  ASSERT_TRUE(WaitForData("1"));
  ASSERT_TRUE(WaitForStamps(3));
  Stop();
  EXPECT_EQ(Console(), "");
}

// A database that refuses: the program's line every pass, the driver's
// reason once, never the password.
TEST_F(ProgramRun, ARefusingDatabaseIsSaidOnceWithTheDriversReason) {
  db_->CreatePkb();
  db_->InsertPkb({{"recnum", "1"}});
  db_->AddGeoObject(kLayer, "1");
  // part_line is the program's own message for the connection that fails, which tells whether the
  // source or the product login was refused.
  struct Case {
    const char* name;
    const char* password_key;
    std::string part_line;
  };
  const Case cases[] = {
      {"passport database", "AUTHUSERPASSWORD=", "Not connect with database TrevinOmrek!"},
      {"product database", "KDAUTHUSERPASSWORD=", "child Not connect with database '" + db_->database + "'!"},
  };
  // The process id makes the text distinctive, so finding it in the log could hardly be chance.
  const std::string wrong = "Wrong-Pw-" + std::to_string(getpid());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteSetup(Options());
    std::string ini = ReadFile(dir_.File("Setup.ini"));
    // The leading newline pins the whole key, because AUTHUSERPASSWORD= is also the tail of
    // KDAUTHUSERPASSWORD=.
    size_t at = ini.find("\n" + std::string(c.password_key));
    ASSERT_NE(std::string::npos, at);
    // Steps over that newline and the key to the first character of the value; the replacement
    // then runs up to the carriage return.
    at += 1 + std::strlen(c.password_key);
    ini.replace(at, ini.find('\r', at) - at, wrong);
    WriteFile(dir_.File("Setup.ini"), ini);
    // Launched here and not by Start, which would write Setup.ini again with the right password.
    process_ = std::make_unique<BackgroundProcess>(
        Program("KDOMREK_PGTEST"), std::vector<std::string>{"/app"}, dir_.path(), dir_.File("console.log"),
        std::vector<std::string>{"PGCLIENTENCODING=WIN1251", "TZ=Europe/Moscow"});
    // Three failures are awaited so that a driver's reason printed on every pass would show up as
    // more than one below.
    ASSERT_TRUE(WaitFor([&] { return korda::test::Count(Console(), c.part_line) >= 3; }, kLimit))
        << Console();
    // One copy for all the checks, as the program is still running and its log still grows.
    const std::string log = Console();
    EXPECT_EQ(1u, korda::test::Count(log, ": connect failed: SQLSTATE 08001: ")) << log;
    EXPECT_NE(std::string::npos, log.find("password authentication failed")) << log;
    EXPECT_EQ(std::string::npos, log.find(wrong)) << log;
    EXPECT_LT(log.find(c.part_line), log.find("connect failed")) << log;
    Stop();
    // The next case counts lines from zero; lines left here would meet its expected numbers too
    // early.
    std::remove(dir_.File("console.log").c_str());
  }
}

// A user named like the password in another case: the driver's message
// names the user, so it holds the password and is withheld every pass, in
// the diagnostics as in the connect's reason.
TEST_F(ProgramRun, ADriverMessageHoldingThePasswordIsWithheldEveryPass) {
  db_->CreatePkb();
  WriteSetup(Options());
  std::string ini = ReadFile(dir_.File("Setup.ini"));
  // The two values differ in case alone, so a byte-for-byte search for the password would miss it
  // in a message that names the user.
  for (const auto& [key, value] :
       std::map<std::string, std::string>{{"AUTHUSERNAME=", "Secret9X"}, {"AUTHUSERPASSWORD=", "secret9x"}}) {
    size_t at = ini.find("\n" + key);
    ASSERT_NE(std::string::npos, at) << key;
    at += 1 + key.size();
    ini.replace(at, ini.find('\r', at) - at, value);
  }
  WriteFile(dir_.File("Setup.ini"), ini);
  process_ = std::make_unique<BackgroundProcess>(
      Program("KDOMREK_PGTEST"), std::vector<std::string>{"/app"}, dir_.path(), dir_.File("console.log"),
      std::vector<std::string>{"PGCLIENTENCODING=WIN1251", "TZ=Europe/Moscow"});
  const std::string withheld = "(the message is withheld: it holds the password)";
  // Waits for the diagnostics line, which comes on every pass; the connect's reason comes once and
  // could not show that three passes went by.
  ASSERT_TRUE(WaitFor([&] { return korda::test::Count(Console(), "database  08001:1:") >= 3; }, kLimit))
      << Console();
  Stop();
  const std::string log = Console();
  // The program's own line serves as the count of passes, and the diagnostics heading must appear
  // exactly as often.
  const size_t passes = korda::test::Count(log, "Not connect with database TrevinOmrek!");
  EXPECT_GE(passes, 3u) << log;
  EXPECT_EQ(passes, korda::test::Count(log, "whilst running connect to TrevinOmrek")) << log;
  EXPECT_GE(korda::test::Count(log, "database  08001:1:"), 3u) << log;
  EXPECT_EQ(1u, korda::test::Count(log, ": connect failed: SQLSTATE 08001: " + withheld)) << log;
  // One notice belongs to the connect's reason and at least three to the diagnostics of the
  // passes.
  EXPECT_GE(korda::test::Count(log, withheld), 1u + 3u) << log;
  // Lowered so that one search finds either spelling. The cast matters for bytes above 127, which
  // may be negative as char and are then outside what tolower accepts.
  std::string lower = log;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_EQ(std::string::npos, lower.find("secret9x")) << log;
  EXPECT_EQ(std::string::npos, log.find("password authentication failed")) << log;
}

// LOCPATH tells the C library where to look for locales, so an empty folder leaves it none to
// find. pkb has no rows here: a pass leaves its stamp even when there is nothing to write.
TEST_F(ProgramRun, TheProgramRunsWithOrWithoutItsLocale) {
  db_->CreatePkb();
  TempDir no_locales;
  struct Case {
    const char* label;
    std::vector<std::string> env;
  } cases[] = {{"ru_RU.CP1251", {}}, {"no locale at all", {"LOCPATH=" + no_locales.path()}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Without this the stamps of the first case would satisfy the wait of the second before its
    // program had made a pass.
    unlink(dir_.File("saverequest.txt").c_str());
    Start(Options(), c.env);
    EXPECT_TRUE(WaitForStamps(2)) << Console();
    // The passes may stamp before the main thread has said it started.
    EXPECT_TRUE(WaitFor([&] { return Console().find("Service is started\n") != std::string::npos; }, kLimit))
        << Console();
    Stop();
    EXPECT_EQ(Console().find("bug in program"), std::string::npos) << Console();
  }
}

TEST_F(ProgramRun, MissingSettingStartsNoThread) {
  Options o;
  o.without_layer = true;
  WriteSetup(o);
  // The program has to end by itself here, so it is run to its exit instead of in the background;
  // the exit status is looked at once a timeout is ruled out.
  auto r = korda::test::RunProgram(Program("KDOMREK_PGTEST"), {"/app"}, dir_.path(), kLimit);
  ASSERT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_status, 1);  // it could not start
  // Once by the entry routine, once by the run routine; then it returns.
  EXPECT_EQ(r.out,
            "error code = -14\nError code [-14]\r\nStarting service...\nLoad parameters ...\nerror code = -14\n");
  // With no stamp file there was no pass, which is the outward sign that no thread started.
  struct stat st;
  EXPECT_NE(stat(dir_.File("saverequest.txt").c_str(), &st), 0);
}

// Started by the service manager in another folder, the service reads the
// Setup.ini beside its executable from its first line on: a whole one gives
// no error code, one without LAYERID its own code and no other.
TEST_F(ProgramRun, AServiceReadsTheSettingsBesideItsExecutable) {
  // A null code means that no error code may appear in the log at all.
  struct Case {
    bool without_layer;
    const char* code;
    const char* awaited;  // in the log once the settings were read
  } cases[] = {{false, nullptr, "Service is started\n"}, {true, "-14", "error code = -14\n"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.without_layer ? "without LAYERID" : "whole file");
    // The service name matches the INNER_NAME that WriteSetup puts into Setup.ini.
    korda::test::InstalledService service(Program("KDOMREK_PGTEST"), "KDOmrekTest",
                                          {"PGCLIENTENCODING=WIN1251", "TZ=Europe/Moscow"});
    Options o;
    o.without_layer = c.without_layer;
    // Must come before Install, after which the service is already expected to run and to have
    // read its settings.
    WriteSetup(o, service.folder());
    korda::test::ProcessResult install = service.Install();
    ASSERT_EQ(install.exit_status, 0) << install.out << install.err;
    ASSERT_TRUE(WaitFor([&] { return service.Log().find(c.awaited) != std::string::npos; }, kLimit))
        << service.Log();
    EXPECT_TRUE(korda::test::OnlyErrorCode(service.Log(), c.code)) << service.Log();
    if (!c.code) {
      EXPECT_EQ(service.State(), "4 RUNNING");
    }
  }
}

// A service whose Setup.ini lacks a required key stops once, with the key's
// code in its status and its console log, and stays stopped: every look at
// it for 10 s finds it so, and a stop request is answered.
TEST_F(ProgramRun, AServiceWithoutARequiredSettingStopsOnceWithItsCode) {
  korda::test::InstalledService service(Program("KDOMREK_PGTEST"), "KDOmrekTest",
                                        {"PGCLIENTENCODING=WIN1251", "TZ=Europe/Moscow"});
  Options o;
  o.without_layer = true;
  WriteSetup(o, service.folder());
  korda::test::ProcessResult install = service.Install();
  ASSERT_EQ(install.exit_status, 0) << install.out << install.err;
  ASSERT_TRUE(WaitFor([&] { return service.State() == "1 STOPPED"; }, kLimit)) << service.Log();
  // Each look at a failed service would start its restart.
  for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
       std::chrono::steady_clock::now() < end;)
    service.State();
  // The stops are compared as a whole list, so a second stop would fail the test even with the
  // right code. The number is 2^32 - 14 = 4294967282, and 1066 is the Win32 error that says a
  // service-specific code follows.
  korda::test::ServiceHistory history = korda::test::ReadServiceHistory(service.Control("history").out);
  EXPECT_LE(history.restarts, 3);
  // -14 as the 32-bit service-specific exit code.
  EXPECT_EQ(std::vector<std::string>({"win32=1066 specific=4294967282"}), history.stopped)
      << service.Control("history").out;
  EXPECT_EQ(service.State(), "1 STOPPED");
  EXPECT_NE(service.Control("query").out.find("  specific    4294967282 (-14)\n"), std::string::npos)
      << service.Control("query").out;
  EXPECT_NE(service.Log().find("Error code [-14]"), std::string::npos) << service.Log();
  // 1062 is the Win32 error for a service that is not active, and 1061 the one for a service that
  // cannot accept controls at the moment.
  korda::test::ProcessResult stop = service.Control("stop");
  EXPECT_NE(stop.out.find("  state       1 STOPPED\n"), std::string::npos) << stop.out << stop.err;
  EXPECT_NE(stop.err.find("error 1062"), std::string::npos) << stop.err;  // not active; never 1061
}

// Needs no pkb table, since the connection is refused before any statement could run. The port
// belongs to RefusingPort, which must live as long as the program tries it.
TEST_F(ProgramRun, SqlServerSourceThatRefusesGivesDiagnosticsAndNoStamp) {
  korda::test::RefusingPort closed;
  Options o;
  o.source_port = std::to_string(closed.port());
  Start(o, {}, "KDOMREK_PROGRAM");
  // The newline is part of the text searched for, so a message that is half written is not counted
  // yet.
  auto failures = [&] {
    std::string out = Console();
    size_t n = 0;
    for (size_t at = out.find("Not connect with database TrevinOmrek!\n"); at != std::string::npos;
         at = out.find("Not connect with database TrevinOmrek!\n", at + 1)) {
      ++n;
    }
    return n;
  };
  // The second failure shows that the program tries again after the first.
  ASSERT_TRUE(WaitFor([&] { return failures() >= 2; }, kLimit)) << Console();
  Stop();
  std::string out = Console();
  EXPECT_NE(out.find("  database:  \nThe driver reported the following diagnostics whilst running connect to TrevinOmrek"),
            std::string::npos)
      << out;
  // The leading three digits and the SQLSTATE are left open; the shape of the line is what is
  // tested.
  EXPECT_TRUE(std::regex_search(out, std::regex("[0-9]{3}  database  [0-9A-Z]{5}:1:"))) << out;
  struct stat st;
  EXPECT_NE(stat(dir_.File("saverequest.txt").c_str(), &st), 0);
}

}  // namespace
