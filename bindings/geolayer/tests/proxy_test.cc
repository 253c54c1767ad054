// The generated client proxy against the generated service (the test
// service of this binary) on 127.0.0.1.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "geolayer_support.h"
#include "testsupport.h"
#include "soapLayerWebServiceImplSoapBindingProxy.h"

namespace {

using geotest::Scenario;
using geotest::TestService;
using Proxy = LayerWebServiceImplSoapBindingProxy;

// Spelled as byte escapes so that the value does not depend on the encoding of the source. Six
// letters at two bytes each make twelve bytes, and the first letter is d0 98.
const std::string kCyrillic = "\xd0\x98\xd0\xb2\xd0\xb0\xd0\xbd\xd0\xbe\xd0\xb2";  // "Иванов"

// A static inside a function, because RecordEndpoint is installed as a plain function pointer and
// can carry no state of its own. WhereWouldItGo reads the result from here.
std::string& OpenedEndpoint() {
  static std::string endpoint;
  return endpoint;
}

// The runtime's connection-open callback: records where a call would go
// and refuses, so that no network call is made.
SOAP_SOCKET RecordEndpoint(struct soap* soap, const char* endpoint, const char*, int) {
  // Assigning a null pointer to a std::string is undefined, so a missing endpoint is recorded as a
  // visible marker instead.
  OpenedEndpoint() = endpoint ? endpoint : "(null)";
  soap->error = SOAP_TCP_ERROR;
  return SOAP_INVALID_SOCKET;
}

// The recorder stays installed in the proxy afterwards. A test that wants a real call on the same
// proxy has to put another fopen back first.
std::string WhereWouldItGo(Proxy& proxy) {
  // Reset before the call, so that a call failing before it opens a connection yields this marker
  // and not the endpoint of an earlier call.
  OpenedEndpoint() = "(not opened)";
  proxy.fopen = RecordEndpoint;
  ns1__getLayers request;
  request.userId = 1;
  ns1__getLayersResponse response;
  EXPECT_NE(proxy.getLayers(&request, response), SOAP_OK);
  return OpenedEndpoint();
}

// GoogleTest builds a new fixture object for each test, so the request log and the scenario of one
// test do not reach the next.
class GeoProxy : public ::testing::Test {
 protected:
  TestService service_;
  // Initialised from service_, so it must stay declared after it: members are built in declaration
  // order.
  std::string url_ = service_.url();
};

TEST_F(GeoProxy, CallsEachOperation) {
  Proxy proxy(url_.c_str());
  std::string name = "ivanov";

  ns1__getGeoObjects get;
  get.userId = 5;
  get.layerId = 3;
  // The request holds plain pointers to locals here, as it does for the filter below, so they have
  // to outlive the call.
  get.username = &name;
  ns2__filter filter;
  std::string filter_name = "kind";
  filter.name = &filter_name;
  get.filter = {&filter};
  ns1__getGeoObjectsResponse objects;
  ASSERT_EQ(proxy.getGeoObjects(&get, objects), SOAP_OK);
  ASSERT_NE(objects.return_, nullptr);
  ASSERT_EQ(objects.return_->geoObject.size(), 2u);
  ASSERT_NE(objects.return_->geoObject[0]->name, nullptr);
  EXPECT_EQ(*objects.return_->geoObject[0]->name, "ivanov");
  ASSERT_EQ(objects.return_->geoObject[0]->attributes.entry.size(), 1u);

  ns1__getLayers layers_request;
  layers_request.userId = 5;
  ns1__getLayersResponse layers;
  ASSERT_EQ(proxy.getLayers(&layers_request, layers), SOAP_OK);
  ASSERT_NE(layers.return_, nullptr);
  ASSERT_EQ(layers.return_->layer.size(), 1u);
  EXPECT_EQ(layers.return_->layer[0]->id, 7);

  ns1__registerForUpdate reg;
  reg.systemId = 9;
  // userId is a pointer in this request, unlike in the others, and needs a variable to point at.
  LONG64 user = 5;
  reg.userId = &user;
  ns1__registerForUpdateResponse registered;
  ASSERT_EQ(proxy.registerForUpdate(&reg, registered), SOAP_OK);
  EXPECT_TRUE(registered.return_);

  ns1__performAction act;
  act.userId = 5;
  act.geoObjectId = 17;
  ns3__customAction custom;
  custom.actionId = 4;
  act.customAction = &custom;
  ns1__performActionResponse done;
  ASSERT_EQ(proxy.performAction(&act, done), SOAP_OK);
  ASSERT_NE(done.return_, nullptr);
  ASSERT_NE(done.return_->message, nullptr);
  EXPECT_EQ(*done.return_->message, "done");

  // The log keeps call order. Pointer members left unset show as a dash, while plain numbers left
  // unset show as 0, as layerId does in the last two entries.
  EXPECT_EQ(service_.requests(),
            (std::vector<std::string>{
                "getGeoObjects userId=5 username='ivanov' layerId=3 box=-,-,-,- filters=1 'kind'",
                "getLayers userId=5 username=-",
                "registerForUpdate systemId=9 userId=5 username=- layerId=0 filters=0",
                "performAction userId=5 username=- layerId=0 geoObjectId=17 actionId=4"}));
}

TEST_F(GeoProxy, EndpointGivenOnceStaysInForce) {
  Proxy proxy;
  ns1__getLayers request;
  request.userId = 3;
  ns1__getLayersResponse response;
  ASSERT_EQ(proxy.getLayers(url_.c_str(), nullptr, &request, response), SOAP_OK);
  // No endpoint is passed here, so this reaches the service only if the proxy kept the one from
  // the call before.
  ASSERT_EQ(proxy.getLayers(&request, response), SOAP_OK);
  EXPECT_EQ(service_.requests().size(), 2u);
  EXPECT_STREQ(proxy.soap_endpoint, url_.c_str());
}

TEST_F(GeoProxy, WithoutEndpointGoesToTheDefault) {
  Proxy proxy;
  EXPECT_EQ(proxy.soap_endpoint, nullptr);
  EXPECT_EQ(WhereWouldItGo(proxy), geotest::DefaultEndpoint());
}

// A copy starts on the default endpoint, whatever its original was given.
TEST_F(GeoProxy, CopyUsesTheDefaultEndpoint) {
  Proxy proxy(url_.c_str());
  // copy() hands over a heap object that the caller must delete, hence the unique_ptr.
  std::unique_ptr<Proxy> copy(proxy.copy());
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->soap_endpoint, nullptr);
  EXPECT_EQ(WhereWouldItGo(*copy), geotest::DefaultEndpoint());
  // The copy still speaks to a server once told where.
  ns1__getLayers request;
  ns1__getLayersResponse response;
  // Replaces the recorder left by WhereWouldItGo with the original's own callback; with the
  // recorder still in place the next call would be refused.
  copy->fopen = proxy.fopen;
  EXPECT_EQ(copy->getLayers(url_.c_str(), nullptr, &request, response), SOAP_OK);
}

TEST_F(GeoProxy, FaultAnswer) {
  Scenario scenario;
  scenario.answer = Scenario::kFault;
  scenario.fault_text = "layer 3 is closed";
  service_.set_scenario(scenario);
  Proxy proxy(url_.c_str());
  ns1__performAction request;
  ns1__performActionResponse response;
  int rc = proxy.performAction(&request, response);
  EXPECT_EQ(rc, SOAP_CLI_FAULT);  // a sender's fault
  ASSERT_NE(proxy.soap_fault_string(), nullptr);
  EXPECT_STREQ(proxy.soap_fault_string(), "layer 3 is closed");
  // A fault without detail text has none.
  EXPECT_EQ(proxy.soap_fault_detail(), nullptr);
  ASSERT_NE(proxy.soap_fault(), nullptr);
  EXPECT_STREQ(proxy.soap_fault()->faultcode, "SOAP-ENV:Client");
}

// Texts are UTF-8 both ways; after reset the proxy takes them as Latin-1.
TEST_F(GeoProxy, Utf8RoundTripAndReset) {
  Proxy proxy(url_.c_str());
  std::string name = kCyrillic;
  ns1__getGeoObjects request;
  request.username = &name;
  ns1__getGeoObjectsResponse response;
  ASSERT_EQ(proxy.getGeoObjects(&request, response), SOAP_OK);
  ASSERT_NE(response.return_, nullptr);
  ASSERT_FALSE(response.return_->geoObject.empty());
  EXPECT_EQ(*response.return_->geoObject[0]->name, kCyrillic);
  EXPECT_NE(service_.requests().back().find("username='" + kCyrillic + "'"), std::string::npos)
      << service_.requests().back();

  // Drops both the endpoint and the UTF-8 flag, which is why the next call has to name the URL
  // again.
  proxy.reset();
  EXPECT_EQ(proxy.soap_endpoint, nullptr);
  EXPECT_EQ(proxy.mode & SOAP_C_UTFSTRING, 0);
  ns1__getGeoObjectsResponse again;
  // The same bytes are now read as Latin-1 and encoded once more: d0 becomes c3 90 and 98 becomes
  // c2 98, the four bytes searched for below.
  ASSERT_EQ(proxy.getGeoObjects(url_.c_str(), nullptr, &request, again), SOAP_OK);
  // Each byte went out as a character of its own.
  EXPECT_NE(service_.requests().back().find("username='\xc3\x90\xc2\x98"), std::string::npos)
      << service_.requests().back();
}

TEST_F(GeoProxy, RefusedConnection) {
  // The test service's port after it stopped is not a safe choice: use one
  // held closed for the test.
  korda::test::RefusingPort closed;
  // The port is held only as long as closed is in scope, so it has to live until the call has been
  // made.
  std::string endpoint = "http://127.0.0.1:" + std::to_string(closed.port()) + "/geo/LayerWebServiceImpl";
  Proxy proxy(endpoint.c_str());
  ns1__getLayers request;
  ns1__getLayersResponse response;
  EXPECT_EQ(proxy.getLayers(&request, response), SOAP_TCP_ERROR);
}

}  // namespace
