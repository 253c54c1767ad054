// Test 112 nodes for tests of the 112 client and of the programs that send
// cards. Link korda_test112 (it brings korda_testsupport's helpers).
//
//   korda::test::Node112 node;                 // plain HTTP on 127.0.0.1
//   ... send cards to http://127.0.0.1:<node.port()>/anything ...
//   ASSERT_TRUE(node.WaitForCards(1, std::chrono::seconds(5)));
//   EXPECT_EQ(node.Cards()[0].at("strCreator"), "Operator");
//
// Each received card is one map: dtCreate (seconds since 1970), the optional
// request members that were sent (nCallTypeId, strCreator,
// strDeclarantAddress, strIncidentDescription, geoLatitude, geoLongitude),
// user and password (when Basic credentials came) and tls ("1" or "0").
//
// TLS: Node112Options{.tls = true} serves https with the certificates of a
// TestPki (made once per test binary by make_test_pki.sh with openssl).
// The node answers globalId "G<n>", nEmergencyCardId "<1000+n>" for the n-th
// card and errorCode "0"; Options change that.
//
// FaultNode is the python node (standard library only): its answer is chosen
// by the request path, e.g. http://127.0.0.1:<port>/soap-fault (see
// fault_node.py for the list).
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "testsupport.h"

namespace korda::test {

// Certificates for the TLS tests, made on first use in a folder of their own
// that lives until the test binary ends.
struct TestPki {
  std::string dir;
  std::string ca;         // ca.pem: the CA that signed the others
  std::string other_ca;   // a CA that signed nothing here
  std::string server;     // server.pem (SAN IP:127.0.0.1): certificate + key
  std::string client;     // client.pem: client certificate + key
  std::string expired;    // expired.pem: server certificate of January 2020
  std::string wronghost;  // wronghost.pem: server certificate for other.example
};
const TestPki& Pki();

struct Node112Options {
  bool tls = false;
  bool require_client_cert = false;
  std::string server_pem;  // empty: Pki().server
  bool no_global_id = false;
  std::string error_code = "0";
  // Another node program to start (empty: korda_test112_node, with the
  // options above). It gets "--record FILE --port N" and then extra_args.
  std::string program;
  std::vector<std::string> extra_args;
  // A fixed port to listen on (0: the system picks one), e.g. one that a
  // RefusingPort(kForServerUnderTest) held until now.
  int port = 0;
};

struct FaultNodeOptions {
  // The operation whose answer element the node writes (<operation>Response)
  // and the schema namespace of the answer.
  std::string operation = "cardServiceChanged";
  std::string ns2 = "http://integration112.local/112/integration";
};

class Node112 {
 public:
  explicit Node112(const Node112Options& options = Node112Options());
  ~Node112();
  Node112(const Node112&) = delete;
  Node112& operator=(const Node112&) = delete;

  bool ok() const { return port_ > 0; }
  int port() const { return port_; }
  // "http://127.0.0.1:<port>/integrationWSDL" or https.
  std::string Endpoint() const;
  std::vector<std::map<std::string, std::string>> Cards() const;
  bool WaitForCards(size_t count, std::chrono::milliseconds limit) const;
  // What the node printed (its TLS and SOAP errors among it).
  std::string Log() const;

 private:
  std::unique_ptr<TempDir> dir_;
  std::unique_ptr<BackgroundProcess> process_;
  bool tls_ = false;
  int port_ = 0;
};

class FaultNode {
 public:
  explicit FaultNode(const FaultNodeOptions& options = FaultNodeOptions());
  ~FaultNode();
  FaultNode(const FaultNode&) = delete;
  FaultNode& operator=(const FaultNode&) = delete;

  bool ok() const { return port_ > 0; }
  int port() const { return port_; }
  std::string Endpoint(const std::string& answer) const;
  // The request heads and bodies it received, in order.
  std::string Requests() const;

 private:
  std::unique_ptr<TempDir> dir_;
  std::unique_ptr<BackgroundProcess> process_;
  int port_ = 0;
};

// Reads "READY port=<n>" from a peer's output file; 0 when it did not come.
int WaitForReadyPort(const std::string& log_path, std::chrono::milliseconds limit);

}  // namespace korda::test
