#include "services/TavrelVostan/operation_handlers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "frame/service_hooks.h"
#include "services/TavrelVostan/answer_release.h"
#include "services/TavrelVostan/geo_object_builder.h"
#include "services/TavrelVostan/object_cache.h"
#include "services/TavrelVostan/school_tables.h"
#include "services/TavrelVostan/settings.h"
#include "soapH.h"
#include "soapLayerWebServiceImplSoapBindingService.h"

namespace {

// The program's trace lock, which its entry would make.
class TraceLockEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { InitializeCriticalSection(&TraceLock); }
};
const ::testing::Environment* const kTraceLock = ::testing::AddGlobalTestEnvironment(new TraceLockEnvironment);

struct Point {
  double lon, lat;
};

// A cache filled by the test: records owned here, both maps pointing at them.
class Handlers : public ::testing::Test {
 protected:
  void SetUp() override {
    Settings.ADDMINUTES = 0;
    snprintf(Settings.ICONSURL, sizeof Settings.ICONSURL, "http://icons.example/");
  }
  void TearDown() override {
    gobjects.clear();
    glayers.clear();
    Settings.ADDMINUTES = 0;
    Settings.ICONSURL[0] = 0;
  }
  DATA* Add(uint64_t id, uint64_t layer, bool visible, Point where = {30.5, 59.5}) {
    records_.push_back(std::make_unique<DATA>());
    DATA* record = records_.back().get();
    record->Id = id;
    record->LayerId = layer;
    record->Visible = visible;
    record->Longitude = where.lon;
    record->Latitude = where.lat;
    record->Name = "object " + std::to_string(id);
    record->LayerName = "layer " + std::to_string(layer);
    record->IconName = "icon" + std::to_string(id) + ".png";
    gobjects[id] = record;
    glayers[layer][id] = record;
    return record;
  }
  std::vector<std::unique_ptr<DATA>> records_;
};

std::vector<int> Ids(const ns1__getGeoObjectsResponse& answer) {
  std::vector<int> ids;
  if (answer.return_)
    for (ns3__geoObject* object : answer.return_->geoObject) ids.push_back(object->id);
  return ids;
}

// Releases what a handler built, as the request thread does after sending.
struct Answers {
  ~Answers() {
    for (ns1__getGeoObjectsResponse& a : objects) FreeGetGeoObjectsResponse(a);
    for (ns1__getLayersResponse& a : layers) FreeGetLayersResponse(a);
    for (ns1__performActionResponse& a : actions) FreePerformActionResponse(a);
  }
  std::vector<ns1__getGeoObjectsResponse> objects = std::vector<ns1__getGeoObjectsResponse>(16);
  std::vector<ns1__getLayersResponse> layers = std::vector<ns1__getLayersResponse>(4);
  std::vector<ns1__performActionResponse> actions = std::vector<ns1__performActionResponse>(16);
};

TEST_F(Handlers, GetGeoObjectsListsVisibleObjectsByLayerAndId) {
  Add(12, 5, true);
  Add(3, 5, true);
  Add(7, 0, true);  // no layer row: layer 0
  Add(20, 2, true);
  Add(4, 2, false);
  Answers answers;
  ns1__getGeoObjects request;
  request.layerId = 0;
  ASSERT_EQ(AnswerGetGeoObjects(&request, answers.objects[0]), 0);
  EXPECT_EQ(Ids(answers.objects[0]), (std::vector<int>{7, 20, 3, 12}));

  request.layerId = 5;
  ASSERT_EQ(AnswerGetGeoObjects(&request, answers.objects[1]), 0);
  EXPECT_EQ(Ids(answers.objects[1]), (std::vector<int>{3, 12}));

  for (int layer : {9, -5}) {  // a layer the cache lacks; a negative id
    request.layerId = layer;
    ns1__getGeoObjectsResponse& answer = answers.objects[layer == 9 ? 2 : 3];
    ASSERT_EQ(AnswerGetGeoObjects(&request, answer), 0);
    ASSERT_NE(answer.return_, nullptr);
    EXPECT_TRUE(Ids(answer).empty());
  }
  EXPECT_EQ(AnswerGetGeoObjects(nullptr, answers.objects[4]), -1);
}

// The poller stores row by row and rebuilds the layer map at the end of its
// pass: an answer for a layer holds only objects of that layer meanwhile.
TEST_F(Handlers, ALayersAnswerHoldsOnlyObjectsOfThatLayerWhileThePollerMovesThem) {
  FreeObjectMap();
  auto row = [](uint64_t id, uint64_t layer) {
    CacheRow r;
    r.id = id;
    r.layerId = layer;
    r.visible = true;
    r.name = "object " + std::to_string(id);
    return r;
  };
  std::set<uint64_t> seen;
  for (uint64_t id = 1; id <= 100; ++id) {
    StoreCacheRow(row(id, 1));
    seen.insert(id);
  }
  FinishCachePass(true, seen);
  // One object moved and one added within a pass that has not ended.
  StoreCacheRow(row(7, 2));
  StoreCacheRow(row(200, 2));
  {
    Answers answers;
    ns1__getGeoObjects request;
    request.layerId = 2;
    ASSERT_EQ(AnswerGetGeoObjects(&request, answers.objects[0]), 0);
    EXPECT_EQ(Ids(answers.objects[0]), (std::vector<int>{7, 200}));
    request.layerId = 1;
    ASSERT_EQ(AnswerGetGeoObjects(&request, answers.objects[1]), 0);
    std::vector<int> first = Ids(answers.objects[1]);
    EXPECT_EQ(first.size(), 99u);
    EXPECT_EQ(std::count(first.begin(), first.end(), 7), 0);
  }
  seen.insert(200);

  // Every object changes layer in every round; passes end now and then.
  std::atomic<bool> moved{false};
  std::thread poller([&] {
    for (uint64_t round = 0; round < 300; ++round) {
      for (uint64_t id : seen) StoreCacheRow(row(id, (id + round) % 2 + 1));
      if (round % 10 == 9) FinishCachePass(true, seen);
    }
    moved = true;
  });
  size_t answered = 0, shown = 0, foreign = 0;
  while (!moved || answered < 100) {
    ns1__getGeoObjectsResponse answer;
    ns1__getGeoObjects request;
    request.layerId = 2;
    ASSERT_EQ(AnswerGetGeoObjects(&request, answer), 0);
    for (ns3__geoObject* object : answer.return_->geoObject) {
      ++shown;
      if (object->layerId != 2) ++foreign;
    }
    FreeGetGeoObjectsResponse(answer);
    ++answered;
  }
  poller.join();
  EXPECT_EQ(foreign, 0u) << "of " << shown << " objects in " << answered << " answers";
  FreeObjectMap();
}

TEST_F(Handlers, BoxKeepsItsLowerAndLeftEdgesHalfOpen) {
  struct Case {
    Point where;
    bool kept;
  };
  const Case cases[] = {
      {{30.5, 59.5}, true},   // inside
      {{31.5, 59.5}, false},  // east of it
      {{31.0, 59.5}, true},   // on the eastern edge
      {{30.0, 59.5}, false},  // on the western edge
      {{30.5, 59.0}, true},   // on the southern edge
      {{30.5, 60.0}, false},  // on the northern edge
  };
  uint64_t id = 1;
  for (const Case& c : cases) Add(id++, 5, true, c.where);
  std::vector<int> expected;
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i)
    if (cases[i].kept) expected.push_back(static_cast<int>(i + 1));

  double blLon = 30.0, blLat = 59.0, trLon = 31.0, trLat = 60.0;
  Answers answers;
  ns1__getGeoObjects request;
  request.layerId = 5;
  request.bottomLeftLon = &blLon;
  request.bottomLeftLat = &blLat;
  request.topRightLon = &trLon;
  request.topRightLat = &trLat;
  ASSERT_EQ(AnswerGetGeoObjects(&request, answers.objects[0]), 0);
  EXPECT_EQ(Ids(answers.objects[0]), expected);

  // The corners in the opposite order give the same result.
  request.bottomLeftLon = &trLon;
  request.bottomLeftLat = &trLat;
  request.topRightLon = &blLon;
  request.topRightLat = &blLat;
  ASSERT_EQ(AnswerGetGeoObjects(&request, answers.objects[1]), 0);
  EXPECT_EQ(Ids(answers.objects[1]), expected);

  // Three corners: no box.
  request.topRightLat = nullptr;
  ASSERT_EQ(AnswerGetGeoObjects(&request, answers.objects[2]), 0);
  EXPECT_EQ(Ids(answers.objects[2]).size(), 6u);

  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.where.lon) + " " + std::to_string(c.where.lat));
    EXPECT_EQ(PointInPolygon(c.where.lon, c.where.lat, 30.0, 59.0, 31.0, 60.0), c.kept);
    EXPECT_EQ(PointInPolygon(c.where.lon, c.where.lat, 31.0, 60.0, 30.0, 59.0), c.kept);
    EXPECT_EQ(PointInPolygon(c.where.lon, c.where.lat, 30.0, 60.0, 31.0, 59.0), c.kept);
  }
  EXPECT_FALSE(PointInPolygon(30.5, 59.0, 30.0, 59.0, 31.0, 59.0));  // a box of no height
}

TEST_F(Handlers, GetLayersNamesLayersByTheirFirstVisibleObject) {
  Add(2, 1, true)->LayerName = "Hospitals";
  Add(1, 1, false)->LayerName = "stale";
  Add(5, 4, false);  // only invisible objects
  Answers answers;
  ns1__getLayers request;
  ASSERT_EQ(AnswerGetLayers(&request, answers.layers[0]), 0);
  ASSERT_NE(answers.layers[0].return_, nullptr);
  const std::vector<ns3__layer*>& layers = answers.layers[0].return_->layer;
  ASSERT_EQ(layers.size(), 2u);
  EXPECT_EQ(layers[0]->id, 1);
  ASSERT_NE(layers[0]->description, nullptr);
  EXPECT_EQ(*layers[0]->description, "Hospitals");
  ASSERT_EQ(layers[0]->geoObjects->geoObject.size(), 1u);
  EXPECT_EQ(layers[0]->geoObjects->geoObject[0]->id, 2);
  EXPECT_EQ(layers[0]->name, nullptr);
  EXPECT_EQ(layers[1]->id, 4);
  EXPECT_EQ(layers[1]->description, nullptr);
  ASSERT_NE(layers[1]->geoObjects, nullptr);
  EXPECT_TRUE(layers[1]->geoObjects->geoObject.empty());
  EXPECT_EQ(AnswerGetLayers(nullptr, answers.layers[1]), -1);
}

TEST_F(Handlers, GeoObjectOfTheSchoolLayer) {
  Settings.ADDMINUTES = 180;
  DATA* school = Add(8, kSchoolLayerId, true, {37.617635, 55.755814});
  school->Name = "Школа 12";
  school->Items = {{"Дата обновления", "Update", "2019-06-17 14:08:44.123", ""},
                   {"Всего человек", "People_count", "2", ""},
                   {"УЧЕНИК_5А", "part_1_2", "2", ""}};
  std::unique_ptr<ns3__geoObject> object(BuildGeoObject(school));
  ASSERT_NE(object, nullptr);
  EXPECT_EQ(object->id, 8);
  EXPECT_EQ(object->layerId, 3);
  EXPECT_EQ(*object->iconUrl, "http://icons.example/icon8.png");
  EXPECT_EQ(*object->name, "Школа 12");
  EXPECT_EQ(*object->location->geometry, "{\"type\":\"Point\",\"coordinates\":[37.617635,55.755814]}");
  ASSERT_EQ(object->attributes.entry.size(), 2u);
  EXPECT_EQ(*object->attributes.entry[0].key, "Дата обновления");
  EXPECT_EQ(*object->attributes.entry[0].value, "2019-06-17 17:08:44");
  EXPECT_EQ(*object->attributes.entry[1].key, "Всего человек");
  EXPECT_EQ(*object->attributes.entry[1].value, "2");
  ASSERT_NE(object->actions, nullptr);
  ASSERT_EQ(object->actions->action.size(), 2u);
  const ns3__action* first = object->actions->action[0];
  const ns3__action* second = object->actions->action[1];
  EXPECT_EQ(*first->id, 1);
  EXPECT_EQ(*first->name, "view_school_people");
  EXPECT_EQ(first->showType, "INPUT");
  EXPECT_EQ(*first->title, "Показать входы/выходы учеников и сотрудников школы за конкретный день");
  EXPECT_EQ(*first->description, "Показать, кто находился в школе за конкретный день");
  EXPECT_EQ(*first->typeToInput, "DATE_TIME_ISO8601");
  EXPECT_EQ(*second->id, 2);
  EXPECT_EQ(*second->title, "Показать учеников и сотрудников школы");
  EXPECT_EQ(*second->description, "Показать, кто находится в школе");
  EXPECT_EQ(*second->typeToInput, "STRING");
  EXPECT_EQ(second->link, nullptr);
  FreeGeoObject(object.release());

  // Another layer: every attribute, no actions.
  DATA* other = Add(9, 5, true);
  other->Items = school->Items;
  object.reset(BuildGeoObject(other));
  EXPECT_EQ(object->attributes.entry.size(), 3u);
  EXPECT_EQ(object->actions, nullptr);
  FreeGeoObject(object.release());
  EXPECT_EQ(BuildGeoObject(nullptr), nullptr);
}

TEST_F(Handlers, DateAttributes) {
  struct Case {
    const char* code;
    bool date;
  };
  const Case cases[] = {{"Update", true},  {"update", true},       {"UPDATED", true}, {"date", true},
                        {"year", true},    {"lastUTC", true},      {"", true},        {"Value", false},
                        {"People_count", false}, {"updates", false}, {nullptr, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code ? c.code : "(null)");
    EXPECT_EQ(IsDateAttribute(c.code), c.date);
  }
  Settings.ADDMINUTES = 180;
  struct Shown {
    const char* code;
    std::string value, shown;
  };
  const Shown shown[] = {
      {"Update", "2019-06-17 14:08:44.123", "2019-06-17 17:08:44"},
      {"Value", "2019-06-17 14:08:44.123", "2019-06-17 14:08:44.123"},
      {"Update", "0000-00-00 00:00:00", "0000-00-00 00:00:00"},  // no time: unchanged
      {"Update", "yesterday", "yesterday"},
      {"", "2019-12-31 23:30:00", "2020-01-01 02:30:00"},
      {"Update", "", ""},
  };
  for (const Shown& s : shown) {
    SCOPED_TRACE(s.value);
    ITEM item{"caption", s.code, s.value, ""};
    EXPECT_EQ(FormatAttributeTime(&item, s.value), s.shown);
  }
  EXPECT_EQ(FormatAttributeTime(nullptr, "2019-06-17 14:08:44"), "2019-06-17 14:08:44");
  Settings.ADDMINUTES = -60;
  ITEM item{"caption", "Update", "", ""};
  EXPECT_EQ(FormatAttributeTime(&item, "2019-06-17 00:30:00"), "2019-06-16 23:30:00");
}

TEST_F(Handlers, PerformActionAnswersTheSchoolTables) {
  DATA* school = Add(8, kSchoolLayerId, false);  // invisible, still found
  school->OriginId = "school_12";
  school->Items = {{"Дата обновления", "Update", "2019-06-17 14:08:44.123", ""},
                   {"УЧЕНИК_5А_1", "p_1_1_1", "ИВАНОВ ИВАН", ""},
                   {"УЧЕНИК_5А_2", "p_1_1_2", "ПЕТРОВА АННА", ""}};
  Answers answers;
  ns3__customAction action;
  ns1__performAction request;
  request.customAction = &action;
  request.layerId = 3;
  request.geoObjectId = 8;
  action.actionId = 2;

  ASSERT_EQ(AnswerPerformAction(&request, answers.actions[0]), 0);
  ns3__statusResponse* status = answers.actions[0].return_;
  ASSERT_NE(status, nullptr);
  EXPECT_EQ(status->status, 0);
  ASSERT_NE(status->message, nullptr);
  ASSERT_NE(status->notificationType, nullptr);
  EXPECT_EQ(*status->notificationType, "TABLE_VIEW");
  EXPECT_NE(status->message->find("\"column3\":\"ИВАНОВ ИВАН\""), std::string::npos) << *status->message;
  EXPECT_NE(status->message->find("ПЕТРОВА АННА"), std::string::npos);

  // With a string entry the people are filtered; an entry of another type is skipped.
  xsd__string filter;
  filter.__item = "иванов";
  xsd__int number;
  number.__item = 5;
  _ns3__customAction_actionData data;
  data.entry = {&number, &filter};
  action.actionData = &data;
  ASSERT_EQ(AnswerPerformAction(&request, answers.actions[1]), 0);
  ASSERT_NE(answers.actions[1].return_->message, nullptr);
  EXPECT_NE(answers.actions[1].return_->message->find("ИВАНОВ ИВАН"), std::string::npos);
  EXPECT_EQ(answers.actions[1].return_->message->find("ПЕТРОВА"), std::string::npos);

  struct Case {
    const char* what;
    int geo_object_id, layer_id, action_id;
    bool with_data, with_action;
    int status;
    bool message;
  };
  const Case cases[] = {
      {"object id 0", 0, 3, 2, false, true, -1, false},
      {"object id below 0", -4, 3, 2, false, true, -1, false},
      {"unknown object", 99, 3, 2, false, true, 0, false},
      {"no custom action", 8, 3, 2, false, false, 0, false},
      {"action id 0", 8, 3, 0, false, true, 0, false},
      {"action 1 without data", 8, 3, 1, false, true, 0, false},
      {"action 3", 8, 3, 3, true, true, 0, false},
      {"request of another layer", 8, 5, 2, false, true, 0, false},
  };
  int slot = 2;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    request.geoObjectId = c.geo_object_id;
    request.layerId = c.layer_id;
    request.customAction = c.with_action ? &action : nullptr;
    action.actionId = c.action_id;
    action.actionData = c.with_data ? &data : nullptr;
    ns1__performActionResponse& answer = answers.actions[slot++];
    ASSERT_EQ(AnswerPerformAction(&request, answer), 0);
    ASSERT_NE(answer.return_, nullptr);
    EXPECT_EQ(answer.return_->status, c.status);
    EXPECT_EQ(answer.return_->message != nullptr, c.message);
    EXPECT_EQ(answer.return_->notificationType != nullptr, c.message);
  }
  action.actionData = nullptr;
  EXPECT_EQ(AnswerPerformAction(nullptr, answers.actions[slot]), 13);
}

// A people-table request with more than 1000 entries is the client's fault;
// up to 1000, every person still comes once.
TEST_F(Handlers, PeopleTableRequestsAreBoundedInEntries) {
  DATA* school = Add(8, kSchoolLayerId, true);
  school->OriginId = "school_12";
  school->Items = {{"УЧЕНИК_5А_1", "p_1_1_1", "ИВАНОВ ИВАН", ""}, {"УЧЕНИК_5А_2", "p_1_1_2", "ПЕТРОВА АННА", ""}};
  std::vector<xsd__string> texts(1001);
  _ns3__customAction_actionData data;
  for (xsd__string& text : texts) data.entry.push_back(&text);  // empty: matches everyone
  ns3__customAction action;
  action.actionData = &data;
  ns1__performAction request;
  request.customAction = &action;
  request.geoObjectId = 8;
  struct Case {
    const char* what;
    int layer_id, action_id;
    size_t entries;
    bool refused;
  };
  const Case cases[] = {
      {"1001 entries", 3, 2, 1001, true},
      {"1000 entries", 3, 2, 1000, false},
      {"1001 entries of the passes table", 3, 1, 1001, false},
      {"1001 entries of another layer", 5, 2, 1001, false},
  };
  Answers answers;
  int slot = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    data.entry.resize(c.entries);
    request.layerId = c.layer_id;
    action.actionId = c.action_id;
    LayerWebServiceImplSoapBindingService service(SOAP_C_UTFSTRING);
    ns1__performActionResponse& answer = answers.actions[slot++];
    int rc = service.performAction(&request, answer);
    if (c.refused) {
      EXPECT_EQ(rc, SOAP_FAULT);
      EXPECT_EQ(answer.return_, nullptr);
      ASSERT_NE(*soap_faultcode(&service), nullptr);
      EXPECT_STREQ(*soap_faultcode(&service), "SOAP-ENV:Client");
    } else {
      EXPECT_EQ(rc, 0);
      ASSERT_NE(answer.return_, nullptr);
    }
    if (c.action_id == 2 && c.layer_id == 3 && !c.refused) {
      ASSERT_NE(answer.return_->message, nullptr);
      const std::string& table = *answer.return_->message;
      EXPECT_EQ(table.find("ИВАНОВ"), table.rfind("ИВАНОВ")) << table;
      EXPECT_NE(table.find("\"column1\":\"2\""), std::string::npos) << table;
      EXPECT_EQ(table.find("\"column1\":\"3\""), std::string::npos) << table;
    }
    service.destroy();
  }
}

// The answer as the service writes it and a client reads it back.
TEST_F(Handlers, AnswerTravelsThroughTheBinding) {
  Settings.ADDMINUTES = 180;
  DATA* school = Add(8, kSchoolLayerId, true, {30.25, 59.75});
  school->Name = "Школа \"12\" <№1> & Co";
  school->Items = {{"Дата обновления", "Update", "2019-06-17 14:08:44.123", ""},
                   {"Всего человек", "People_count", "2", ""}};
  Add(9, 5, true);
  Answers answers;
  ns1__getGeoObjects request;
  ASSERT_EQ(AnswerGetGeoObjects(&request, answers.objects[0]), 0);

  std::ostringstream out;
  struct soap* writer = soap_new1(SOAP_C_UTFSTRING | SOAP_XML_TREE);
  writer->os = &out;
  answers.objects[0].soap_serialize(writer);
  ASSERT_FALSE(soap_begin_send(writer) || answers.objects[0].soap_put(writer, "ns1:getGeoObjectsResponse", "") ||
               soap_end_send(writer));
  soap_destroy(writer);
  soap_end(writer);
  soap_free(writer);

  std::istringstream in(out.str());
  struct soap* reader = soap_new1(SOAP_C_UTFSTRING);
  reader->is = &in;
  ns1__getGeoObjectsResponse back;
  back.soap_default(reader);
  ASSERT_FALSE(soap_begin_recv(reader) || !back.soap_get(reader, "ns1:getGeoObjectsResponse", nullptr) ||
               soap_end_recv(reader))
      << out.str();
  ASSERT_NE(back.return_, nullptr);
  ASSERT_EQ(back.return_->geoObject.size(), 2u);
  const ns3__geoObject* object = back.return_->geoObject[0];  // layer 3 before layer 5
  EXPECT_EQ(object->id, 8);
  EXPECT_EQ(*object->name, "Школа \"12\" <№1> & Co");
  ASSERT_EQ(object->attributes.entry.size(), 2u);
  EXPECT_EQ(*object->attributes.entry[0].value, "2019-06-17 17:08:44");
  ASSERT_NE(object->actions, nullptr);
  ASSERT_EQ(object->actions->action.size(), 2u);
  EXPECT_EQ(*object->actions->action[1]->title, "Показать учеников и сотрудников школы");
  EXPECT_EQ(back.return_->geoObject[1]->id, 9);
  soap_destroy(reader);
  soap_end(reader);
  soap_free(reader);
}

TEST_F(Handlers, RegisterForUpdateAcknowledges) {
  ns1__registerForUpdate request;
  request.layerId = -1;
  ns1__registerForUpdateResponse answer;
  answer.return_ = false;
  EXPECT_EQ(AnswerRegisterForUpdate(&request, answer), 0);
  EXPECT_TRUE(answer.return_);
  EXPECT_EQ(AnswerRegisterForUpdate(nullptr, answer), 13);
}

}  // namespace
