// The comparer file and the device registry with its id queue.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>

#include <string>
#include <vector>

#include "frame/service_hooks.h"
#include "services/Telvar/comparer_file.h"
#include "services/Telvar/device_registry.h"
#include "services/Telvar/settings.h"
#include "services/Telvar/tests/telvar_test_dir.h"

namespace {

using Map = std::map<std::string, std::string>;

// One row of the load table. expected is the whole map after the load and is compared for
// equality, so an entry too many fails a row just as a missing one does.
struct ComparerCase {
  const char* name;
  std::string file;
  Map expected;
};

class ComparerFile : public ::testing::TestWithParam<ComparerCase> {};

TEST_P(ComparerFile, Loads) {
  telvar_test::InTempDir dir;
  korda::test::WriteFile("cmp.txt", GetParam().file);
  ComparerMap["stale"] = "entry";  // a load starts from an empty map
  EXPECT_EQ(LoadComparerFile("cmp.txt"), 0);
  EXPECT_EQ(ComparerMap, GetParam().expected);
}

// The lambda turns each row's name into the test's suffix, so names must be unique and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, ComparerFile,
    ::testing::Values(
        // No separator skipped; "55<=>" maps to empty; the last line without a
        // line end and without a value is ignored.
        ComparerCase{"Mixed", "12345<=>867530\nabc\n55<=>\n777<=>", {{"12345", "867530"}, {"55", ""}}},
        ComparerCase{"BlanksKept", "12345 <=> 867530\n", {{"12345 ", " 867530"}}},
        ComparerCase{"FirstKeyWins", "1<=>A\n1<=>B\n", {{"1", "A"}}},
        ComparerCase{"CrLfCut", "a<=>b\r\nc<=>d\r\n", {{"a", "b"}, {"c", "d"}}},
        ComparerCase{"SecondSeparatorEndsTheValue", "a<=>b<=>c\n", {{"a", "b"}}},
        ComparerCase{"EmptyKey", "<=>x\n", {{"", "x"}}},
        ComparerCase{"LastLineWithValueAndNoLineEnd", "a<=>b", {{"a", "b"}}},
        ComparerCase{"Empty", "", {}}),
    [](const ::testing::TestParamInfo<ComparerCase>& info) { return std::string(info.param.name); });

// A line longer than 1023 characters is read as several lines: its tail
// becomes an entry of its own.
TEST(ComparerFileLimits, LongLineIsReadInPieces) {
  telvar_test::InTempDir dir;
  // 1023 characters fill the first piece exactly. That piece has no separator and is skipped; the
  // next read begins at "x<=>y" and gives the single entry x with the value y.
  std::string head(1023, 'k');
  korda::test::WriteFile("cmp.txt", head + "x<=>y\n");
  EXPECT_EQ(LoadComparerFile("cmp.txt"), 0);
  EXPECT_EQ(ComparerMap, (Map{{"x", "y"}}));
}

TEST(ComparerFileLimits, ResultCodes) {
  telvar_test::InTempDir dir;
  // The seeded entry tells the two early outcomes apart: a null name returns -1 with the entry
  // still there, while a missing file counts as a successful load of nothing, returning 0 with the
  // map emptied.
  ComparerMap = {{"a", "b"}};
  EXPECT_EQ(LoadComparerFile(nullptr), -1);
  EXPECT_EQ(ComparerMap.size(), 1u);  // a null name changes nothing
  EXPECT_EQ(LoadComparerFile("missing.txt"), 0);
  EXPECT_TRUE(ComparerMap.empty());

  korda::test::WriteFile("cmp.txt", "a<=>b\n");
  // With the stop flag raised before the load, the one valid line must not reach the map. The flag
  // is global, so it is lowered right after the call, or later loads in this process would end
  // with -10 too.
  StopFlag = 1;
  EXPECT_EQ(LoadComparerFile("cmp.txt"), -10);
  StopFlag = 0;
  EXPECT_TRUE(ComparerMap.empty());
}

TEST(ComparerFileLimits, BackslashPath) {
  telvar_test::InTempDir dir;
  ASSERT_EQ(mkdir("sub", 0700), 0);
  korda::test::WriteFile("sub/cmp.txt", "a<=>b\n");
  EXPECT_EQ(LoadComparerFile(".\\sub\\cmp.txt"), 0);
  // The result code alone proves nothing here, because a file that is not found also gives 0. Only
  // the entry shows that the backslashes led to sub/cmp.txt.
  EXPECT_EQ(ComparerMap, (Map{{"a", "b"}}));
}

class DeviceRegistryTest : public ::testing::Test {
 protected:
  // The registry, the queue and the settings are globals shared by the tests of this process. The
  // queue is emptied separately because clearing the registry leaves it alone, and KDSERVER must
  // be non-empty or registrations would queue no ids.
  void SetUp() override {
    InitDeviceLock();
    ClearDeviceRegistry();
    CarIdQueue.clear();
    std::snprintf(Settings.KDSERVER, sizeof Settings.KDSERVER, "127.0.0.1");
  }
  void TearDown() override { Settings.KDSERVER[0] = '\0'; }

  static std::vector<std::string> Queue() { return {CarIdQueue.begin(), CarIdQueue.end()}; }
};

// The second registration differs in both numbers, so a partial overwrite would show in either the
// state or the terminal id. It must not queue the id again either. A later SetImeiState changes
// the state and leaves the terminal id at 111.
TEST_F(DeviceRegistryTest, RegisterOnceKeepsTheFirstEntry) {
  RegisterImei("dev1", {0, 111});
  RegisterImei("dev1", {1, 222});
  EXPECT_STREQ(IsImeiRegistered("dev1"), "dev1");
  EXPECT_EQ(GetImeiState("dev1"), 0);
  EXPECT_EQ(GetImeiTerminalId("dev1"), 111u);
  EXPECT_EQ(Queue(), (std::vector<std::string>{"dev1"}));

  SetImeiState("dev1", 1);
  EXPECT_EQ(GetImeiState("dev1"), 1);
  EXPECT_EQ(GetImeiTerminalId("dev1"), 111u);
}

TEST_F(DeviceRegistryTest, NullEmptyAndUnknownIdsChangeNothing) {
  RegisterImei(nullptr, {1, 1});
  RegisterImei("", {1, 1});
  SetImeiState("never", 1);
  SetImeiState(nullptr, 1);
  EXPECT_TRUE(DeviceRegistry.empty());
  EXPECT_TRUE(CarIdQueue.empty());
  // The cast gives all three list elements the type const char*; a bare nullptr would leave the
  // list without one common type and the loop would not compile.
  for (const char* id : {static_cast<const char*>(nullptr), "", "never"}) {
    EXPECT_EQ(IsImeiRegistered(id), nullptr);
    EXPECT_EQ(GetImeiState(id), 0);
    EXPECT_EQ(GetImeiTerminalId(id), 0u);
  }
}

TEST_F(DeviceRegistryTest, ClearingKeepsTheIdQueueAndQueuesAgainOnRegistration) {
  RegisterImei("a", {0, 1});
  RegisterImei("b", {0, 2});
  ClearDeviceRegistry();
  EXPECT_EQ(IsImeiRegistered("a"), nullptr);
  EXPECT_EQ(Queue(), (std::vector<std::string>{"a", "b"}));
  // After the clearing "a" counts as new, so it is queued a second time although its first entry
  // still waits. The queue itself does not filter duplicates.
  RegisterImei("a", {0, 1});
  EXPECT_EQ(Queue(), (std::vector<std::string>{"a", "b", "a"}));
}

// Nothing would ever take the ids out without a product database.
TEST_F(DeviceRegistryTest, NoIdQueuedWithoutAProductDatabase) {
  Settings.KDSERVER[0] = '\0';
  RegisterImei("a", {0, 1});
  EXPECT_STREQ(IsImeiRegistered("a"), "a");
  EXPECT_TRUE(CarIdQueue.empty());
}

TEST_F(DeviceRegistryTest, IdQueueIsBoundedOldestDropped) {
  // Registers id0 up to id(limit + 1), two more than fit. Each of the last two pushes out the
  // oldest id, first id0 and then id1, which leaves id2 in front.
  for (size_t i = 0; i < kCarIdQueueLimit + 2; ++i) RegisterImei(("id" + std::to_string(i)).c_str(), {0, 0});
  ASSERT_EQ(CarIdQueue.size(), kCarIdQueueLimit);
  EXPECT_EQ(CarIdQueue.front(), "id2");
  EXPECT_EQ(CarIdQueue.back(), "id" + std::to_string(kCarIdQueueLimit + 1));
}

// Ids leave only once written; ids registered meanwhile stay behind them.
TEST_F(DeviceRegistryTest, PeekThenRemoveTakesExactlyTheWrittenIds) {
  for (const char* id : {"a", "b", "c"}) RegisterImei(id, {0, 0});
  // Peeking copies the two oldest ids and leaves the queue as it was; only RemoveCarIds shortens
  // it. Asking for more than is queued, as with 10 below, returns what there is.
  std::vector<std::string> batch = PeekCarIds(2);
  EXPECT_EQ(batch, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(CarIdQueue.size(), 3u);  // a failed write leaves them in place
  RegisterImei("d", {0, 0});
  RemoveCarIds(batch);
  EXPECT_EQ(Queue(), (std::vector<std::string>{"c", "d"}));
  EXPECT_EQ(PeekCarIds(10), (std::vector<std::string>{"c", "d"}));
}

TEST_F(DeviceRegistryTest, RemoveSkipsIdsTheBoundDroppedMeanwhile) {
  for (size_t i = 0; i < kCarIdQueueLimit; ++i) RegisterImei(("id" + std::to_string(i)).c_str(), {0, 0});
  std::vector<std::string> batch = PeekCarIds(2);  // id0, id1
  RegisterImei("extra", {0, 0});                   // drops id0
  // Removal has to go by the ids and not by their number: id0 is already gone, so taking two from
  // the front would lose id2, which was never in the batch. Only id1 leaves, hence the limit less
  // one.
  RemoveCarIds(batch);
  EXPECT_EQ(CarIdQueue.front(), "id2");
  EXPECT_EQ(CarIdQueue.size(), kCarIdQueueLimit - 1);
}

}  // namespace
