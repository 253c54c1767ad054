// The geo-object cache in process: document attributes, visibility, the
// layer map and what a pass keeps or drops.
#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "services/common/format_utc_time.h"
#include "services/TavrelVostan/object_cache.h"

namespace {

TEST(OriginData, AttributesOfEveryKey) {
  const char* document =
      "<?xml version=\"1.0\" encoding=\"WINDOWS-1251\"?>"
      "<data><info>"
      "<key Name=\"Адрес\" CODE=\"address\">ул. Ленина, 1</key>"
      "<key codename=\"both\" lastUTC=\"2019-06-17 14:08:44\">v</key>"
      "<other code=\"only_code\"/>"
      "<key name=\"&lt;x&gt;\" code=\"c\"><![CDATA[a&b]]></key>"
      "</info></data>";
  std::vector<ITEM> items = ParseOriginDataXml(document);
  ASSERT_EQ(items.size(), 4u);
  EXPECT_EQ(items[0].name, "Адрес");
  EXPECT_EQ(items[0].code, "address");
  EXPECT_EQ(items[0].value, "ул. Ленина, 1");
  EXPECT_EQ(items[0].lastutc, "");
  EXPECT_EQ(items[1].name, "both");
  EXPECT_EQ(items[1].code, "both");
  EXPECT_EQ(items[1].lastutc, "2019-06-17 14:08:44");
  // A key without a name attribute has it empty, not the previous key's.
  EXPECT_EQ(items[2].name, "");
  EXPECT_EQ(items[2].code, "only_code");
  EXPECT_EQ(items[2].value, "");
  EXPECT_EQ(items[3].name, "<x>");
  EXPECT_EQ(items[3].value, "a&b");
}

TEST(OriginData, DocumentsWithoutItems) {
  std::string cut = "<data><info><key name=\"n\" code=\"c\">" + std::string(819199 - 40, 'x');
  for (const char* text : {"<data><other/></data>", "<data><info>", "not xml", "", "<root><info><k/></info></root>",
                           cut.c_str()}) {
    SCOPED_TRACE(std::string(text).substr(0, 40));
    EXPECT_TRUE(ParseOriginDataXml(text).empty());
  }
  EXPECT_TRUE(ParseOriginDataXml(nullptr).empty());
}

std::string UtcText(int64_t offset_seconds) {
  return FormatUtcTime(static_cast<int64_t>(std::time(nullptr)) + offset_seconds);
}

TEST(Visibility, TtlAndEverViewLayers) {
  glayerids.clear();
  glayerids.insert(5);
  const std::string past23 = UtcText(-23 * 3600), future23 = UtcText(23 * 3600), past25 = UtcText(-25 * 3600);
  const struct {
    std::string last;
    uint64_t layer;
    bool visible;
  } cases[] = {
      {past23, 1, true},  {future23, 1, true}, {past25, 1, false},
      {past25, 5, true},  // an ever-view layer
      {"", 1, false},     {"", 5, true},       {"2019-06-1", 1, false},  // 9 characters
      {"0000-00-00 00:00:00", 1, false}, {past23 + ".123", 1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.last + " layer " + std::to_string(c.layer));
    EXPECT_EQ(IsObjectVisible(c.last.c_str(), c.layer, 1), c.visible);
  }
  // 10 characters are compared: a date alone reads as no time.
  EXPECT_FALSE(IsObjectVisible("2019-06-17", 1, 100000));
  glayerids.clear();
}

TEST(FormatUtcTime, TextOfATime) {
  EXPECT_EQ(FormatUtcTime(0), "1970-01-01 00:00:00");
  EXPECT_EQ(FormatUtcTime(1560780524), "2019-06-17 14:08:44");
  EXPECT_EQ(FormatUtcTime(-1), "");
}

CacheRow Row(uint64_t id, uint64_t layer, const char* name) {
  CacheRow row;
  row.id = id;
  row.layerId = layer;
  row.name = name;
  row.visible = true;
  return row;
}

TEST(CachePass, RecordsStayInPlaceAndAnIncompletePassDropsNothing) {
  FreeObjectMap();
  std::set<uint64_t> seen = {1, 2, 3};
  StoreCacheRow(Row(1, 3, "a"));
  StoreCacheRow(Row(2, 0, "b"));
  StoreCacheRow(Row(3, 3, "c"));
  FinishCachePass(true, seen);
  ASSERT_EQ(gobjects.size(), 3u);
  DATA* first = gobjects[1];
  ASSERT_EQ(glayers.size(), 2u);
  EXPECT_EQ(glayers[3].size(), 2u);
  EXPECT_EQ(glayers[0].begin()->second->Name, "b");

  // Object 1 moves to layer 7; a second row of one id wins.
  StoreCacheRow(Row(1, 7, "a1"));
  StoreCacheRow(Row(1, 7, "a2"));
  FinishCachePass(false, {1});
  EXPECT_EQ(gobjects.size(), 3u) << "an incomplete pass removes nothing";
  EXPECT_EQ(gobjects[1], first) << "updated in place";
  EXPECT_EQ(first->Name, "a2");
  EXPECT_EQ(glayers[3].size(), 1u);
  EXPECT_EQ(glayers[7].begin()->second, first);

  // A complete pass that no longer returns 2 and 3.
  FinishCachePass(true, {1});
  EXPECT_EQ(gobjects.size(), 1u);
  EXPECT_EQ(glayers.size(), 1u);
  EXPECT_EQ(glayers.count(3), 0u);

  FreeObjectMap();
  EXPECT_TRUE(gobjects.empty());
  EXPECT_TRUE(glayers.empty()) << "no layer map may point at a deleted record";
}

}  // namespace
