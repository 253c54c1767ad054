// A geo-layer test client on the binding's proxy: calls one operation and
// prints the answer as JSON lines, for the tests and the demo.
//
//   korda_geolayer_client <endpoint> <operation> [key=value ...]
//
// operation: getLayers, getGeoObjects, performAction, registerForUpdate.
// keys: userId, layerId, box=<bottomLeftLat>,<bottomLeftLon>,<topRightLat>,<topRightLon>,
//       geoObjectId, actionId, data=<text> (repeatable: one actionData text each),
//       timeout=<seconds> (receive and send; default 60).
// Prints one line per layer ({"layer":...}) and per object ({"object":...}),
// the status response ({"status":...}), {"registered":...}, or
// {"fault":<code>,"text":...}. Exit status 0 for an answer, 1 for a fault,
// 2 for bad arguments.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "soapLayerWebServiceImplSoapBindingProxy.h"

namespace {

std::string Json(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// An absent optional string prints as a bare null, which keeps it apart from an empty one, printed
// as "".
std::string Json(const std::string* text) { return text ? Json(*text) : "null"; }

// The object itself must not be null, which the callers test first. Inside it, missing strings and
// a missing location become null, and a missing action list becomes an empty array.
std::string ObjectJson(const ns3__geoObject* o) {
  std::string line = "{\"id\":" + std::to_string(o->id) + ",\"layerId\":" + std::to_string(o->layerId) +
                     ",\"name\":" + Json(o->name) + ",\"iconUrl\":" + Json(o->iconUrl) +
                     ",\"description\":" + Json(o->description) +
                     ",\"location\":" + Json(o->location ? o->location->geometry : nullptr) + ",\"attributes\":[";
  bool first = true;
  // Each attribute is a two-element array, not a member of a JSON object, so order and repeated
  // keys survive.
  for (const auto& entry : o->attributes.entry) {
    line += std::string(first ? "" : ",") + "[" + Json(entry.key) + "," + Json(entry.value) + "]";
    first = false;
  }
  line += "],\"actions\":[";
  first = true;
  if (o->actions) {
    for (const ns3__action* a : o->actions->action) {
      // Skipped before the comma is written, so a null entry leaves no stray separator.
      if (!a) continue;
      line += std::string(first ? "" : ",") + "{\"id\":" + (a->id ? std::to_string(*a->id) : "null") +
              ",\"name\":" + Json(a->name) + ",\"showType\":" + Json(a->showType) + ",\"title\":" + Json(a->title) +
              ",\"description\":" + Json(a->description) + ",\"typeToInput\":" + Json(a->typeToInput) + "}";
      first = false;
    }
  }
  return line + "]}";
}

// Reads the code and text that the failed call left in the proxy, so it has to run before another
// call replaces them. The result is main's exit status.
int Fault(soap* s) {
  const char* text = *soap_faultstring(s);
  std::printf("{\"fault\":%d,\"text\":%s}\n", s->error, Json(std::string(text ? text : "")).c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s <endpoint> <operation> [key=value ...]\n", argv[0]);
    return 2;
  }
  long long user_id = 0;
  int layer_id = 0, object_id = 0, action_id = 0, timeout = 60;
  std::vector<double> box;
  std::vector<std::string> data;
  for (int i = 3; i < argc; ++i) {
    std::string arg = argv[i];
    // Splits at the first '=', so "data=a=b" has the key data and the value "a=b". When a key
    // comes twice the later value wins, except for data, which collects them all.
    size_t eq = arg.find('=');
    if (eq == std::string::npos) return 2;
    std::string key = arg.substr(0, eq), value = arg.substr(eq + 1);
    if (key == "userId") user_id = std::atoll(value.c_str());
    else if (key == "layerId") layer_id = std::atoi(value.c_str());
    else if (key == "geoObjectId") object_id = std::atoi(value.c_str());
    else if (key == "actionId") action_id = std::atoi(value.c_str());
    else if (key == "timeout") timeout = std::atoi(value.c_str());
    else if (key == "data") data.push_back(value);
    else if (key == "box") {
      double v[4];
      // Fewer than four numbers, as in "1,2,3", end the program with 2 before the proxy is made.
      if (std::sscanf(value.c_str(), "%lf,%lf,%lf,%lf", &v[0], &v[1], &v[2], &v[3]) != 4) return 2;
      box.assign(v, v + 4);
    } else {
      return 2;
    }
  }
  // SOAP_C_UTFSTRING keeps strings as UTF-8, the form Json passes on. SOAP_XML_TREE writes plain
  // nested elements without id/href references between them.
  LayerWebServiceImplSoapBindingProxy proxy(argv[1], SOAP_C_UTFSTRING | SOAP_XML_TREE);
  proxy.recv_timeout = proxy.send_timeout = proxy.connect_timeout = timeout;
  // gSOAP refuses a message whose element repeats more often than this bound, so it is set high
  // enough for long object lists.
  proxy.maxoccurs = 10000000;
  std::string operation = argv[2];
  if (operation == "getLayers") {
    ns1__getLayers request;
    request.userId = user_id;
    ns1__getLayersResponse answer;
    if (proxy.getLayers(&request, answer) != SOAP_OK) return Fault(&proxy);
    // An answer without a return element prints no line and still ends with status 0.
    if (answer.return_) {
      for (const ns3__layer* layer : answer.return_->layer) {
        if (!layer) continue;
        // Counts the list entries as received. Null ones are included although they get no object
        // line below.
        size_t count = layer->geoObjects ? layer->geoObjects->geoObject.size() : 0;
        std::printf("{\"layer\":%d,\"name\":%s,\"description\":%s,\"objects\":%zu}\n", layer->id,
                    Json(layer->name).c_str(), Json(layer->description).c_str(), count);
        if (layer->geoObjects)
          for (const ns3__geoObject* o : layer->geoObjects->geoObject)
            if (o) std::printf("{\"object\":%s,\"inLayer\":%d}\n", ObjectJson(o).c_str(), layer->id);
      }
    }
  } else if (operation == "getGeoObjects") {
    ns1__getGeoObjects request;
    request.userId = user_id;
    request.layerId = layer_id;
    // The request points into box itself, so box must stay alive and keep its size until the call
    // returns. Without a box key these four members are not set.
    if (box.size() == 4) {
      request.bottomLeftLat = &box[0];
      request.bottomLeftLon = &box[1];
      request.topRightLat = &box[2];
      request.topRightLon = &box[3];
    }
    ns1__getGeoObjectsResponse answer;
    if (proxy.getGeoObjects(&request, answer) != SOAP_OK) return Fault(&proxy);
    if (answer.return_)
      for (const ns3__geoObject* o : answer.return_->geoObject)
        if (o) std::printf("{\"object\":%s}\n", ObjectJson(o).c_str());
  } else if (operation == "performAction") {
    ns1__performAction request;
    request.userId = user_id;
    request.layerId = layer_id;
    request.geoObjectId = object_id;
    ns3__customAction action;
    action.actionId = action_id;
    _ns3__customAction_actionData action_data;
    // Sized in full before the loop, because action_data keeps pointers to the elements and a
    // growing vector would move them.
    std::vector<xsd__string> texts(data.size());
    for (size_t i = 0; i < data.size(); ++i) {
      texts[i].__item = data[i];
      action_data.entry.push_back(&texts[i]);
    }
    // With no data key actionData is not set, rather than pointing at an empty list.
    if (!data.empty()) action.actionData = &action_data;
    request.customAction = &action;
    ns1__performActionResponse answer;
    if (proxy.performAction(&request, answer) != SOAP_OK) return Fault(&proxy);
    if (answer.return_)
      std::printf("{\"status\":%d,\"message\":%s,\"notificationType\":%s}\n", answer.return_->status,
                  Json(answer.return_->message).c_str(), Json(answer.return_->notificationType).c_str());
    else
      std::printf("{\"status\":null}\n");
  } else if (operation == "registerForUpdate") {
    ns1__registerForUpdate request;
    // The userId key supplies systemId here; this operation has no key of its own for it.
    request.systemId = user_id;
    request.layerId = layer_id;
    ns1__registerForUpdateResponse answer;
    if (proxy.registerForUpdate(&request, answer) != SOAP_OK) return Fault(&proxy);
    std::printf("{\"registered\":%s}\n", answer.return_ ? "true" : "false");
  } else {
    // An unknown operation ends here with no call made, and after the key=value arguments have
    // been checked.
    return 2;
  }
  // Frees what the proxy allocated while reading the answer, so it comes after the last line is
  // printed.
  proxy.destroy();
  return 0;
}
