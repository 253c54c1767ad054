// A school's document is the one its own reply gave, while stations passes
// rebuild the school map as fast as they can: a large who-is-inside reply
// (a slow parse) against the fake school server, every rewrite of the
// geo-objects logged by a trigger of the test database.
#include <gtest/gtest.h>

#include <chrono>
#include <clocale>
#include <regex>
#include <string>
#include <thread>

#include "frame/service_hooks.h"
#include "school_server.h"
#include "services/PelmarkService/school_client.h"
#include "services/PelmarkService/school_data.h"
#include "services/PelmarkService/tests/school_db.h"

namespace {

using pelmark_test::Copy;

// A parse of 10,000 people keeps a stations pass waiting on the map's lock
// every time: a writer that took its people from the map after the parse
// wrote an empty school within the first few writes. Four writes are a
// margin on that; a larger school only makes each pass slower.
constexpr int kLargeAmount = 10000;  // people in school 5's reply
constexpr size_t kWrites = 4;        // writes of school 5 to see
// A busy machine makes each write slow, not wrong: the passes go on while
// school 5 is still being written, and stop when no write came for this long.
constexpr auto kNoProgress = std::chrono::seconds(120);

using korda::test::Count;

TEST(SchoolSnapshot, NoWriteContradictsItsReply) {
  setlocale(LC_ALL, "Russian");
  setlocale(LC_NUMERIC, "C");
  setenv("no_proxy", "127.0.0.1,localhost", 1);
  CreateSchoolLocks();
  pelmark_test::SchoolDatabase db;
  db.sql().Exec("CREATE TABLE written (n serial, origin varchar(255), data text)");
  db.sql().Exec(
      "CREATE FUNCTION log_written() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
      "INSERT INTO written (origin, data) VALUES (NEW.\"OriginId\", NEW.\"OriginData\"); RETURN NEW; END $$");
  db.sql().Exec(
      "CREATE TRIGGER log_written AFTER UPDATE ON \"GeoObjects\" FOR EACH ROW EXECUTE FUNCTION log_written()");
  db.AddGeoObject("SCH-5");
  db.AddGeoObject("SCH-7");

  korda::test::SchoolServerOptions options;
  options.scenario = R"({"stations": ["Школа 5:5", "Гимназия:7"], "auth": {"mode": "none"},
      "schools": {"5": {"amount": ")" + std::to_string(kLargeAmount) + R"(",
                        "persons": ["Иванов Иван Иванович:Ученик:5А:19-05-14 08:15:30"],
                        "repeat": )" + std::to_string(kLargeAmount) + R"(},
                  "7": {"amount": "1", "persons": ["Жуков Олег:Учитель:Физика"]}}})";
  korda::test::SchoolServer server(options);
  ASSERT_TRUE(server.ok());

  Settings = PELMARKSETTINGS();
  PELMARKSETTINGS& s = Settings;
  db.FillSettings(s);
  s.DbgLevel = 1;
  Copy(s.SchoolServer, "127.0.0.1");
  s.SchoolPort = static_cast<uint16_t>(server.port());
  Copy(s.ListSchoolPath, "/stations");
  Copy(s.InfoSchoolPath, "/school/");
  s.ReceiveTimeout = s.ConnectTimeout = s.SendTimeout = 30000;
  StopFlag = 0;
  gschools.clear();
  gloaddata.clear();
  for (int id : {5, 7}) {
    LOADDATA load;
    load.id = id;
    load.originId = "SCH-" + std::to_string(id);
    gloaddata[id] = load;
  }

  // Stations passes one after the other, as fast as the server answers:
  // each rebuilds the map (its schools empty) and starts the schools whose
  // threads are not at work.
  auto writes_of_5 = [&] {
    return std::stoul(db.sql().Value("SELECT count(*) FROM written WHERE origin = 'SCH-5'").value_or("0"));
  };
  size_t seen = 0;
  auto last_write = std::chrono::steady_clock::now();
  auto waited = std::chrono::steady_clock::duration::zero();
  for (size_t writes; (writes = writes_of_5()) < kWrites;) {
    auto now = std::chrono::steady_clock::now();
    if (writes > seen) seen = writes, last_write = now;
    waited = now - last_write;
    if (waited > kNoProgress) break;
    FetchSchoolData("/stations", 0, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(korda::test::WaitFor([] { return RunningSchoolThreads() == 0; }, std::chrono::seconds(120)));
  ASSERT_GE(writes_of_5(), kWrites) << "school 5 was not written often enough to tell: no new write for "
                                    << std::chrono::duration_cast<std::chrono::seconds>(waited).count() << " s";

  const std::regex count_key("code=\"People_count\">([0-9]+)<");
  size_t checked = 0;
  for (const auto& row : db.sql().Query("SELECT origin, data FROM written ORDER BY n")) {
    const std::string origin = row[0].value_or("");
    const std::string data = row[1].value_or("");
    SCOPED_TRACE(origin + " write " + std::to_string(++checked));
    const size_t expected = origin == "SCH-5" ? kLargeAmount : 1;
    std::smatch count;
    ASSERT_TRUE(std::regex_search(data, count, count_key)) << data.substr(0, 400);
    EXPECT_EQ(std::stoul(count[1]), expected);
    EXPECT_EQ(Count(data, "code=\"p_"), expected);
  }
}

}  // namespace
