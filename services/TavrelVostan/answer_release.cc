#include "services/TavrelVostan/answer_release.h"

#include <atomic>

#include "services/TavrelVostan/geo_object_builder.h"

namespace {
std::atomic<long> released{0};

template <typename T>
void Delete(T*& pointer) {
  delete pointer;
  pointer = nullptr;
}
}  // namespace

void FreeGeoObject(ns3__geoObject* object) {
  if (!object) return;
  BuiltGeoObject* built = dynamic_cast<BuiltGeoObject*>(object);
  if (built) {
    // Its texts are the cache's or its own members.
    object->iconUrl = nullptr;
    object->location = nullptr;
    object->name = nullptr;
  } else {
    Delete(object->iconUrl);
    if (object->location) Delete(object->location->geometry);
    Delete(object->location);
    Delete(object->name);
    for (_ns3__geoObject_attributes_entry& entry : object->attributes.entry) {
      Delete(entry.key);
      Delete(entry.value);
    }
  }
  Delete(object->description);
  object->attributes.entry.clear();
  // The school layer's actions are the process's, shown by every school object.
  if (object->actions == SchoolActions()) object->actions = nullptr;
  if (object->actions) {
    for (ns3__action*& action : object->actions->action) {
      if (!action) continue;
      Delete(action->id);
      Delete(action->description);
      Delete(action->name);
      Delete(action->title);
      Delete(action->typeToInput);
      Delete(action);
    }
    Delete(object->actions);
  }
  // One of an answer's block goes with its answer.
  if (!built || !built->in_block) delete object;
  ++released;
}

void FreeGetGeoObjectsResponse(ns1__getGeoObjectsResponse& answer) {
  if (!answer.return_) return;
  for (ns3__geoObject*& object : answer.return_->geoObject) {
    FreeGeoObject(object);
    object = nullptr;
  }
  Delete(answer.return_);
}

void FreeGetLayersResponse(ns1__getLayersResponse& answer) {
  if (!answer.return_) return;
  for (ns3__layer*& layer : answer.return_->layer) {
    if (!layer) continue;
    Delete(layer->description);
    Delete(layer->layerDescriptor);
    Delete(layer->name);
    if (layer->geoObjects) {
      for (ns3__geoObject*& object : layer->geoObjects->geoObject) {
        FreeGeoObject(object);
        object = nullptr;
      }
      Delete(layer->geoObjects);
    }
    Delete(layer);
  }
  Delete(answer.return_);
}

void FreePerformActionResponse(ns1__performActionResponse& answer) {
  if (!answer.return_) return;
  Delete(answer.return_->message);
  Delete(answer.return_->notificationType);
  Delete(answer.return_);
}

long ReleasedGeoObjects() { return released.load(); }
