// The client proxy against a geo-layer server of canned answers (the python
// geo_server.py on 127.0.0.1): what the proxy sends, and how it takes
// faults, references, other prefixes and HTTP errors.
#include <gtest/gtest.h>

#include <unistd.h>

#include <csignal>
#include <memory>
#include <string>

#include "geolayer_support.h"
#include "node112.h"
#include "soapLayerWebServiceImplSoapBindingProxy.h"
#include "testsupport.h"

namespace {

using Proxy = LayerWebServiceImplSoapBindingProxy;

// Runs the server process for one test and reads back the requests it recorded. The directory
// holds the log and the request files, so it is declared before the process and destroyed after
// it.
class GeoServer {
 public:
  GeoServer() : dir_(new korda::test::TempDir()) {
    process_.reset(new korda::test::BackgroundProcess(
        "/usr/bin/python3",
        {GEOLAYER_GEO_SERVER, "--port", "0", "--record", dir_->path(), "--ns1", geotest::Ns1(), "--ns3",
         geotest::Ns3()},
        dir_->path(), dir_->File("server.log")));
    // The server is started with --port 0, so its port is not known beforehand and is taken from
    // its log, with up to 60 seconds allowed for the start.
    port_ = korda::test::WaitForReadyPort(dir_->File("server.log"), std::chrono::seconds(60));
  }
  ~GeoServer() { process_->Stop(SIGTERM, std::chrono::seconds(10)); }
  int port() const { return port_; }
  // The last part of the path names the canned answer, so a test chooses the reply through the
  // endpoint it gives to the proxy.
  std::string Endpoint(const std::string& answer) const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/" + answer;
  }
  // The n-th request it received (from 1), head and body.
  std::string Request(int n) const {
    std::string path = dir_->File("request-" + std::to_string(n) + ".txt");
    // The proxy may have its answer before the request file is visible, so the file is waited for
    // instead of being read at once.
    korda::test::WaitFor([&] { return access(path.c_str(), F_OK) == 0; }, std::chrono::seconds(30));
    return korda::test::ReadFile(path);
  }

 private:
  std::unique_ptr<korda::test::TempDir> dir_;
  std::unique_ptr<korda::test::BackgroundProcess> process_;
  int port_ = 0;
};

// Each test gets a fresh fixture and with it a new server, so request numbers start from 1 in each
// test. A failed assertion in SetUp keeps the test body from running against a server without a
// port.
class GeoWire : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_GT(server_.port(), 0) << "the geo server did not start"; }
  GeoServer server_;
};

// A request with null username and box carries only what is set; a null
// action is sent as an empty SOAPAction.
TEST_F(GeoWire, WhatTheProxySends) {
  // Kept in a named variable because the proxy is given a bare char pointer, which must stay valid
  // while the proxy uses it.
  std::string endpoint = server_.Endpoint("ok");
  Proxy proxy(endpoint.c_str());
  ns1__getGeoObjects request;
  request.userId = 5;
  request.layerId = 3;
  // The second filter stays without a name on purpose: it must still be sent, as an empty element.
  // The filters and the name are locals lent to the request by pointer, so they must outlive the
  // call.
  ns2__filter first, second;
  std::string name = "kind";
  first.name = &name;
  request.filter = {&first, &second};
  ns1__getGeoObjectsResponse response;
  ASSERT_EQ(proxy.getGeoObjects(&request, response), SOAP_OK);
  ASSERT_NE(response.return_, nullptr);
  ASSERT_EQ(response.return_->geoObject.size(), 1u);
  EXPECT_EQ(*response.return_->geoObject[0]->name, "canned");

  std::string sent = server_.Request(1);
  // rfind with position 0 can match only at the very start, so this checks the prefix of the
  // request.
  EXPECT_EQ(sent.rfind("POST /ok HTTP/1.1\r\n", 0), 0u) << sent;
  EXPECT_NE(sent.find("\r\nSOAPAction: \"\"\r\n"), std::string::npos) << sent;
  // One unbroken string checks the order of the elements and also what is left out: with userId
  // directly followed by layerId, there is no room for an empty username or box element.
  EXPECT_NE(sent.find("<SOAP-ENV:Body><ns1:getGeoObjects><ns1:userId>5</ns1:userId><ns1:layerId>3</ns1:layerId>"
                      "<ns1:filter><name>kind</name></ns1:filter><ns1:filter></ns1:filter></ns1:getGeoObjects>"
                      "</SOAP-ENV:Body>"),
            std::string::npos)
      << sent;
  EXPECT_EQ(sent.find("Header"), std::string::npos) << sent;
  EXPECT_EQ(sent.find("encodingStyle"), std::string::npos) << sent;

  ns1__getLayers layers;
  ns1__getLayersResponse layers_response;
  // A null endpoint means the one given to the proxy's constructor. The result is not checked,
  // since only the SOAPAction of this second request matters here.
  proxy.getLayers(nullptr, "urn:geo:getLayers", &layers, layers_response);
  EXPECT_NE(server_.Request(2).find("\r\nSOAPAction: \"urn:geo:getLayers\"\r\n"), std::string::npos);
}

TEST_F(GeoWire, AnswersTheProxyReads) {
  {
    std::string endpoint = server_.Endpoint("other-prefix");
    Proxy proxy(endpoint.c_str());
    ns1__getGeoObjects request;
    ns1__getGeoObjectsResponse response;
    ASSERT_EQ(proxy.getGeoObjects(&request, response), SOAP_OK);
    ASSERT_NE(response.return_, nullptr);
    ASSERT_EQ(response.return_->geoObject.size(), 1u);
    EXPECT_EQ(response.return_->geoObject[0]->id, 5);
  }
  {
    // Outside tree mode the references are followed.
    std::string endpoint = server_.Endpoint("href");
    Proxy proxy(endpoint.c_str());
    ns1__getGeoObjects request;
    ns1__getGeoObjectsResponse response;
    ASSERT_EQ(proxy.getGeoObjects(&request, response), SOAP_OK);
    ASSERT_NE(response.return_, nullptr);
    ASSERT_EQ(response.return_->geoObject.size(), 2u);
    // A reference that was not resolved would leave a null pointer in the list, so the pointers
    // are asserted before they are dereferenced.
    ASSERT_NE(response.return_->geoObject[0], nullptr);
    ASSERT_NE(response.return_->geoObject[1], nullptr);
    EXPECT_EQ(*response.return_->geoObject[0]->name, "first");
    EXPECT_EQ(*response.return_->geoObject[1]->name, "second");
    ASSERT_NE(response.return_->geoObject[0]->location, nullptr);
    EXPECT_EQ(*response.return_->geoObject[0]->location->geometry, "point");
  }
}

TEST_F(GeoWire, FaultsAndErrors) {
  // One row per canned answer. A null text or detail means that member is not checked for the row.
  const struct Case {
    const char* answer;
    int rc;
    const char* text;    // soap_fault_string, null: none expected
    const char* detail;  // soap_fault_detail
  } cases[] = {
      {"soap11-fault", SOAP_SVR_FAULT, "geo store is down", "try later"},
      {"soap12-fault", SOAP_SVR_FAULT, "layer store is down", nullptr},
      // Neither the answer nor a fault: the runtime gives the HTTP status.
      {"other-element", 200, nullptr, nullptr},
      {"http-500", 500, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    // Each case gets its own proxy, so a fault left by one answer cannot be mistaken for the
    // result of the next.
    std::string endpoint = server_.Endpoint(c.answer);
    Proxy proxy(endpoint.c_str());
    ns1__getGeoObjects request;
    ns1__getGeoObjectsResponse response;
    EXPECT_EQ(proxy.getGeoObjects(&request, response), c.rc) << c.answer;
    if (c.text) {
      ASSERT_NE(proxy.soap_fault_string(), nullptr) << c.answer;
      EXPECT_STREQ(proxy.soap_fault_string(), c.text) << c.answer;
    }
    if (c.detail) {
      ASSERT_NE(proxy.soap_fault_detail(), nullptr) << c.answer;
      EXPECT_STREQ(proxy.soap_fault_detail(), c.detail) << c.answer;
    }
    // The buffer starts empty, so a first character other than the terminator proves that
    // something was printed, also for the rows without a fault text.
    char printed[1024] = "";
    proxy.soap_sprint_fault(printed, sizeof printed);
    EXPECT_NE(printed[0], '\0') << c.answer;
  }
}

}  // namespace
