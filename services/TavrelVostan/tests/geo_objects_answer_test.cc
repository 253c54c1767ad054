// The geo-objects answers as the generated skeleton writes them, byte for
// byte, and their texts while the poller changes the cache under an answer
// that is still being sent.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "frame/service_hooks.h"
#include "services/TavrelVostan/answer_release.h"
#include "services/TavrelVostan/object_cache.h"
#include "services/TavrelVostan/operation_handlers.h"
#include "services/TavrelVostan/school_tables.h"
#include "services/TavrelVostan/settings.h"
#include "soapH.h"
#include "soapLayerWebServiceImplSoapBindingService.h"

namespace {

class TraceLockEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { InitializeCriticalSection(&TraceLock); }
};
const ::testing::Environment* const kTraceLock = ::testing::AddGlobalTestEnvironment(new TraceLockEnvironment);

// The service class with the program's handlers, answering one request from
// a text and writing the answer into another; it keeps the answers for
// release after sending, as the listener does.
class MemoryService : public LayerWebServiceImplSoapBindingService {
 public:
  MemoryService() {
    frecv = [](struct soap* soap, char* buffer, size_t size) -> size_t {
      MemoryService* self = static_cast<MemoryService*>(soap);
      size_t n = std::min(size, self->in_.size() - self->read_);
      std::memcpy(buffer, self->in_.data() + self->read_, n);
      self->read_ += n;
      return n;
    };
    fsend = [](struct soap* soap, const char* data, size_t size) -> int {
      static_cast<MemoryService*>(soap)->out_.append(data, size);
      return SOAP_OK;
    };
  }
  ~MemoryService() override {
    for (ns1__getGeoObjectsResponse& answer : objects_) FreeGetGeoObjectsResponse(answer);
    for (ns1__getLayersResponse& answer : layers_) FreeGetLayersResponse(answer);
    destroy();
  }
  int getGeoObjects(ns1__getGeoObjects* request, ns1__getGeoObjectsResponse& answer) override {
    int result = LayerWebServiceImplSoapBindingService::getGeoObjects(request, answer);
    objects_.push_back(answer);
    return result;
  }
  int getLayers(ns1__getLayers* request, ns1__getLayersResponse& answer) override {
    int result = LayerWebServiceImplSoapBindingService::getLayers(request, answer);
    layers_.push_back(answer);
    return result;
  }
  // The whole HTTP answer to a request whose body is the given operation.
  std::string Answer(const std::string& operation) {
    std::string body = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><SOAP-ENV:Envelope "
                       "xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" xmlns:ns1=\"" +
                       Namespace("ns1") + "\"><SOAP-ENV:Body>" + operation + "</SOAP-ENV:Body></SOAP-ENV:Envelope>";
    in_ = "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/xml; charset=utf-8\r\nContent-Length: " +
          std::to_string(body.size()) + "\r\n\r\n" + body;
    read_ = 0;
    out_.clear();
    EXPECT_EQ(serve(), SOAP_OK) << out_;
    return out_;
  }
  std::string Namespace(const char* id) const {
    for (const struct Namespace* entry = namespaces; entry && entry->id; ++entry)
      if (!std::strcmp(entry->id, id)) return entry->ns;
    return "";
  }

 private:
  std::string in_, out_;
  size_t read_ = 0;
  std::vector<ns1__getGeoObjectsResponse> objects_;
  std::vector<ns1__getLayersResponse> layers_;
};

// The stored answer with the binding's configured namespaces in place of
// {ns1}, {ns2}, {ns3} (kept byte for byte: the files are not text to git).
std::string Expected(const char* name, const MemoryService& service) {
  std::ifstream file(std::string(TAVRELVOSTAN_ANSWERS_DIR) + "/" + name, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  EXPECT_FALSE(text.empty()) << name;
  for (const char* id : {"ns1", "ns2", "ns3"}) {
    std::string mark = std::string("{") + id + "}";
    for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at))
      text.replace(at, mark.size(), service.Namespace(id));
  }
  // The length follows the namespaces' lengths.
  size_t body = text.find("\r\n\r\n");
  size_t length = text.find("Content-Length: ");
  if (body != std::string::npos && length != std::string::npos) {
    length += std::strlen("Content-Length: ");
    text.replace(length, text.find("\r\n", length) - length, std::to_string(text.size() - body - 4));
  }
  return text;
}

CacheRow Row(uint64_t id, uint64_t layer, const char* name, std::vector<ITEM> items, bool visible = true) {
  CacheRow row;
  row.id = id;
  row.layerId = layer;
  row.name = name;
  row.layerName = "layer " + std::to_string(layer);
  row.iconName = "icon" + std::to_string(id) + ".png";
  row.longitude = 30.25 + static_cast<double>(id) / 7;
  row.latitude = 59.75 - static_cast<double>(id) / 9;
  row.visible = visible;
  row.items = std::move(items);
  return row;
}

// A cache as a pass fills it: the school layer, dates that are and are not
// times, texts the XML must escape, objects without attributes, an
// invisible one and one without a layer row.
void FillCache() {
  std::set<uint64_t> seen;
  std::vector<CacheRow> rows;
  rows.push_back(Row(8, kSchoolLayerId, "Школа \"12\" <№1> & Co",
                     {{"Дата обновления", "Update", "2019-06-17 14:08:44.123", ""},
                      {"Всего человек", "People_count", "2", ""},
                      {"УЧЕНИК_5А", "part_1_2", "ИВАНОВ ИВАН", ""}}));
  rows.push_back(Row(9, 5, "Больница",
                     {{"Дата", "lastutc", "yesterday", ""},
                      {"Без кода", "", "2019-12-31 23:30:00", ""},
                      {"Значение", "Value", "a < b & \"c\" > 'd'", ""},
                      {"", "code", "", ""},
                      {"Построено", "built_year", "1975", ""}}));
  rows.push_back(Row(10, 5, "", {}));
  rows.back().longitude = -179.9999995;
  rows.back().latitude = -0.5;
  rows.push_back(Row(11, 5, "hidden", {{"a", "b", "c", ""}}, false));
  rows.push_back(Row(12, 0, "no layer row", {{"Обновлено", "updated", "2020-02-29 23:59:59", ""}}));
  rows.push_back(Row(13, 7, "без значка", {}));
  rows.back().iconName = "";
  for (CacheRow& row : rows) {
    seen.insert(row.id);
    StoreCacheRow(std::move(row));
  }
  FinishCachePass(true, seen);
}

class GeoObjectsAnswer : public ::testing::Test {
 protected:
  void SetUp() override {
    Settings.ADDMINUTES = 180;
    snprintf(Settings.ICONSURL, sizeof Settings.ICONSURL, "http://icons.example/");
    FillCache();
  }
  void TearDown() override {
    FreeObjectMap();
    Settings.ADDMINUTES = 0;
    Settings.ICONSURL[0] = 0;
  }
};

// The requests whose answers are stored.
struct StoredAnswer {
  const char* operation;
  const char* file;
};
const StoredAnswer kStoredAnswers[] = {
    {"<ns1:getGeoObjects><ns1:userId>1</ns1:userId><ns1:layerId>0</ns1:layerId></ns1:getGeoObjects>", "get_geo_objects_all.http"},
    {"<ns1:getGeoObjects><ns1:userId>1</ns1:userId><ns1:layerId>5</ns1:layerId>"
     "<ns1:bottomLeftLat>55</ns1:bottomLeftLat><ns1:bottomLeftLon>30</ns1:bottomLeftLon>"
     "<ns1:topRightLat>59</ns1:topRightLat><ns1:topRightLon>32</ns1:topRightLon></ns1:getGeoObjects>",
     "get_geo_objects_box.http"},
    {"<ns1:getLayers><ns1:userId>1</ns1:userId></ns1:getLayers>", "get_layers.http"},
};

TEST_F(GeoObjectsAnswer, BytesAsTheSkeletonWritesThem) {
  for (const StoredAnswer& c : kStoredAnswers) {
    SCOPED_TRACE(c.file);
    MemoryService service;
    std::string answer = service.Answer(c.operation);
    EXPECT_EQ(answer, Expected(c.file, service));
  }
}

// Answers are made in the objects of answers released before them: whatever
// an object showed then (a school's actions, a time, attributes, a longer
// name), an answer shows its own objects only, after larger and smaller
// answers and after two that were out at once. Each row is one connection,
// whose answers are released together after its last.
TEST_F(GeoObjectsAnswer, AnswersMadeInTheObjectsOfEarlierOnesShowOnlyTheirOwn) {
  const std::vector<std::vector<int>> connections = {{1}, {0}, {1}, {2}, {1, 0}, {0}, {1}, {2, 2}};
  for (const std::vector<int>& answers : connections) {
    MemoryService service;
    for (int i : answers) {
      SCOPED_TRACE(kStoredAnswers[i].file);
      EXPECT_EQ(service.Answer(kStoredAnswers[i].operation), Expected(kStoredAnswers[i].file, service));
    }
  }
}

// The envelope of an answer written now.
std::string Written(const ns1__getGeoObjectsResponse& answer) {
  std::ostringstream out;
  struct soap* writer = soap_new1(SOAP_C_UTFSTRING | SOAP_XML_TREE);
  writer->os = &out;
  answer.soap_serialize(writer);
  EXPECT_FALSE(soap_begin_send(writer) || answer.soap_put(writer, "ns1:getGeoObjectsResponse", "") ||
               soap_end_send(writer));
  soap_destroy(writer);
  soap_end(writer);
  soap_free(writer);
  return out.str();
}

// An answer shows the cache's own texts and is written after the lock is
// released: a pass that changes or removes them meanwhile must leave the
// answer's bytes as they were (under the sanitizers, a freed text would be
// caught here), and free them once the last answer that shows them is gone.
TEST_F(GeoObjectsAnswer, TextsOutliveTheirChangeWhileAnAnswerIsOut) {
  ns1__getGeoObjects request;
  ns1__getGeoObjectsResponse first, second;
  ns1__getLayersResponse layers;
  ASSERT_EQ(AnswerGetGeoObjects(&request, first), 0);
  const std::string before = Written(first);
  ns1__getLayers layers_request;
  ASSERT_EQ(AnswerGetLayers(&layers_request, layers), 0);
  EXPECT_EQ(CacheTextsSetAside(), 0);

  // A pass renames object 9 and gives it other attributes, takes those of 11
  // and drops object 12; object 8 comes with the texts it had.
  auto next_pass = [](const char* name, const char* value) {
    StoreCacheRow(Row(8, kSchoolLayerId, "Школа \"12\" <№1> & Co",
                      {{"Дата обновления", "Update", "2019-06-17 14:08:44.123", ""},
                       {"Всего человек", "People_count", "2", ""},
                       {"УЧЕНИК_5А", "part_1_2", "ИВАНОВ ИВАН", ""}}));
    StoreCacheRow(Row(9, 5, name, {{"Новое", "Value", value, ""}}));
    for (uint64_t id : {10, 11, 13}) StoreCacheRow(Row(id, id == 13 ? 7 : 5, "", {}));
    FinishCachePass(true, {8, 9, 10, 11, 13});
  };
  next_pass("Больница №2", "другое значение, длиннее прежнего");
  EXPECT_EQ(Written(first), before);
  EXPECT_EQ(CacheTextsSetAside(), 3) << "the attributes of 9 and 11, the record 12";

  // What was stored after the answers were made is not kept for them.
  ASSERT_EQ(AnswerGetGeoObjects(&request, second), 0);
  next_pass("Больница №3", "третье");
  EXPECT_EQ(Written(first), before);
  EXPECT_NE(Written(second).find("Больница №2"), std::string::npos);
  EXPECT_EQ(CacheTextsSetAside(), 4) << "only the attributes the second answer shows are added";

  FreeGetGeoObjectsResponse(first);
  EXPECT_EQ(CacheTextsSetAside(), 4) << "the layers answer still shows what the first did";
  FreeGetLayersResponse(layers);
  EXPECT_EQ(CacheTextsSetAside(), 1);
  EXPECT_NE(Written(second).find("другое значение, длиннее прежнего"), std::string::npos);
  FreeGetGeoObjectsResponse(second);
  EXPECT_EQ(CacheTextsSetAside(), 0);

  // With no answer out, nothing is kept.
  next_pass("Больница №4", "четвёртое");
  EXPECT_EQ(CacheTextsSetAside(), 0);
}

}  // namespace
