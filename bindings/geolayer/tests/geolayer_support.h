// Test support for the geo-layer binding: the configured namespaces, memory
// contexts that read and write single elements, a loopback test service and
// a raw HTTP client for envelopes the proxy cannot produce.
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "soapH.h"

namespace geotest {

// The values the binding was configured with (build settings).
const char* Ns1();
const char* Ns2();
const char* Ns3();
const char* DefaultEndpoint();

// {ns1}, {ns2} and {ns3} replaced by the configured namespace URIs.
std::string Subst(std::string text);

// The text of a message fixture of the tests folder, with Subst applied.
std::string Fixture(const std::string& name);

// A runtime context of its own, cleaned up and freed on destruction.
class Context {
 public:
  explicit Context(soap_mode mode = SOAP_C_UTFSTRING);
  ~Context();
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;
  struct soap* get() const { return soap_; }
  struct soap* operator->() const { return soap_; }

  // Reads one element (any tag) into obj; returns the runtime's code.
  template <class T>
  int Read(const std::string& xml, T& obj) {
    std::istringstream in(xml);
    soap_->is = &in;
    obj.soap_default(soap_);
    int rc = SOAP_OK;
    if (soap_begin_recv(soap_) || obj.soap_get(soap_, nullptr, nullptr) == nullptr || soap_end_recv(soap_))
      rc = soap_->error;
    soap_->is = nullptr;
    return rc;
  }

  // Writes obj as the element tag (type: the xsi:type text, "" for none).
  template <class T>
  std::string Write(const T& obj, const char* tag, const char* type = "") {
    std::ostringstream out;
    soap_->os = &out;
    last_error_ = SOAP_OK;
    if (soap_begin_send(soap_) || (obj.soap_serialize(soap_), obj.soap_put(soap_, tag, type)) ||
        soap_end_send(soap_))
      last_error_ = soap_->error;
    soap_->os = nullptr;
    return out.str();
  }
  int last_error() const { return last_error_; }

 private:
  struct soap* soap_;
  int last_error_ = SOAP_OK;
};

// What the test service answers, per service (set before the calls).
struct Scenario {
  enum Answer { kNormal, kEmptyList, kNullList, kSelfNestedLayer, kFault, kRegisterFalse };
  Answer answer = kNormal;
  std::string fault_text = "layer is closed";
};

// The generated service on 127.0.0.1 (port 0: the system picks), in a thread
// of the test binary; it serves one connection at a time until destroyed.
// Its four operations record a digest of every request they read.
class TestService {
 public:
  TestService();
  ~TestService();
  TestService(const TestService&) = delete;
  TestService& operator=(const TestService&) = delete;
  int port() const { return port_; }
  std::string url() const;
  void set_scenario(const Scenario& scenario);
  Scenario scenario();
  // Digests of the requests read so far ("getLayers userId=5 username=-").
  std::vector<std::string> requests();
  void Record(const std::string& digest);

 private:
  void Run();
  std::mutex mutex_;
  Scenario scenario_;
  std::vector<std::string> requests_;
  std::atomic<bool> stop_{false};
  int port_ = 0;
  void* service_ = nullptr;
  std::thread thread_;
};

struct HttpAnswer {
  int status = 0;
  std::string head;  // status line and headers
  std::string body;
  bool ok = false;   // a whole answer was read
};

// Posts body to 127.0.0.1:port as a SOAP 1.1 request (or with the given
// content type) and reads the answer until the peer closes.
HttpAnswer Post(int port, const std::string& body, const std::string& extra_headers = "",
                const std::string& content_type = "text/xml; charset=utf-8");

// A SOAP 1.1 envelope around body, declaring ns1, ns2 and ns3 under the
// given prefixes.
std::string Envelope(const std::string& body, const std::string& header = "",
                     const std::string& envelope_ns = "http://schemas.xmlsoap.org/soap/envelope/");

}  // namespace geotest
