// TavrelVostan as a program: its command keys, the service life cycle with
// the stand-in's service manager, and the SOAP listener, driven by the
// geo-layer test client and raw requests, against the postgres fixture.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "installed_service.h"
#include "strict_xml.h"
#include "testsupport.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using korda::test::BackgroundProcess;
using korda::test::PgRoleSchema;
using korda::test::ProcessResult;
using korda::test::RefusingPort;
using korda::test::RunProgram;
using korda::test::TempDir;
using korda::test::WaitFor;

std::string Env(const char* name) { return std::getenv(name) ? std::getenv(name) : ""; }

using korda::test::Count;
const char kUsage[] = "Command line keys: /INSTALL, INSTALL-AUTO, /APP, /UNINSTALL .";

size_t FilesUnder(const std::string& folder, const std::string& ending) {
  size_t n = 0;
  std::error_code ignored;
  if (!fs::exists(folder, ignored)) return 0;
  for (auto it = fs::recursive_directory_iterator(folder, ignored); it != fs::recursive_directory_iterator(); ++it) {
    std::string name = it->path().filename().string();
    if (it->is_regular_file() && name.size() >= ending.size() &&
        name.compare(name.size() - ending.size(), ending.size(), ending) == 0)
      ++n;
  }
  return n;
}

// Listens on a port of every interface with address reuse, as the
// program's predecessor does until it ends.
class PortHolder {
 public:
  explicit PortHolder(int port) {
    // Not inherited: the program started meanwhile must not hold it too.
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    ok_ = fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && listen(fd_, 4) == 0;
  }
  ~PortHolder() { Release(); }
  PortHolder(const PortHolder&) = delete;
  PortHolder& operator=(const PortHolder&) = delete;
  bool ok() const { return ok_; }
  void Release() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
  bool ok_ = false;
};

class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    signal(SIGPIPE, SIG_IGN);
    pg_ = korda::test::Postgres();
    db_.reset(new PgRoleSchema("tavrelp", pg_.database));
    ASSERT_TRUE(db_->ok());
    ASSERT_EQ(db_->CreateProductSchema(), "");
    port_.reset(new RefusingPort(RefusingPort::kForServerUnderTest));
  }
  void TearDown() override {
    if (program_) program_->Stop(SIGKILL, 10s);
  }

  std::map<std::string, std::string> Settings() {
    return {{"SERVICE/INNER_NAME", "TavrelVostanTest"},
            {"SERVICE/DISPLAY_NAME", "TavrelVostan Test"},
            {"SERVICE/EVENT_SOURCE", "TavrelVostan"},
            {"MAIN/DBGLEVEL", "1"},
            {"READDATABASE/KDSERVER", pg_.host},
            {"READDATABASE/KDPORT", pg_.port},
            {"READDATABASE/TYPE", "1"},
            {"READDATABASE/TIMEOUTINSECONDS", "1"},
            {"READDATABASE/KDDATABASE", pg_.database},
            {"READDATABASE/AUTHUSERNAME", db_->name()},
            {"READDATABASE/AUTHUSERPASSWORD", db_->password()},
            {"READDATABASE/KDSCHEMA", db_->name()},
            {"READDATABASE/TTLOBJECTINDAYS", "1"},
            {"LISTEN_ADDRESS/PORT", std::to_string(port_->port())},
            {"LISTEN_ADDRESS/SERVER", "127.0.0.1"}};
  }
  void WriteSetup(const std::map<std::string, std::string>& settings, const std::string& folder) {
    std::map<std::string, std::string> sections;
    for (const auto& [key, value] : settings) {
      size_t slash = key.find('/');
      sections[key.substr(0, slash)] += key.substr(slash + 1) + "=" + value + "\n";
    }
    std::string text;
    for (const auto& [section, lines] : sections) text += "[" + section + "]\n" + lines;
    korda::test::WriteFile(folder + "/Setup.ini", text);
  }
  std::vector<std::string> ProgramEnv() {
    return {"KORDA_WINPORT_ROOT=" + root_.path(), "PGCLIENTENCODING=WIN1251"};
  }
  void Start(const std::string& key = "/app") {
    WriteSetup(Settings(), dir_.path());
    program_.reset(new BackgroundProcess(Env("TAVRELVOSTAN"), {key}, dir_.path(), dir_.File("program.log"),
                                         ProgramEnv()));
    ASSERT_TRUE(WaitFor([&] { return Log().find("Starting to listen address on [127.0.0.1:") != std::string::npos; },
                        60s))
        << Log();
  }
  std::string Log() { return korda::test::ReadFile(dir_.File("program.log")); }
  std::string Endpoint() { return "http://127.0.0.1:" + std::to_string(port_->port()) + "/"; }
  // The client's answer; a refused connection (still binding) is tried again.
  ProcessResult Client(const std::vector<std::string>& args) {
    std::vector<std::string> all = {Endpoint()};
    all.insert(all.end(), args.begin(), args.end());
    ProcessResult r;
    WaitFor(
        [&] {
          r = RunProgram(Env("KORDA_GEOLAYER_CLIENT"), all, dir_.path(), 120s);
          return r.out.find("onnection refused") == std::string::npos;
        },
        60s);
    return r;
  }
  ProcessResult Raw(const std::string& which) {
    return RunProgram("/usr/bin/python3", {Env("TAVRELVOSTAN_RAW_CLIENT"), std::to_string(port_->port()), which,
                                           Env("GEOLAYER_NS1_URI")},
                      dir_.path(), 180s);
  }
  void InsertGeoObjects(const std::string& rows) {
    bool inserted = false;
    std::string out = db_->Admin("SET search_path TO " + db_->name() +
                                 "; INSERT INTO \"GeoObjects\" (\"Id\",\"OriginId\",\"Name\",\"OriginData\",\"Latitude\","
                                 "\"Longitude\",\"UTCLastUpdate\",\"LayerId\",\"Enable\") VALUES " + rows + ";",
                                 &inserted);
    ASSERT_TRUE(inserted) << out;
  }
  // Asks for the objects until the answer holds `count` elements `element`
  // (the cache is filled by the poller's first pass) or does not parse.
  void ObjectsParsedStrictly(const char* element, size_t count, std::string* body, korda::test::StrictXml* xml) {
    ASSERT_TRUE(WaitFor(
        [&] {
          *body = Raw("objects").out;
          *xml = korda::test::ParseStrictXml(*body);
          return !xml->ok || xml->All(element).size() >= count;
        },
        120s))
        << *body << "\n" << Log();
  }
  size_t DayLogLines() {
    size_t n = 0;
    std::error_code ignored;
    if (!fs::exists(dir_.File("log"), ignored)) return 0;
    for (auto it = fs::recursive_directory_iterator(dir_.File("log"), ignored); it != fs::recursive_directory_iterator();
         ++it)
      if (it->is_regular_file())
        for (char c : korda::test::ReadFile(it->path().string())) n += c == '\n';
    return n;
  }

  korda::test::PgSettings pg_;
  std::unique_ptr<PgRoleSchema> db_;
  std::unique_ptr<RefusingPort> port_;
  TempDir dir_, root_;
  std::unique_ptr<BackgroundProcess> program_;
};

TEST_F(ProgramTest, ProductTextsWithCharactersXmlForbidsAreAnsweredAsAStrictParserReadsThem) {
  // One object for each control character XML forbids (the database holds
  // no U+0000; windows-1251, the program's side, has no U+FFFE or U+FFFF),
  // in its name and in its document as the raw character and as a
  // reference; one whose tab, LF and CR stay.
  std::string rows;
  std::map<std::string, std::pair<std::string, std::string>> expected;  // id -> name, attribute value
  for (int c = 1; c < 0x20; ++c) {
    if (c == '\t' || c == '\n' || c == '\r') continue;
    std::string n = std::to_string(c);
    char reference[16];
    std::snprintf(reference, sizeof reference, c % 2 ? "&#x%X;" : "&#%d;", c);
    rows += std::string(rows.empty() ? "" : ",") + "(" + n + ", 'o" + n + "', 'Na' || chr(" + n + ") || 'me" + n +
            "', '<data><info><key name=\"Ca' || chr(" + n + ") || 'p" + n + "\" code=\"c\">v" + reference + "al' || chr(" +
            n + ") || '" + n + "</key></info></data>', 55.7, 37.6, now() at time zone 'utc', 0, 1)";
    expected[n] = {"Name" + n, "val" + n};
  }
  rows += ", (100, 'o100', 'T' || chr(9) || 'a' || chr(10) || 'b' || chr(13) || 'c', "
          "'<data><info><key name=\"t\" code=\"c\">x&#9;y&#10;z&#13;w</key></info></data>', 55.7, 37.6, "
          "now() at time zone 'utc', 0, 1)";
  expected["100"] = {"T\ta\nb\rc", "x\ty\nz\rw"};
  ASSERT_NO_FATAL_FAILURE(InsertGeoObjects(rows));
  Start();
  std::string body;
  korda::test::StrictXml xml;
  ASSERT_NO_FATAL_FAILURE(ObjectsParsedStrictly("name", expected.size(), &body, &xml));
  ASSERT_TRUE(xml.ok) << xml.error << "\n" << body;
  // Each object's attributes come before its id, its name after it.
  std::string id, value;
  std::map<std::string, std::pair<std::string, std::string>> seen;
  for (const auto& [name, text] : xml.items) {
    if (name == "value") value = text;
    if (name == "id") {
      id = text;
      seen[id].second = value;
    }
    if (name == "name") seen[id].first = text;
  }
  EXPECT_EQ(expected, seen) << body;
}

// References to surrogates and to values beyond U+10FFFF in a document: a
// parser that decodes them writes bytes that are no UTF-8, and the answer
// was refused whole. They go as the other forbidden references do.
TEST_F(ProgramTest, DocumentReferencesToNoCharacterAreDroppedFromTheAnswer) {
  const char* references[] = {"&#xD800;", "&#55296;", "&#xDFFF;", "&#xdc00;", "&#x110000;", "&#1114112;",
                              "&#xFFFFFFFF;", "&#xFFFE;"};
  std::string rows;
  std::map<std::string, std::string> expected;  // id -> attribute value
  int id = 0;
  for (const char* reference : references) {
    std::string n = std::to_string(++id);
    rows += std::string(rows.empty() ? "" : ",") + "(" + n + ", 'o" + n + "', 'name" + n +
            "', '<data><info><key name=\"c" + reference + "\" code=\"c\">v" + reference + "al" + n +
            "</key></info></data>', 55.7, 37.6, now() at time zone 'utc', 0, 1)";
    expected[n] = "val" + n;
  }
  // The characters next to the ranges stay.
  rows += ", (100, 'o100', 'name100', '<data><info><key name=\"t\" code=\"c\">&#xD7FF;&#xE000;&#x10FFFF;</key>"
          "</info></data>', 55.7, 37.6, now() at time zone 'utc', 0, 1)";
  expected["100"] = "\xED\x9F\xBF\xEE\x80\x80\xF4\x8F\xBF\xBF";
  ASSERT_NO_FATAL_FAILURE(InsertGeoObjects(rows));
  Start();
  std::string body;
  korda::test::StrictXml xml;
  ASSERT_NO_FATAL_FAILURE(ObjectsParsedStrictly("id", expected.size(), &body, &xml));
  ASSERT_TRUE(xml.ok) << xml.error << "\n" << body;
  std::string value;
  std::map<std::string, std::string> seen;
  for (const auto& [name, text] : xml.items) {
    if (name == "value") value = text;
    if (name == "id") seen[text] = value;
  }
  EXPECT_EQ(expected, seen) << body;
}

TEST_F(ProgramTest, CommandKeys) {
  WriteSetup(Settings(), dir_.path());
  ProcessResult stop = RunProgram(Env("TAVRELVOSTAN"), {"/stop"}, dir_.path(), 60s, ProgramEnv());
  EXPECT_EQ(stop.exit_status, 0);
  EXPECT_NE(stop.out.find(kUsage), std::string::npos) << stop.out;
  // Missing settings: the code, and the program goes on.
  korda::test::WriteFile(dir_.File("Setup.ini"), "[SERVICE]\nINNER_NAME=x\n");
  ProcessResult incomplete = RunProgram(Env("TAVRELVOSTAN"), {"/what"}, dir_.path(), 60s, ProgramEnv());
  EXPECT_EQ(incomplete.exit_status, 0);
  EXPECT_NE(incomplete.out.find("error code = -2\n"), std::string::npos) << incomplete.out;
  EXPECT_NE(incomplete.out.find("Error code [-2]\r\n"), std::string::npos);
  EXPECT_NE(incomplete.out.find(kUsage), std::string::npos);
  EXPECT_EQ(incomplete.out.find("bug in program"), std::string::npos);
}

// Where the Windows locale name has no system locale behind it, start-up
// still goes on (the classic locale stands in).
TEST_F(ProgramTest, ALocaleTheSystemLacksIsNoBug) {
  WriteSetup(Settings(), dir_.path());
  for (const char* locpath : {"", "LOCPATH=/nonexistent"}) {
    SCOPED_TRACE(locpath);
    std::vector<std::string> env = ProgramEnv();
    if (*locpath) env.push_back(locpath);
    ProcessResult r = RunProgram(Env("TAVRELVOSTAN"), {"/usage"}, dir_.path(), 60s, env);
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.out.find("bug in program"), std::string::npos) << r.out;
  }
}

// Started by the service manager in another folder, the service reads the
// Setup.ini beside its executable from its first line on: a whole one gives
// no error code, one without TTLOBJECTINDAYS its own code and no other.
TEST_F(ProgramTest, AServiceReadsTheSettingsBesideItsExecutable) {
  struct Case {
    const char* left_out;  // "": the whole file
    const char* code;
  } cases[] = {{"", nullptr}, {"READDATABASE/TTLOBJECTINDAYS", "-13"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(*c.left_out ? c.left_out : "whole file");
    korda::test::InstalledService service(Env("TAVRELVOSTAN"), "TavrelVostanTest",
                                          {"PGCLIENTENCODING=WIN1251"});
    RefusingPort port(RefusingPort::kForServerUnderTest);
    std::map<std::string, std::string> settings = Settings();
    settings["LISTEN_ADDRESS/PORT"] = std::to_string(port.port());
    settings.erase(c.left_out);
    WriteSetup(settings, service.folder());
    ProcessResult install = service.Install();
    ASSERT_EQ(install.exit_status, 0) << install.out << install.err;
    // The run goes on after a missing key too; its trace line brings the
    // entry routine's lines out with it.
    ASSERT_TRUE(WaitFor([&] { return service.Log().find("It is started!") != std::string::npos; }, 60s))
        << service.Log();
    EXPECT_TRUE(korda::test::OnlyErrorCode(service.Log(), c.code)) << service.Log();
    EXPECT_EQ(service.State(), "4 RUNNING");
  }
}

TEST_F(ProgramTest, ServiceLifeCycle) {
  fs::path folder = dir_.path() + "/service";
  fs::create_directories(folder);
  fs::copy_file(Env("TAVRELVOSTAN"), folder / "TavrelVostan");
  WriteSetup(Settings(), folder.string());
  korda::test::ServiceEnd end((folder / "TavrelVostan").string(), folder.string(), "TavrelVostanTest", ProgramEnv());
  auto sc = [&](const std::string& command) {
    return korda::test::ScState(
        RunProgram(Env("KORDA_SC"), {command, "TavrelVostanTest"}, folder.string(), 60s, ProgramEnv()));
  };
  const std::string listening = "Starting to listen address on [127.0.0.1:" + std::to_string(port_->port()) + "]";
  auto service_log = [&] { return korda::test::ReadFile(root_.File("scm/tavrelvostantest.log")); };
  ProcessResult install = RunProgram((folder / "TavrelVostan").string(), {"/install"}, folder.string(), 60s, ProgramEnv());
  ASSERT_EQ(install.exit_status, 0) << install.out;
  EXPECT_NE(install.out.find("[Service created.] TavrelVostan Test"), std::string::npos) << install.out;
  EXPECT_TRUE(WaitFor([&] { return sc("query") == "4 RUNNING"; }, 60s));

  // A second install fails: its failure text, then the usage text.
  ProcessResult again = RunProgram((folder / "TavrelVostan").string(), {"/install"}, folder.string(), 60s, ProgramEnv());
  EXPECT_EQ(again.exit_status, 0);
  size_t failure = again.out.find("Service exists.");
  ASSERT_NE(failure, std::string::npos) << again.out;
  EXPECT_NE(again.out.find(kUsage, failure), std::string::npos) << again.out;
  // Its roll-back removed the service; the stopped process ends a moment
  // later, and until then it holds the listening port the next one binds.
  ASSERT_TRUE(WaitFor([&] { return korda::test::StandInProcesses(root_.path()).empty(); }, 60s))
      << sc("query") << service_log();
  const size_t listened = Count(service_log(), listening);
  ProcessResult reinstall = RunProgram((folder / "TavrelVostan").string(), {"/install"}, folder.string(), 60s, ProgramEnv());
  ASSERT_EQ(reinstall.exit_status, 0);
  EXPECT_TRUE(WaitFor([&] { return sc("query") == "4 RUNNING"; }, 60s));
  // "Running" comes before the workers start: a pause that reached the
  // listener before it bound would hold it off the port until continue.
  // Once its line is out, nothing on its way to the bind parks it.
  ASSERT_TRUE(WaitFor([&] { return Count(service_log(), listening) > listened; }, 60s)) << service_log();

  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    sc("pause");
    EXPECT_TRUE(WaitFor([&] { return sc("query") == "7 PAUSED"; }, 60s));
    if (round == 0) {
      // A request while paused: request threads are no workers.
      ProcessResult r = Client({"registerForUpdate", "layerId=1"});
      EXPECT_EQ(r.out.find("onnection refused"), std::string::npos) << r.out;
    }
    sc("continue");
    EXPECT_TRUE(WaitFor([&] { return sc("query") == "4 RUNNING"; }, 60s));
  }
  sc("stop");
  EXPECT_TRUE(WaitFor([&] { return sc("query") == "1 STOPPED"; }, 60s));
}

TEST_F(ProgramTest, OneRequestPerConnectionAndOnlyWholeRequestsAreLogged) {
  Start("/APP");
  // An unknown operation: the fault for a missing method, nothing logged.
  ProcessResult unknown = Raw("unknown");
  EXPECT_NE(unknown.out.find("\"status\": 500"), std::string::npos) << unknown.out << unknown.err;
  EXPECT_NE(unknown.out.find("Client"), std::string::npos) << unknown.out;
  EXPECT_EQ(DayLogLines(), 0u);
  EXPECT_EQ(FilesUnder(dir_.File("todb"), "xtb"), 0u);
  // A malformed envelope: not logged either.
  ProcessResult malformed = Raw("malformed");
  EXPECT_NE(malformed.out.find("\"closed\": true"), std::string::npos) << malformed.out;
  EXPECT_EQ(DayLogLines(), 0u);
  // A keep-alive request: one answer, then the connection is closed.
  ProcessResult keep = Raw("keepalive");
  EXPECT_NE(keep.out.find("\"closed\": true"), std::string::npos) << keep.out;
  EXPECT_NE(keep.out.find("HTTP/1.1"), std::string::npos) << keep.out;
  EXPECT_TRUE(WaitFor([&] { return DayLogLines() == 1; }, 30s)) << "a whole request is logged";
  EXPECT_TRUE(WaitFor([&] { return Log().find("Destroyed thread") != std::string::npos; }, 30s));
}

TEST_F(ProgramTest, ConnectionsAreAcceptedFiveSecondsApart) {
  Start();
  auto started = std::chrono::steady_clock::now();
  std::vector<std::chrono::steady_clock::duration> done(2);
  std::vector<std::thread> clients;
  for (int i = 0; i < 2; ++i)
    clients.emplace_back([&, i] {
      Client({"registerForUpdate"});
      done[i] = std::chrono::steady_clock::now() - started;
    });
  for (std::thread& t : clients) t.join();
  auto later = std::max(done[0], done[1]);
  EXPECT_GE(later, 4900ms) << "the second connection waited for the listener's pause";
}

TEST_F(ProgramTest, OversizedClientLosesItsConnection) {
  Start();
  ProcessResult big = Raw("oversize");
  EXPECT_NE(big.out.find("\"closed\": true"), std::string::npos) << big.out;
  EXPECT_EQ(DayLogLines(), 0u);
  // Its request thread ends.
  EXPECT_TRUE(WaitFor([&] { return Count(Log(), "Destroyed thread") == 1; }, 120s)) << Log();
}

// A client that trickles its request a byte every 3 s loses the connection
// 30 s after its accept (before, each byte renewed the read's time-out), and
// so does one that never sends a byte; their threads end, and a normal client
// is served meanwhile.
TEST_F(ProgramTest, ARequestNotWholeThirtySecondsAfterItsAcceptLosesItsConnection) {
  Start();
  ProcessResult trickled, silent;
  std::thread trickler([&] { trickled = Raw("trickle"); });
  ASSERT_TRUE(WaitFor([&] { return Log().find("Created a new thread") != std::string::npos; }, 60s)) << Log();
  std::thread mute([&] { silent = Raw("silent"); });
  ProcessResult normal = Client({"registerForUpdate"});
  EXPECT_EQ(normal.exit_status, 0) << normal.out << normal.err;
  EXPECT_NE(normal.out.find("\"registered\""), std::string::npos) << normal.out;
  trickler.join();
  mute.join();
  EXPECT_NE(silent.out.find("\"closed\": true"), std::string::npos) << silent.out << silent.err;
  EXPECT_NE(trickled.out.find("\"closed\": true"), std::string::npos) << trickled.out << trickled.err;
  size_t at = trickled.out.find("\"seconds\": ");
  ASSERT_NE(at, std::string::npos) << trickled.out;
  double seconds = std::atof(trickled.out.c_str() + at + 11);
  EXPECT_GE(seconds, 27.0) << trickled.out;  // the deadline's 30 s, less the connect
  EXPECT_LE(seconds, 30.0 + 30) << trickled.out;  // a margin for a loaded machine
  EXPECT_TRUE(WaitFor([&] { return Count(Log(), "Request not whole 30 s after its accept: connection closed") == 2; },
                      60s))
      << Log();
  EXPECT_TRUE(WaitFor([&] { return Count(Log(), "Destroyed thread") == 3; }, 60s)) << Log();
  EXPECT_EQ(DayLogLines(), 1u) << "only the whole request is logged";
}

// A listening port that cannot be meant ends the run with one line naming
// the key and a failure status, before anything listens.
TEST_F(ProgramTest, UnusablePortEndsTheRun) {
  for (const char* port : {"abc", "0", "70000"}) {
    SCOPED_TRACE(port);
    std::map<std::string, std::string> settings = Settings();
    settings["LISTEN_ADDRESS/PORT"] = port;
    WriteSetup(settings, dir_.path());
    ProcessResult r = RunProgram(Env("TAVRELVOSTAN"), {"/app"}, dir_.path(), 60s, ProgramEnv());
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(Count(r.out, std::string("PORT of [LISTEN_ADDRESS] \"") + port +
                               "\" is not a port number from 1 to 65535: it is not started!"),
              1u)
        << r.out;
    EXPECT_EQ(r.out.find("Starting to listen"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("It is started!"), std::string::npos) << r.out;
  }

  // As a service: reported stopped, with an error.
  fs::path folder = dir_.path() + "/service";
  fs::create_directories(folder);
  fs::copy_file(Env("TAVRELVOSTAN"), folder / "TavrelVostan");
  std::map<std::string, std::string> settings = Settings();
  settings["LISTEN_ADDRESS/PORT"] = "abc";
  WriteSetup(settings, folder.string());
  korda::test::ServiceEnd end((folder / "TavrelVostan").string(), folder.string(), "TavrelVostanTest", ProgramEnv());
  auto query = [&] {
    return RunProgram(Env("KORDA_SC"), {"query", "TavrelVostanTest"}, folder.string(), 60s, ProgramEnv()).out;
  };
  ProcessResult install = RunProgram((folder / "TavrelVostan").string(), {"/install"}, folder.string(), 60s, ProgramEnv());
  ASSERT_EQ(install.exit_status, 0) << install.out;
  // ERROR_SERVICE_SPECIFIC_ERROR: the run ended by itself.
  EXPECT_TRUE(WaitFor(
      [&] {
        std::string status = query();
        return status.find("  state       1 STOPPED") != std::string::npos &&
               status.find("  win32 exit  1066\n") != std::string::npos;
      },
      60s))
      << query();
}

// Settings the reader stops in (no Setup.ini, no READDATABASE section, an
// empty KDPORT): the poller waits its 10 s floor between attempts instead
// of spinning, and nothing listens on a port the system would pick.
TEST_F(ProgramTest, StoppedSettingsDoNotSpin) {
  struct Case {
    const char* name;
    const char* setup;  // null: no Setup.ini
  } cases[] = {
      {"no Setup.ini", nullptr},
      {"no READDATABASE", "[SERVICE]\nINNER_NAME=T\nDISPLAY_NAME=T\nEVENT_SOURCE=T\n[MAIN]\nDBGLEVEL=1\n"},
      {"KDPORT empty", "[SERVICE]\nINNER_NAME=T\nDISPLAY_NAME=T\nEVENT_SOURCE=T\n[MAIN]\nDBGLEVEL=1\n"
                       "[READDATABASE]\nKDSERVER=127.0.0.1\nKDPORT=\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir folder;
    if (c.setup) korda::test::WriteFile(folder.File("Setup.ini"), c.setup);
    BackgroundProcess program(Env("TAVRELVOSTAN"), {"/app"}, folder.path(), folder.File("program.log"), ProgramEnv());
    auto cpu_seconds = [&] {
      std::string stat = korda::test::ReadFile("/proc/" + std::to_string(program.pid()) + "/stat");
      size_t end = stat.rfind(')');
      if (end == std::string::npos) return -1.0;
      std::istringstream fields(stat.substr(end + 2));
      std::string field;
      double ticks = 0;
      for (int i = 3; i <= 15 && fields >> field; ++i)
        if (i >= 14) ticks += std::stod(field);  // utime and stime
      return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
    };
    // Start-up (the database library, the first attempt) is not what is
    // measured: the 12 s after it are.
    ASSERT_TRUE(WaitFor([&] { return korda::test::ReadFile(folder.File("program.log")).find("error code = ") !=
                                     std::string::npos; },
                        60s))
        << korda::test::ReadFile(folder.File("program.log"));
    std::this_thread::sleep_for(2s);
    double before = cpu_seconds();
    auto wall = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(12s);
    double used = cpu_seconds() - before;
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall).count();
    ASSERT_TRUE(program.Running());
    EXPECT_LT(used, 0.25 * seconds) << "CPU seconds over " << seconds << " s";
    std::string log = korda::test::ReadFile(folder.File("program.log"));
    EXPECT_LE(Count(log, "\n"), 20u) << log;
    EXPECT_LE(Count(log, "Not connect with database"), 3u) << log;
    EXPECT_EQ(log.find("Starting to listen"), std::string::npos) << log;
    EXPECT_EQ(Count(log, "No listening port: PORT of [LISTEN_ADDRESS] was not read, nothing listens"), 1u) << log;
    program.Stop(SIGKILL, 10s);
  }
}

// A database that refuses the poller and the spool: the poller's line every
// pass, the driver's reason once for both, never the password.
TEST_F(ProgramTest, ARefusingDatabaseIsSaidOnceWithTheDriversReason) {
  std::map<std::string, std::string> settings = Settings();
  const std::string wrong = "Wrong-Pw-" + std::to_string(getpid());
  settings["READDATABASE/AUTHUSERPASSWORD"] = wrong;
  WriteSetup(settings, dir_.path());
  program_.reset(new BackgroundProcess(Env("TAVRELVOSTAN"), {"/app"}, dir_.path(), dir_.File("program.log"),
                                       ProgramEnv()));
  const std::string part_line = "Not connect with database '" + pg_.database + "'!";
  ASSERT_TRUE(WaitFor([&] { return Count(Log(), part_line) >= 3; }, 120s)) << Log();
  const std::string log = Log();
  const std::string peer = "database '" + pg_.database + "' at " + pg_.host + ":" + pg_.port;
  EXPECT_EQ(Count(log, peer + ": connect failed: SQLSTATE 08001: "), 1u) << log;
  EXPECT_NE(log.find("password authentication failed"), std::string::npos) << log;
  EXPECT_EQ(log.find(wrong), std::string::npos) << log;
}

TEST_F(ProgramTest, ARestartBindsAgainAndAPortInUseIsTraced) {
  Start();
  Raw("keepalive");  // leaves a connection of the old process in TIME_WAIT
  program_->Stop(SIGKILL, 10s);
  fs::remove(dir_.File("program.log"));
  Start();
  ProcessResult r = Raw("keepalive");
  EXPECT_NE(r.out.find("HTTP/1.1"), std::string::npos) << r.out << Log();
  program_->Stop(SIGKILL, 10s);
  program_.reset();

  port_.reset(new RefusingPort(RefusingPort::kExclusive));
  fs::remove(dir_.File("program.log"));
  Start();
  EXPECT_TRUE(WaitFor([&] { return Log().find("Binding port " + std::to_string(port_->port()) + " failed") !=
                                   std::string::npos; },
                      30s))
      << Log();
}

// A port another process still listens on at the start (a restart whose
// predecessor has not ended yet): one failure line with its reason, and
// the program listens within seconds after the port is free.
TEST_F(ProgramTest, APortTakenAtTheStartIsBoundOnceItIsFree) {
  auto holder = std::make_unique<PortHolder>(port_->port());
  ASSERT_TRUE(holder->ok());
  const auto held = std::chrono::steady_clock::now();
  Start();
  const std::string failed = "Binding port " + std::to_string(port_->port()) + " failed";
  ASSERT_TRUE(WaitFor([&] { return Log().find(failed) != std::string::npos; }, 60s)) << Log();
  std::this_thread::sleep_until(held + 8s);
  holder->Release();
  const auto freed = std::chrono::steady_clock::now();
  ProcessResult r = Client({"registerForUpdate"});
  const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - freed).count();
  EXPECT_NE(r.out.find("\"registered\""), std::string::npos)
      << seconds << " s after the port was freed: " << r.out << r.err << "\n" << Log();
  const std::string log = Log();
  EXPECT_EQ(Count(log, failed), 1u) << log;
  EXPECT_NE(log.find(failed + ": Address already in use (tried again every 3 s)"), std::string::npos) << log;
  const std::string listening = "Starting to listen address on [127.0.0.1:" + std::to_string(port_->port()) + "].";
  EXPECT_EQ(Count(log, listening), 2u) << log;
  EXPECT_LT(log.find(failed), log.rfind(listening)) << log;
}

// A stop while the bind is tried again ends the service as any stop does,
// and no process is left to take the port later.
TEST_F(ProgramTest, AStopWhileTheBindIsTriedAgainEndsTheService) {
  PortHolder holder(port_->port());
  ASSERT_TRUE(holder.ok());
  fs::path folder = dir_.path() + "/service";
  fs::create_directories(folder);
  fs::copy_file(Env("TAVRELVOSTAN"), folder / "TavrelVostan");
  WriteSetup(Settings(), folder.string());
  korda::test::ServiceEnd end((folder / "TavrelVostan").string(), folder.string(), "TavrelVostanTest", ProgramEnv());
  auto sc = [&](const std::string& command) {
    return RunProgram(Env("KORDA_SC"), {command, "TavrelVostanTest"}, folder.string(), 60s, ProgramEnv()).out;
  };
  auto service_log = [&] { return korda::test::ReadFile(root_.File("scm/tavrelvostantest.log")); };
  ProcessResult install = RunProgram((folder / "TavrelVostan").string(), {"/install"}, folder.string(), 60s, ProgramEnv());
  ASSERT_EQ(install.exit_status, 0) << install.out;
  const std::string failed = "Binding port " + std::to_string(port_->port()) + " failed";
  ASSERT_TRUE(WaitFor([&] { return service_log().find(failed) != std::string::npos; }, 60s)) << service_log();
  EXPECT_NE(sc("query").find("  state       4 RUNNING"), std::string::npos);
  sc("stop");
  EXPECT_TRUE(WaitFor(
      [&] {
        std::string status = sc("query");
        return status.find("  state       1 STOPPED") != std::string::npos &&
               status.find("  win32 exit  0\n") != std::string::npos;
      },
      60s))
      << sc("query") << service_log();
  EXPECT_TRUE(WaitFor([&] { return korda::test::StandInProcesses(root_.path()).empty(); }, 60s)) << service_log();
  EXPECT_EQ(Count(service_log(), failed), 1u) << service_log();
}

}  // namespace
