// The test service: the generated service class with the four operations
// defined here, answering from the scenario of its TestService.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>

#include <cstdio>

#include "geolayer_support.h"
#include "soapLayerWebServiceImplSoapBindingService.h"

namespace geotest {
namespace {

// The quotes keep an empty string ('') apart from a null pointer (-) in the recorded digests.
std::string Text(const std::string* value) { return value ? "'" + *value + "'" : "-"; }
std::string Number(const LONG64* value) { return value ? std::to_string(static_cast<long long>(*value)) : "-"; }
// std::to_string writes a double with six decimals, so 55.7 is recorded as 55.700000; a test
// comparing digests has to spell it that way.
std::string Number(const double* value) { return value ? std::to_string(*value) : "-"; }

// Writes the count first and then one word per filter. Two filters, the first named kind and the
// second without a name, give "2 'kind' -"; a null entry in the vector gives "null" instead.
std::string Filters(const std::vector<ns2__filter*>& filters) {
  std::string text = std::to_string(filters.size());
  for (const ns2__filter* filter : filters) text += " " + (filter ? Text(filter->name) : std::string("null"));
  return text;
}

// The user pointer is untyped. The cast holds because the TestService constructor stores its own
// this there before the service thread starts.
TestService* Owner(LayerWebServiceImplSoapBindingService* service) {
  return static_cast<TestService*>(service->user);
}

// The string belongs to the soap context, not to the caller. It has to outlive the handler,
// because the answer is serialized after the handler returns; destroy() in Run releases it
// afterwards.
std::string* NewText(struct soap* soap, const std::string& value) {
  std::string* text = soap_new_std__string(soap);
  *text = value;
  return text;
}

// Builds one object whose parts all live in the soap context, so nothing here is deleted by hand.
// The name goes out twice, as the name member and as the value of the "name" attribute, which lets
// a test compare both paths.
ns3__geoObject* NewObject(struct soap* soap, int id, const std::string& name) {
  ns3__geoObject* object = soap_new_ns3__geoObject(soap);
  object->id = id;
  object->layerId = 3;
  object->name = NewText(soap, name);
  object->location = soap_new_ns3__geoJson(soap);
  object->location->geometry = NewText(soap, "{\"type\":\"Point\",\"coordinates\":[37.6,55.7]}");
  _ns3__geoObject_attributes_entry entry;
  entry.key = NewText(soap, "name");
  entry.value = NewText(soap, name);
  object->attributes.entry.push_back(entry);
  return object;
}

}  // namespace

// Binds before the thread starts, so the port is settled and url() can be used as soon as the
// constructor returns. A failed bind is only printed to stderr; Run then finds no port and ends.
TestService::TestService() {
  // Without this, writing to a client that has already closed its connection would raise SIGPIPE
  // and end the whole test process. The setting holds for the process, not just for this service.
  signal(SIGPIPE, SIG_IGN);
  auto* service = new LayerWebServiceImplSoapBindingService();
  service->user = this;
  service->bind_flags = SO_REUSEADDR;
  // Wakes the accept loop now and then to look at the stop flag.
  service->accept_timeout = -200000;
  // Port 0 lets the kernel pick a free port, so parallel test runs do not collide. getsockname
  // reads the choice back, in network byte order.
  if (soap_valid_socket(service->bind("127.0.0.1", 0, 100))) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    getsockname(service->master, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  } else {
    service->soap_print_fault(stderr);
  }
  service_ = service;
  // Started last, because Run reads service_ and port_ without a lock.
  thread_ = std::thread([this] { Run(); });
}

// The order matters: raise the flag, wait for the loop to see it, then delete the service the loop
// was using. An idle loop notices the flag within the accept timeout of 0.2 seconds; a request
// being served is finished first.
TestService::~TestService() {
  stop_ = true;
  thread_.join();
  delete static_cast<LayerWebServiceImplSoapBindingService*>(service_);
}

std::string TestService::url() const {
  return "http://127.0.0.1:" + std::to_string(port_) + "/geo/LayerWebServiceImpl";
}

void TestService::set_scenario(const Scenario& scenario) {
  std::lock_guard<std::mutex> lock(mutex_);
  scenario_ = scenario;
}

// Returns a copy made under the lock, so a handler works with one consistent scenario even if the
// test sets another meanwhile.
Scenario TestService::scenario() {
  std::lock_guard<std::mutex> lock(mutex_);
  return scenario_;
}

std::vector<std::string> TestService::requests() {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

// Runs on the service thread while the test may be calling requests(), hence the lock.
void TestService::Record(const std::string& digest) {
  std::lock_guard<std::mutex> lock(mutex_);
  requests_.push_back(digest);
}

// Serves one connection at a time on the service thread, so the handlers never run in parallel
// with each other.
void TestService::Run() {
  auto* service = static_cast<LayerWebServiceImplSoapBindingService*>(service_);
  if (port_ == 0) return;
  while (!stop_) {
    // A timeout and a failed accept both end up here, and going round again is what tests the stop
    // flag.
    if (!soap_valid_socket(service->accept())) continue;
    service->serve();
    soap_force_closesock(service);
    // Frees what the request and the answer allocated in the context. It has to come after
    // serve(), which still reads those objects while sending.
    service->destroy();
  }
}

}  // namespace geotest

using geotest::Owner;
using geotest::Scenario;

// Records the request before looking at the scenario, so a call answered with a fault still shows
// up in requests(). A box that was not sent is recorded as "box=-,-,-,-".
int LayerWebServiceImplSoapBindingService::getGeoObjects(ns1__getGeoObjects* request,
                                                         ns1__getGeoObjectsResponse& response) {
  geotest::TestService* owner = Owner(this);
  if (request == nullptr) {
    owner->Record("getGeoObjects null");
  } else {
    owner->Record("getGeoObjects userId=" + std::to_string(static_cast<long long>(request->userId)) +
                  " username=" + geotest::Text(request->username) + " layerId=" + std::to_string(request->layerId) +
                  " box=" + geotest::Number(request->bottomLeftLat) + "," + geotest::Number(request->bottomLeftLon) +
                  "," + geotest::Number(request->topRightLat) + "," + geotest::Number(request->topRightLon) +
                  " filters=" + geotest::Filters(request->filter));
  }
  Scenario scenario = owner->scenario();
  switch (scenario.answer) {
    case Scenario::kFault:
      return soap_senderfault(scenario.fault_text.c_str(), nullptr);
    case Scenario::kNullList:
      // Leaves response.return_ unset, unlike the empty list below, where the return object exists
      // but holds no objects.
      return SOAP_OK;
    case Scenario::kEmptyList:
      response.return_ = soap_new__ns1__getGeoObjectsResponse_return(this);
      return SOAP_OK;
    // Also taken for scenarios that concern other operations, such as kRegisterFalse. The answer
    // is two objects with ids 1 and 2; for user name "anna" they are named "anna" and "anna 2".
    default: {
      // The objects carry the caller's user name back (UTF-8 round trips).
      std::string name = request && request->username ? *request->username : "object";
      response.return_ = soap_new__ns1__getGeoObjectsResponse_return(this);
      response.return_->geoObject.push_back(geotest::NewObject(this, 1, name));
      response.return_->geoObject.push_back(geotest::NewObject(this, 2, name + " 2"));
      return SOAP_OK;
    }
  }
}

// Only kFault and kSelfNestedLayer change this answer. The null and empty list scenarios still
// return the one layer with id 7.
int LayerWebServiceImplSoapBindingService::getLayers(ns1__getLayers* request, ns1__getLayersResponse& response) {
  geotest::TestService* owner = Owner(this);
  owner->Record(request ? "getLayers userId=" + std::to_string(static_cast<long long>(request->userId)) +
                              " username=" + geotest::Text(request->username)
                        : std::string("getLayers null"));
  Scenario scenario = owner->scenario();
  if (scenario.answer == Scenario::kFault) return soap_senderfault(scenario.fault_text.c_str(), nullptr);
  response.return_ = soap_new__ns1__getLayersResponse_return(this);
  ns3__layer* layer = soap_new_ns3__layer(this);
  layer->id = 7;
  layer->name = geotest::NewText(this, "Schools");
  // The layer becomes its own child through the same pointer, so the answer is a graph with a
  // cycle rather than a tree.
  if (scenario.answer == Scenario::kSelfNestedLayer) {
    layer->layers = soap_new__ns3__layer_layers(this);
    layer->layers->layer.push_back(layer);
  }
  response.return_->layer.push_back(layer);
  return SOAP_OK;
}

int LayerWebServiceImplSoapBindingService::registerForUpdate(ns1__registerForUpdate* request,
                                                             ns1__registerForUpdateResponse& response) {
  geotest::TestService* owner = Owner(this);
  owner->Record(request ? "registerForUpdate systemId=" + std::to_string(static_cast<long long>(request->systemId)) +
                              " userId=" + geotest::Number(request->userId) +
                              " username=" + geotest::Text(request->username) +
                              " layerId=" + std::to_string(request->layerId) +
                              " filters=" + geotest::Filters(request->filter)
                        : std::string("registerForUpdate null"));
  Scenario scenario = owner->scenario();
  if (scenario.answer == Scenario::kFault) return soap_senderfault(scenario.fault_text.c_str(), nullptr);
  // True for each scenario except kRegisterFalse; kFault has already returned above.
  response.return_ = scenario.answer != Scenario::kRegisterFalse;
  return SOAP_OK;
}

int LayerWebServiceImplSoapBindingService::performAction(ns1__performAction* request,
                                                         ns1__performActionResponse& response) {
  geotest::TestService* owner = Owner(this);
  // customAction is a nested pointer with its own null check, so a request without an action is
  // recorded with "actionId=-".
  owner->Record(request ? "performAction userId=" + std::to_string(static_cast<long long>(request->userId)) +
                              " username=" + geotest::Text(request->username) +
                              " layerId=" + std::to_string(request->layerId) +
                              " geoObjectId=" + std::to_string(request->geoObjectId) + " actionId=" +
                              (request->customAction ? std::to_string(request->customAction->actionId) : "-")
                        : std::string("performAction null"));
  Scenario scenario = owner->scenario();
  if (scenario.answer == Scenario::kFault) return soap_senderfault(scenario.fault_text.c_str(), nullptr);
  response.return_ = soap_new_ns3__statusResponse(this);
  response.return_->status = 0;
  response.return_->message = geotest::NewText(this, "done");
  return SOAP_OK;
}
