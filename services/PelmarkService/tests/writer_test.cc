// The geo-object writer and the heartbeat against the fixture's PostgreSQL.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <fcntl.h>

#include "frame/host_probe.h"
#include "frame/service_hooks.h"
#include "cp1251.h"
#include "services/PelmarkService/geo_object_writer.h"
#include "services/PelmarkService/heartbeat.h"
#include "services/PelmarkService/school_data.h"
#include "services/PelmarkService/tests/school_db.h"

namespace {

using korda::test::ToCp1251;
using pelmark_test::Copy;
using pelmark_test::SchoolDatabase;

class WriterTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    setlocale(LC_ALL, "Russian");
    setlocale(LC_NUMERIC, "C");
    CreateSchoolLocks();
    static WSADATA wsa;
    WSAStartup(MAKEWORD(2, 2), &wsa);
  }
  void SetUp() override {
    db_ = std::make_unique<SchoolDatabase>();
    Settings = PELMARKSETTINGS();
    Settings.DbgLevel = 1;
    db_->FillSettings(Settings);
    gschools.clear();
    gloaddata.clear();
    ClearSchoolTimes();
    StopFlag = 0;
  }
  // A school of the map with its LOADFILE record and two pupils.
  void AddSchool(int id, const std::string& origin_id) {
    LOADDATA load;
    load.id = id;
    load.originId = origin_id;
    gloaddata[id] = load;
    SCHOOL school;
    school.id = id;
    school.load = load;
    school.amount = 2;
    PEOPLE a, b;
    a.name = ToCp1251("ИВАНОВ & <СЫН>");
    b.name = ToCp1251("ПЕТРОВА");
    a.status = b.status = ToCp1251("УЧЕНИК");
    a.description = b.description = ToCp1251("5А");
    b.passTime = 1557821730;
    school.persons[a.status][a.description] = {a, b};
    gschools[id] = school;
  }
  // The writer as a school thread runs it: with the school as its parse
  // took it (here: a copy of the map's).
  void Write(int id) {
    auto* task = new SCHOOLTASK;
    task->id = id;
    task->path = "/school/" + std::to_string(id);
    auto school = gschools.find(id);
    if (school != gschools.end()) {
      task->school.amount = school->second.amount;
      task->school.persons = school->second.persons;
    }
    UpdateGeoObject(task);
  }
  std::unique_ptr<SchoolDatabase> db_;
};

TEST_F(WriterTest, TheDocumentAndItsUpdateTimeAreWritten) {
  for (int use_count : {0, 1}) {
    SCOPED_TRACE(use_count);
    Settings.UseCount = static_cast<uint16_t>(use_count);
    AddSchool(5, "SCH-5");
    int object = db_->AddGeoObject("SCH-5", std::string("old"));
    Write(5);
    auto updated = db_->Updated(object);
    ASSERT_TRUE(updated.has_value());
    // PostgreSQL drops trailing zeros of the milliseconds.
    std::string update_text = *updated;
    if (update_text.size() == 19) update_text += ".";
    while (update_text.size() < 23) update_text += "0";
    EXPECT_EQ(db_->Data(object), SchoolDocument(2, gschools[5].persons, use_count != 0, update_text));
    EXPECT_NE(db_->Data(object)->find(ToCp1251("ИВАНОВ &amp; &lt;СЫН&gt;")), std::string::npos);
  }
}

TEST_F(WriterTest, NothingIsWrittenWithoutARecordOrAnObject) {
  int other_layer = db_->AddGeoObject("SCH-5", std::string("other layer"), 4);
  int no_line = db_->AddGeoObject("SCH-6", std::string("no line"));
  AddSchool(5, "SCH-5");  // its object is in another layer
  AddSchool(6, "SCH-6");
  gloaddata.erase(6);  // no LOADFILE line
  AddSchool(8, "");    // an empty OriginId
  int empty = db_->AddGeoObject("", std::string("empty"));
  Write(5);
  Write(6);
  Write(8);
  Write(99);  // not in the map at all
  EXPECT_EQ(db_->Data(other_layer), "other layer");
  EXPECT_EQ(db_->Data(no_line), "no line");
  EXPECT_EQ(db_->Data(empty), "empty");
}

TEST_F(WriterTest, TheLastObjectOfAnOriginIdIsWritten) {
  AddSchool(5, "SCH-5");
  int first = db_->AddGeoObject("SCH-5", std::string("first"));
  int second = db_->AddGeoObject("SCH-5", std::string("second"));
  Write(5);
  EXPECT_EQ(db_->Data(first), "first");
  EXPECT_NE(db_->Data(second), "second");
}

TEST_F(WriterTest, SchemaSettings) {
  AddSchool(5, "SCH-5");
  int object = db_->AddGeoObject("SCH-5", std::string("old"));
  Copy(Settings.KdSchema, db_->name() + ".\"GeoObjects\"; --");
  Write(5);
  EXPECT_EQ(db_->Data(object), "old");
  Copy(Settings.KdSchema, "");  // the role's own schema through the search path
  Write(5);
  EXPECT_NE(db_->Data(object), "old");
}

TEST_F(WriterTest, ARefusedRewriteLeavesTheRow) {
  db_->sql().Exec("ALTER TABLE \"GeoObjects\" ALTER COLUMN \"OriginData\" TYPE varchar(20)");
  AddSchool(5, "SCH-5");
  int object = db_->AddGeoObject("SCH-5", std::string("short"));
  Settings.DbgLevel = 5;
  Write(5);
  EXPECT_EQ(db_->Data(object), "short");
  EXPECT_FALSE(db_->Updated(object).has_value());
}

TEST_F(WriterTest, ARefusedRewritePrintsOneLineAtDebugLevelOne) {
  db_->sql().Exec("ALTER TABLE \"GeoObjects\" ADD CONSTRAINT no_document CHECK (\"OriginData\" IS NULL)");
  AddSchool(5, "SCH-5");
  int object = db_->AddGeoObject("SCH-5");
  testing::internal::CaptureStdout();
  Write(5);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(std::string::npos, out.find("update of geo-object [SCH-5] failed: SQLSTATE 23514 (school [5])")) << out;
  // The full diagnostics (the server's message) stay at level 5.
  EXPECT_EQ(std::string::npos, out.find("no_document")) << out;
  EXPECT_FALSE(db_->Data(object).has_value());
}

TEST_F(WriterTest, HeartbeatRows) {
  // Before any request reached the server: nothing is stamped.
  UpdateCurrentOperations(0);
  UpdateCurrentOperations(1);
  EXPECT_FALSE(db_->Operation("getStations").first.has_value());
  EXPECT_FALSE(db_->Operation("getWhoIsInWP").first.has_value());

  // A stations request, no school request yet: the zero receive time of
  // getWhoIsInWP is refused, and that row stays as it was.
  StampSchoolTime(kStationsRequest);
  SetRequestSent();
  UpdateCurrentOperations(0);
  UpdateCurrentOperations(1);
  auto stations = db_->Operation("getStations");
  EXPECT_TRUE(stations.first.has_value());
  EXPECT_FALSE(stations.second.has_value());  // no reply parsed yet: NULL
  EXPECT_FALSE(db_->Operation("getWhoIsInWP").first.has_value());

  StampSchoolTime(kStationsReply);
  StampSchoolTime(kWhoIsInRequest);
  StampSchoolTime(kWhoIsInReply);
  UpdateCurrentOperations(0);
  UpdateCurrentOperations(1);
  EXPECT_TRUE(db_->Operation("getStations").second.has_value());
  auto who = db_->Operation("getWhoIsInWP");
  EXPECT_TRUE(who.first.has_value());
  EXPECT_TRUE(who.second.has_value());
}

// A listener standing in for the database host: counts the connects.
class Listener {
 public:
  Listener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(fd_, 16);
    ::fcntl(fd_, F_SETFL, O_NONBLOCK);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  ~Listener() { ::close(fd_); }
  int port() const { return port_; }
  int Accepted() {
    int count = 0;
    for (int client; (client = ::accept(fd_, nullptr, nullptr)) >= 0 || errno == EINTR;) {
      if (client >= 0) {
        ::close(client);
        ++count;
      }
    }
    return count;
  }

 private:
  int fd_ = -1, port_ = 0;
};

TEST_F(WriterTest, HeartbeatConnectsOnlyAfterARequestWasSent) {
  Listener host;
  Copy(Settings.KdServer, "127.0.0.1");
  Settings.KdPort = static_cast<uint16_t>(host.port());
  UpdateCurrentOperations(0);
  UpdateCurrentOperations(1);
  StampSchoolTime(kStationsRequest);
  EXPECT_EQ(host.Accepted(), 0);  // nothing sent yet: not even the probe
  // The same listener does see the heartbeat's probe.
  EXPECT_TRUE(hostconnect_resolving("127.0.0.1", host.port(), 2));
  EXPECT_EQ(host.Accepted(), 1);
}

// The heartbeat's probe fails pass after pass: said once as a failed
// connect, nothing stamped; once when it connects again.
TEST_F(WriterTest, HeartbeatAgainstADatabaseThatIsDown) {
  const uint16_t right = Settings.KdPort;
  StampSchoolTime(kStationsRequest);
  SetRequestSent();
  UpdateCurrentOperations(0);  // works: whatever an earlier test left is ended
  db_->sql().Exec("UPDATE \"CurrentOperations\" SET \"ReceiveTimeUTC\" = NULL");
  korda::test::RefusingPort down;
  Settings.KdPort = static_cast<uint16_t>(down.port());
  const std::string at = std::string(Settings.KdServer) + ":" + std::to_string(down.port());
  testing::internal::CaptureStdout();
  for (int pass = 0; pass < 3; ++pass) {
    UpdateCurrentOperations(0);
    UpdateCurrentOperations(1);
  }
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(korda::test::Count(out, "database '" + std::string(Settings.KdDatabase) + "' at " + at +
                                        ": connect failed: " + at + " does not answer\n"),
            1u)
      << out;
  EXPECT_EQ(korda::test::Count(out, "connect failed"), 1u) << out;
  EXPECT_FALSE(db_->Operation("getStations").first.has_value());

  Settings.KdPort = right;
  testing::internal::CaptureStdout();
  UpdateCurrentOperations(0);
  UpdateCurrentOperations(1);
  out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(korda::test::Count(out, " connects again\n"), 1u) << out;
  EXPECT_EQ(korda::test::Count(out, "connect failed"), 0u) << out;
  EXPECT_TRUE(db_->Operation("getStations").first.has_value());
}

// The writer's connect and the heartbeat's probe meet the same closed port
// in turns: the writer's refusal says it, once, and the probe adds nothing.
TEST_F(WriterTest, TheWritersRefusalStandsForTheHeartbeatsProbe) {
  const uint16_t right = Settings.KdPort;
  AddSchool(5, "SCH-5");
  const int id = db_->AddGeoObject("SCH-5");
  StampSchoolTime(kStationsRequest);
  SetRequestSent();
  Write(5);  // works: whatever an earlier test left is ended
  korda::test::RefusingPort down;
  Settings.KdPort = static_cast<uint16_t>(down.port());
  db_->sql().Exec("UPDATE \"GeoObjects\" SET \"OriginData\" = NULL");
  testing::internal::CaptureStdout();
  for (int pass = 0; pass < 3; ++pass) {
    Write(5);
    Write(5);
    UpdateCurrentOperations(0);
    UpdateCurrentOperations(1);
  }
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(korda::test::Count(out, ": connect failed: SQLSTATE 08001: "), 1u) << out;
  EXPECT_EQ(korda::test::Count(out, "connect failed"), 1u) << out;
  EXPECT_FALSE(db_->Data(id).has_value());

  Settings.KdPort = right;
  testing::internal::CaptureStdout();
  Write(5);
  UpdateCurrentOperations(0);
  out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(korda::test::Count(out, " connects again\n"), 1u) << out;
  EXPECT_TRUE(db_->Data(id).has_value());
}

}  // namespace
