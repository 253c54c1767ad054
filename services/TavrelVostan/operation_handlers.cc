#include "services/TavrelVostan/operation_handlers.h"

#include <algorithm>
#include <memory>
#include <new>

#include "services/common/cp1251_to_utf8.h"
#include "services/TavrelVostan/geo_object_builder.h"
#include "services/TavrelVostan/object_cache.h"
#include "services/TavrelVostan/school_tables.h"
#include "soapH.h"
#include "soapLayerWebServiceImplSoapBindingService.h"

namespace {

// The reader side of CacheLock for a scope.
class SharedCacheHold {
 public:
  SharedCacheHold() { AcquireSRWLockShared(&CacheLock); }
  ~SharedCacheHold() { ReleaseSRWLockShared(&CacheLock); }
  SharedCacheHold(const SharedCacheHold&) = delete;
  SharedCacheHold& operator=(const SharedCacheHold&) = delete;
};

// Answer objects are made in blocks: one allocation per 128 objects rather
// than one each.
constexpr size_t kBlock = 128;
using Block = std::unique_ptr<BuiltGeoObject[]>;

// The blocks of the last answer released, for the next answer to fill again.
// Their objects keep the room of their texts, so that answer allocates
// nothing per object and writes into memory the process already has; freed,
// an answer's memory went back to the system at once and the next answer
// faulted it in again page by page. Kept: the blocks one answer of every
// object then cached needs at most, the larger set when two answers end
// together.
class SpareBlocks {
 public:
  std::vector<Block> Take() {
    AcquireSRWLockExclusive(&lock_);
    std::vector<Block> taken;
    taken.swap(blocks_);
    ReleaseSRWLockExclusive(&lock_);
    return taken;
  }
  // What is not kept stays in blocks for the caller to free.
  void Give(std::vector<Block>* blocks, size_t bound) {
    if (blocks->size() > bound) blocks->resize(bound);
    AcquireSRWLockExclusive(&lock_);
    if (blocks->size() > blocks_.size()) blocks_.swap(*blocks);
    ReleaseSRWLockExclusive(&lock_);
  }

 private:
  SRWLOCK lock_ = SRWLOCK_INIT;
  std::vector<Block> blocks_;
};
// Never destroyed: request threads may still release answers while the
// process ends.
SpareBlocks& spare_blocks = *new SpareBlocks;

// What the geo-objects of one answer share: the loan of the cache texts
// they show, which ends when the request thread releases the answer after
// sending; the list their entries are made in while they are written; the
// blocks they are made in, which go to the spare blocks then.
struct AnswerObjects {
  AnswerObjects() : blocks(spare_blocks.Take()) {}
  ~AnswerObjects() { spare_blocks.Give(&blocks, bound); }
  AnswerObjects(const AnswerObjects&) = delete;
  AnswerObjects& operator=(const AnswerObjects&) = delete;

  // Call under the shared side of CacheLock.
  void Start() {
    loan.Take();
    bound = (gobjects.size() + kBlock - 1) / kBlock;
  }
  // The next object to fill; null when no memory is left.
  BuiltGeoObject* Next() {
    size_t block = used / kBlock;
    if (block == blocks.size()) {
      Block made(new (std::nothrow) BuiltGeoObject[kBlock]);
      if (!made) return nullptr;
      for (size_t i = 0; i < kBlock; ++i) made[i].in_block = true;
      blocks.push_back(std::move(made));
    }
    return &blocks[block][used++ % kBlock];
  }

  CacheLoan loan;
  std::vector<_ns3__geoObject_attributes_entry> entries;
  std::vector<Block> blocks;
  size_t used = 0;   // objects filled
  size_t bound = 0;  // blocks that an answer of every cached object needs
};
class LentGeoObjects : public _ns1__getGeoObjectsResponse_return, public AnswerObjects {};
class LentLayers : public _ns1__getLayersResponse_return, public AnswerObjects {};

// Appends the visible objects of one layer, in ascending id, to list; box
// (lon/lat of two corners) when given. Returns the first visible record.
const DATA* AppendLayer(const std::map<uint64_t, DATA*>& layer, const double* box, AnswerObjects* answer,
                        std::vector<ns3__geoObject*>* list) {
  std::vector<const DATA*> shown;
  for (const auto& entry : layer) {
    const DATA* record = entry.second;
    if (!record || !record->Visible) continue;
    if (box && !PointInPolygon(record->Longitude, record->Latitude, box[0], box[1], box[2], box[3])) continue;
    shown.push_back(record);
  }
  if (shown.empty()) return nullptr;
  list->reserve(list->size() + shown.size());
  for (const DATA* record : shown) {
    BuiltGeoObject* object = answer->Next();
    if (!object) break;
    FillGeoObject(record, object, &answer->entries);
    list->push_back(object);
  }
  return shown.front();
}

}  // namespace

bool ActionEntries(const ns3__customAction* action, std::vector<std::string>* entries) {
  entries->clear();
  if (!action || !action->actionData) return false;
  for (const xsd__anyType* entry : action->actionData->entry)
    if (entry && entry->soap_type() == SOAP_TYPE_xsd__string)
      entries->push_back(static_cast<const xsd__string*>(entry)->__item);
  return true;
}

bool TooManyPeopleEntries(const ns1__performAction* request) {
  if (!request || request->layerId != static_cast<int>(kSchoolLayerId)) return false;
  const ns3__customAction* action = request->customAction;
  return action && action->actionId == 2 && action->actionData &&
         action->actionData->entry.size() > kMaxPeopleEntries;
}

int AnswerGetLayers(const ns1__getLayers* request, ns1__getLayersResponse& answer) {
  if (!request) return -1;
  LentLayers* list = new (std::nothrow) LentLayers;
  answer.return_ = list;
  if (!list) return -1;
  SharedCacheHold hold;
  list->Start();
  for (const auto& entry : glayers) {
    ns3__layer* layer = new (std::nothrow) ns3__layer;
    if (!layer) continue;
    layer->id = static_cast<int>(entry.first);
    layer->geoObjects = new (std::nothrow) _ns3__layer_geoObjects;
    if (layer->geoObjects) {
      // The layer's name travels in its description, taken from its first
      // visible object.
      const DATA* first = AppendLayer(entry.second, nullptr, list, &layer->geoObjects->geoObject);
      if (first) layer->description = new (std::nothrow) std::string(first->LayerName);
    }
    answer.return_->layer.push_back(layer);
  }
  return 0;
}

int AnswerGetGeoObjects(const ns1__getGeoObjects* request, ns1__getGeoObjectsResponse& answer) {
  if (!request) return -1;
  LentGeoObjects* lent = new (std::nothrow) LentGeoObjects;
  answer.return_ = lent;
  if (!lent) return -1;
  double corners[4];
  const double* box = nullptr;
  if (request->bottomLeftLat && request->bottomLeftLon && request->topRightLat && request->topRightLon) {
    corners[0] = *request->bottomLeftLon;
    corners[1] = *request->bottomLeftLat;
    corners[2] = *request->topRightLon;
    corners[3] = *request->topRightLat;
    box = corners;
  }
  std::vector<ns3__geoObject*>& list = lent->geoObject;
  SharedCacheHold hold;
  lent->Start();
  if (request->layerId != 0) {
    // Widened with its sign: a negative id matches no layer.
    auto layer = glayers.find(static_cast<uint64_t>(static_cast<int64_t>(request->layerId)));
    if (layer != glayers.end()) AppendLayer(layer->second, box, lent, &list);
  } else {
    for (const auto& layer : glayers) AppendLayer(layer.second, box, lent, &list);
  }
  return 0;
}

int AnswerPerformAction(const ns1__performAction* request, ns1__performActionResponse& answer) {
  if (!request) return SOAP_NO_METHOD;
  ns3__statusResponse* status = new (std::nothrow) ns3__statusResponse;
  answer.return_ = status;
  if (!status) return 0;
  status->status = 0;
  if (request->geoObjectId < 1) {
    status->status = -1;
    return 0;
  }
  DATA copy;
  {
    // Copied so that the slow tables (one asks the school server) never hold
    // the cache from the poller.
    SharedCacheHold hold;
    auto found = gobjects.find(static_cast<uint64_t>(request->geoObjectId));
    if (found == gobjects.end() || !found->second) return 0;
    copy = *found->second;
  }
  const ns3__customAction* action = request->customAction;
  if (!action || action->actionId < 1) return 0;

  // The school case follows the request's layer, not the record's.
  std::vector<std::string> entries;
  bool has_entries = ActionEntries(action, &entries);
  std::string table;
  if (action->actionId == 1 && request->layerId == static_cast<int>(kSchoolLayerId) && has_entries) {
    table = BuildPassesTable(&copy, &entries);
  } else if (action->actionId == 2 && request->layerId == static_cast<int>(kSchoolLayerId)) {
    table = BuildPeopleTable(&copy, has_entries ? &entries : nullptr);
  } else {
    return 0;
  }
  status->message = new (std::nothrow) std::string(Cp1251ToUtf8(table.c_str()));
  status->notificationType = new (std::nothrow) std::string("TABLE_VIEW");
  return 0;
}

int AnswerRegisterForUpdate(const ns1__registerForUpdate* request, ns1__registerForUpdateResponse& answer) {
  if (!request) return SOAP_NO_METHOD;
  answer.return_ = true;
  return 0;
}

// The operation methods of the generated service class: the listener's
// service class writes the day-log line before each and keeps the answer
// for release after sending.
int LayerWebServiceImplSoapBindingService::getGeoObjects(ns1__getGeoObjects* request,
                                                         ns1__getGeoObjectsResponse& answer) {
  return AnswerGetGeoObjects(request, answer);
}

int LayerWebServiceImplSoapBindingService::getLayers(ns1__getLayers* request, ns1__getLayersResponse& answer) {
  return AnswerGetLayers(request, answer);
}

int LayerWebServiceImplSoapBindingService::registerForUpdate(ns1__registerForUpdate* request,
                                                             ns1__registerForUpdateResponse& answer) {
  return AnswerRegisterForUpdate(request, answer);
}

int LayerWebServiceImplSoapBindingService::performAction(ns1__performAction* request,
                                                         ns1__performActionResponse& answer) {
  if (TooManyPeopleEntries(request))
    return soap_sender_fault(this, "Too many entries: a people table takes at most 1000", nullptr);
  return AnswerPerformAction(request, answer);
}
