// Peers and settings for eventpoll112's tests.
#pragma once

#include "testsupport.h"

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace eventpoll_test {

std::string Exe(const char* env_name);

// testvardunserver on 127.0.0.1 at a free port.
class TestVardun {
 public:
  explicit TestVardun(int port = 0);
  bool ok() const { return ok_; }
  int port() const { return port_; }
  void Stop();

 private:
  korda::test::TempDir dir_;
  int port_ = 0;
  bool ok_ = false;
  std::unique_ptr<korda::test::BackgroundProcess> process_;
};

// The python event server (HTTPS, optionally with a client certificate, or
// plain HTTP), answering from files that the test writes.
struct PyServerOptions {
  bool tls = true;
  bool require_client_cert = false;
  int port = 0;
};

class PyVardun {
 public:
  explicit PyVardun(const PyServerOptions& options = PyServerOptions());
  bool ok() const { return port_ > 0; }
  int port() const { return port_; }
  // Answer of op ("GetObjects", "GetEvents"); "<op>.status", ".redirect", ".silent", ".close",
  // ".endless", ".length" likewise (see vardun_https_server.py).
  void Set(const std::string& file, const std::string& content);
  void Remove(const std::string& file);
  struct Request {
    std::string path, body, authorization;
    bool client_cert = false;
  };
  std::vector<Request> Requests() const;
  size_t CountRequests(const std::string& op) const;

 private:
  korda::test::TempDir dir_;
  int port_ = 0;
  std::unique_ptr<korda::test::BackgroundProcess> process_;
};

}  // namespace eventpoll_test
