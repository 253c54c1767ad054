// The fake school access-control server (school_server.py) started for one
// test: its port, its scenario file and the requests it logged. The
// scenario is the JSON text that school_server.py describes; SetScenario
// replaces it at once (the server reads it for every request).
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "testsupport.h"

namespace korda::test {

struct SchoolServerOptions {
  std::string list = "/stations";  // LISTSCHOOLPATH
  std::string info = "/school/";   // INFOSCHOOLPATH
  std::string period1 = "/events/";
  std::string period2 = "/day/";
  // A PEM file with certificate and key (e.g. Pki().server): HTTPS.
  std::string tls_pem;
  std::string scenario = "{}";
};

// One request as the server logged it.
struct SchoolRequest {
  std::string request_line;  // "GET /school/5 HTTP/1.1"
  std::string target;        // as received
  std::map<std::string, std::string> headers;  // names in lower case
  std::string auth;          // "none", "ok" or "refused"
  double time = 0;           // seconds since 1970
  int in_flight = 0;         // requests unanswered when it came, itself included
  int same_target = 0;       // of them, for the same target
  int same_kind = 0;         // of them, for the same kind of reply (stations, school, day events)
  bool HasHeader(const std::string& lower_name) const { return headers.count(lower_name) != 0; }
  std::string Header(const std::string& lower_name) const;
};

class SchoolServer {
 public:
  explicit SchoolServer(const SchoolServerOptions& options = SchoolServerOptions());
  ~SchoolServer();
  SchoolServer(const SchoolServer&) = delete;
  SchoolServer& operator=(const SchoolServer&) = delete;

  bool ok() const { return port_ > 0; }
  int port() const { return port_; }
  void SetScenario(const std::string& json);
  std::vector<SchoolRequest> Requests() const;
  // Polls the log until at least count requests are there.
  bool WaitForRequests(size_t count, std::chrono::milliseconds limit) const;
  std::string LogPath() const;

 private:
  std::unique_ptr<TempDir> dir_;
  std::unique_ptr<BackgroundProcess> process_;
  int port_ = 0;
};

// A small JSON reader for the server's log lines and for tests: a value of
// any JSON type, strings as UTF-8.
struct JsonValue {
  enum Kind { kNull, kBool, kNumber, kString, kArray, kObject } kind = kNull;
  bool boolean = false;
  double number = 0;
  std::string text;
  std::vector<JsonValue> items;
  std::vector<std::pair<std::string, JsonValue>> members;
  const JsonValue* Find(const std::string& name) const;
};
// False when text is not one JSON value.
bool ParseJson(const std::string& text, JsonValue* out);
// A JSON string literal of UTF-8 text.
std::string JsonQuote(const std::string& text);

}  // namespace korda::test
