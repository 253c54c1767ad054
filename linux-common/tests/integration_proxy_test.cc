// The 112 client against real nodes on 127.0.0.1: the gSOAP node (plain, TLS,
// TLS with client certificate) and the python fault node.
#include "linux-common/integration_proxy.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdarg>
#include <cstring>
#include <vector>

#include "linux-common/program_hooks.h"
#include "linux-common/stop_handler.h"
#include "node112.h"
#include "testsupport.h"

using korda::test::FaultNode;
using korda::test::Node112;
using korda::test::Node112Options;
using korda::test::Pki;
using std::chrono::seconds;

namespace {

// Global because the log hook is a plain function pointer and has no place for a test's own state.
// A test that reads it clears it first.
std::vector<std::string> g_logged;

// Stands in for the program's log function. vsnprintf cuts a message at 1023 characters and still
// terminates it.
void CaptureLog(const char* format, ...) {
  char text[1024];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  g_logged.push_back(text);
}

// Runs once before the first test. Several nodes here close the connection early, and a write to
// such a socket would otherwise end the whole test binary with SIGPIPE.
class Environment : public ::testing::Environment {
 public:
  void SetUp() override { IgnoreSigpipe(); }
};
// Registered during static initialization, so it is in place before RUN_ALL_TESTS even when main
// comes from a library. GoogleTest takes ownership of the object; it must not be deleted here.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new Environment);

// Settings for a node on this machine. Value initialization leaves credentials and the client
// certificate empty, so a test sets just what it is about. Time-outs are in milliseconds: 5000
// here arrives in the proxy as 5 seconds.
SENDERCLIENT Node(int port, bool tls = false) {
  SENDERCLIENT node{};
  strcpy(node.SERVERADDRESS, "127.0.0.1");
  node.SERVERPORT = static_cast<uint16_t>(port);
  strcpy(node.REQUEST, "/integrationWSDL");
  node.USESSL = tls;
  if (tls) {
    strcpy(node.PEMCACERTIFICATE, Pki().ca.c_str());
  }
  node.RECEIVETIMEOUT = 5000;
  node.SENDTIMEOUT = 5000;
  node.CONNECTTIMEOUT = 2000;
  return node;
}

// A card as the senders fill it.
struct Card {
  _ns2__cardServiceChangedRequest request;
  // The description holds a line end and two-byte UTF-8 letters on purpose: both have to survive
  // the XML and the escaping in the record file.
  std::string call_type = "3", creator = "Operator 7", address = "Street 1, flat 2",
              description = "Alarm\nzone 4 \xD0\x9F\xD0\xBE\xD0\xB6\xD0\xB0\xD1\x80", latitude = "55.755825";
  // The request only points at the strings of this object. A Card must outlive the call, and a
  // copied Card would still point into the one it was copied from. geoLongitude is left null so
  // that a missing optional member can be checked.
  Card() {
    request.dtCreate = 1700000000;
    request.nCallTypeId = &call_type;
    request.strCreator = &creator;
    request.strDeclarantAddress = &address;
    request.strIncidentDescription = &description;
    request.geoLatitude = &latitude;
  }
};

}  // namespace

TEST(IntegrationProxyTest, PlainCallCarriesEveryFieldAndCredentials) {
  Node112 node;
  ASSERT_TRUE(node.ok()) << node.Log();
  integrationSoapProxy proxy;
  SENDERCLIENT settings = Node(node.port());
  strcpy(settings.AUTHUSERNAME, "user112");
  // The password holds a colon and a blank. Basic credentials are split at the first colon, so
  // everything after it has to arrive as the password.
  strcpy(settings.AUTHUSERPASSWORD, "p:ss word");
  Card card;
  _ns2__cardServiceChangedResponse response;
  ASSERT_EQ(CallCardService(proxy, settings, card.request, response), SOAP_OK) << node.Log();
  ASSERT_NE(response.globalId, nullptr);
  EXPECT_EQ(*response.globalId, "G1");
  EXPECT_EQ(response.nEmergencyCardId, "1001");
  EXPECT_EQ(response.errorCode, "0");

  // The node writes its line before it answers, so the card is normally there at once and the
  // limit only matters when something is wrong.
  ASSERT_TRUE(node.WaitForCards(1, seconds(30)));
  // A copy that can be changed: operator[] adds an empty value for a missing key, which then fails
  // the comparison. For the absent geoLongitude count() is used, since operator[] would create it.
  auto got = node.Cards().at(0);
  EXPECT_EQ(got["dtCreate"], "1700000000");
  EXPECT_EQ(got["nCallTypeId"], "3");
  EXPECT_EQ(got["strCreator"], "Operator 7");
  EXPECT_EQ(got["strDeclarantAddress"], "Street 1, flat 2");
  EXPECT_EQ(got["strIncidentDescription"], card.description);  // UTF-8 unchanged
  EXPECT_EQ(got["geoLatitude"], "55.755825");
  EXPECT_EQ(got.count("geoLongitude"), 0u);
  EXPECT_EQ(got["user"], "user112");
  EXPECT_EQ(got["password"], "p:ss word");
  EXPECT_EQ(got["tls"], "0");
  EXPECT_STREQ(proxy.endpoint,
               ("http://127.0.0.1:" + std::to_string(node.port()) + "/integrationWSDL").c_str());
}

// A dtCreate of 0 is a real time and must be written as 1970-01-01T00:00:00Z, not left out. The
// optional members are null pointers and must not appear even as empty elements, so the whole
// request element is compared.
TEST(IntegrationProxyTest, OnlyDtCreateWritesOneChildAndTimeZeroIsTheEpoch) {
  FaultNode node;
  ASSERT_TRUE(node.ok());
  integrationSoapProxy proxy;
  _ns2__cardServiceChangedRequest request;
  request.dtCreate = 0;
  _ns2__cardServiceChangedResponse response;
  ASSERT_EQ(proxy.cardServiceChanged(node.Endpoint("ok").c_str(), nullptr, &request, response), SOAP_OK);
  std::string sent = node.Requests();
  EXPECT_NE(sent.find("<ns2:cardServiceChangedRequest><ns2:dtCreate>1970-01-01T00:00:00Z</ns2:dtCreate>"
                      "</ns2:cardServiceChangedRequest>"),
            std::string::npos)
      << sent;
  // The call passed a null action, and the header must still be sent with an empty quoted value.
  EXPECT_NE(sent.find("SOAPAction: \"\""), std::string::npos) << sent;
}

TEST(IntegrationProxyTest, EmptyCredentialsSendNoAuthorizationHeader) {
  FaultNode node;
  ASSERT_TRUE(node.ok());
  integrationSoapProxy proxy;
  SENDERCLIENT settings = Node(node.port());
  // For the fault node the path selects the answer, so the usual path from Node() is replaced.
  strcpy(settings.REQUEST, "/ok");
  Card card;
  _ns2__cardServiceChangedResponse response;
  ASSERT_EQ(CallCardService(proxy, settings, card.request, response), SOAP_OK);
  // Node() leaves both credentials empty. The raw request is searched, because a header with empty
  // credentials would be as wrong as one with real ones.
  EXPECT_EQ(node.Requests().find("Authorization"), std::string::npos) << node.Requests();
}

// Answers in every form a node may write, read by local names.
TEST(IntegrationProxyTest, AnswerFormsAreReadByLocalName) {
  FaultNode node;
  ASSERT_TRUE(node.ok());
  struct Case {
    const char* path;
    const char* global_id;  // null: none expected
    const char* card_id;
    const char* error_code;
    const char* error_message;
  } cases[] = {
      {"ok", "GID-1", "77", "0", "fine"},
      {"no-prefix", "GID-2", "78", "1", nullptr},
      {"other-ns", "GID-3", "79", "2", nullptr},
      {"default-ns", "GID-4", "80", "0", nullptr},
      {"unknown-child", "GID-5", "81", "0", nullptr},
      {"shuffled", "GID-6", "82", "3", "late"},
      {"no-global-id", nullptr, "83", "5", nullptr},
      {"no-error-code", "GID-7", "84", "", nullptr},
      {"soap12", "GID-9", "85", "0", nullptr},  // a SOAP 1.2 envelope is accepted on input
  };
  // Sharing the proxy also shows that nothing of an earlier answer leaks into the next:
  // "no-global-id" comes right after an answer that carried GID-6.
  integrationSoapProxy proxy;  // one proxy for all, as in one scan
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    Card card;
    _ns2__cardServiceChangedResponse response;
    EXPECT_EQ(proxy.cardServiceChanged(node.Endpoint(c.path).c_str(), nullptr, &card.request, response),
              SOAP_OK);
    if (c.global_id != nullptr) {
      // Stops the test before a null pointer is followed on the next line.
      ASSERT_NE(response.globalId, nullptr);
      EXPECT_EQ(*response.globalId, c.global_id);
    } else {
      EXPECT_EQ(response.globalId, nullptr);
    }
    EXPECT_EQ(response.nEmergencyCardId, c.card_id);
    // errorCode is a plain string, not a pointer, so an answer without it reads as "" and not as
    // null, as the "no-error-code" case expects.
    EXPECT_EQ(response.errorCode, c.error_code);
    if (c.error_message != nullptr) {
      ASSERT_NE(response.errorMessage, nullptr);
      EXPECT_EQ(*response.errorMessage, c.error_message);
    } else {
      EXPECT_EQ(response.errorMessage, nullptr);
    }
  }
}

// Each failure must give a non-zero result and leave globalId null, so that a failed call cannot
// look like an accepted card. The exact code is compared only where the answer itself sets it, by
// a fault or an HTTP status.
TEST(IntegrationProxyTest, FailedAnswersGiveErrorsAndNoGlobalId) {
  FaultNode node;
  ASSERT_TRUE(node.ok());
  struct Case {
    const char* path;
    int expected;  // 0: any non-zero code
  } cases[] = {
      {"soap-fault", SOAP_SVR_FAULT},  // the fault's own code
      {"http-500", 500},
      {"invalid-xml", 0},
      {"close-early", 0},
      {"close-after-head", 0},
      {"other-element", 0},  // not the answer: read as a fault, and it is none
  };
  integrationSoapProxy proxy;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    Card card;
    _ns2__cardServiceChangedResponse response;
    int rc = proxy.cardServiceChanged(node.Endpoint(c.path).c_str(), nullptr, &card.request, response);
    if (c.expected != 0) {
      EXPECT_EQ(rc, c.expected);
    } else {
      EXPECT_NE(rc, SOAP_OK);
    }
    EXPECT_EQ(response.globalId, nullptr);
  }
  // The fault's texts stay readable until the next call.
  Card card;
  _ns2__cardServiceChangedResponse response;
  // The loop ended with other answers, so the fault is fetched once more to have its texts in the
  // proxy.
  ASSERT_EQ(proxy.cardServiceChanged(node.Endpoint("soap-fault").c_str(), nullptr, &card.request, response),
            SOAP_SVR_FAULT);
  ASSERT_NE(proxy.soap_fault_string(), nullptr);
  EXPECT_STREQ(proxy.soap_fault_string(), "card store is down");
  ASSERT_NE(proxy.soap_fault_detail(), nullptr);
  EXPECT_NE(std::string(proxy.soap_fault_detail()).find("try later"), std::string::npos);
}

// The receive limit of 1000 ms must end the call before the slow answer arrives. The last check
// shows that the limit came from the node's settings, turned into 1 second.
TEST(IntegrationProxyTest, SlowAnswerRunsIntoTheReceiveTimeout) {
  FaultNode node;
  ASSERT_TRUE(node.ok());
  integrationSoapProxy proxy;
  SENDERCLIENT settings = Node(node.port());
  strcpy(settings.REQUEST, "/slow/3");
  settings.RECEIVETIMEOUT = 1000;
  Card card;
  _ns2__cardServiceChangedResponse response;
  EXPECT_NE(CallCardService(proxy, settings, card.request, response), SOAP_OK);
  EXPECT_EQ(response.globalId, nullptr);
  EXPECT_EQ(proxy.recv_timeout, 1);
}

TEST(IntegrationProxyTest, RefusedNodeFailsAndLeavesTheResponseAtItsDefaults) {
  // The object has to live through the call: it keeps the port occupied, so that no other process
  // starts to listen there.
  korda::test::RefusingPort closed;
  const int port = closed.port();
  integrationSoapProxy proxy;
  Card card;
  _ns2__cardServiceChangedResponse response;
  // A value left from an earlier use. It must be gone after the failed call, or a caller could
  // take an old answer for a new one.
  response.errorCode = "stale";
  EXPECT_NE(CallCardService(proxy, Node(port), card.request, response), SOAP_OK);
  EXPECT_EQ(response.globalId, nullptr);
  EXPECT_EQ(response.errorCode, "");
}

// One proxy goes through four calls: TLS, TLS refused for want of a client certificate, TLS with
// the certificate, and plain HTTP. Each call has to replace the connection set-up that the one
// before it left behind.
TEST(IntegrationProxyTest, TlsCallsWithAndWithoutClientCertificate) {
  Node112Options tls_options;
  tls_options.tls = true;
  Node112 tls(tls_options);
  Node112Options mtls_options = tls_options;
  mtls_options.require_client_cert = true;
  Node112 mtls(mtls_options);
  ASSERT_TRUE(tls.ok()) << tls.Log();
  ASSERT_TRUE(mtls.ok()) << mtls.Log();

  integrationSoapProxy proxy;
  Card card;
  _ns2__cardServiceChangedResponse response;
  SENDERCLIENT settings = Node(tls.port(), true);
  strcpy(settings.AUTHUSERNAME, "tlsuser");
  strcpy(settings.AUTHUSERPASSWORD, "secret");
  ASSERT_EQ(CallCardService(proxy, settings, card.request, response), SOAP_OK) << tls.Log();
  ASSERT_NE(response.globalId, nullptr);
  ASSERT_TRUE(tls.WaitForCards(1, seconds(30)));
  EXPECT_EQ(tls.Cards()[0]["tls"], "1");
  EXPECT_EQ(tls.Cards()[0]["user"], "tlsuser");

  // The node that wants a client certificate turns the proxy away without one...
  SENDERCLIENT mutual = Node(mtls.port(), true);
  EXPECT_NE(CallCardService(proxy, mutual, card.request, response), SOAP_OK);
  // The node serves a request only after the handshake has succeeded, so a refused caller leaves
  // no line in its record file.
  EXPECT_TRUE(mtls.Cards().empty());
  // ...and takes the card with it, on the same proxy.
  strcpy(mutual.PEMCLIENTCERTIFICATE, Pki().client.c_str());
  ASSERT_EQ(CallCardService(proxy, mutual, card.request, response), SOAP_OK) << mtls.Log();
  ASSERT_NE(response.globalId, nullptr);
  EXPECT_TRUE(mtls.WaitForCards(1, seconds(30)));

  // Back to plain HTTP on the same proxy.
  Node112 plain;
  ASSERT_TRUE(plain.ok());
  ASSERT_EQ(CallCardService(proxy, Node(plain.port()), card.request, response), SOAP_OK);
  ASSERT_TRUE(plain.WaitForCards(1, seconds(30)));
  // Recorded by the node itself, so it proves that the TLS state of the earlier calls did not
  // stick to the proxy.
  EXPECT_EQ(plain.Cards()[0]["tls"], "0");
}

TEST(IntegrationProxyTest, TlsFailuresRejectTheNodeBeforeTheCardGoesOut) {
  Node112Options options;
  options.tls = true;
  Node112 good(options);
  // A node reads its options only in the constructor, so the same object can be changed and used
  // again without touching the node already started.
  options.server_pem = Pki().expired;
  Node112 expired(options);
  options.server_pem = Pki().wronghost;
  Node112 wronghost(options);
  Node112 plain;
  // Checked up front: a node that never started would make its cases fail for a reason that has
  // nothing to do with TLS.
  for (Node112* n : {&expired, &wronghost, &good, &plain}) ASSERT_TRUE(n->ok()) << n->Log();

  struct Case {
    const char* name;
    Node112* node;
    std::string ca;
    std::string client;
  } cases[] = {
      {"expired certificate", &expired, Pki().ca, ""},
      {"wrong host", &wronghost, Pki().ca, ""},
      {"unreadable CA file", &good, "/nonexistent/ca.pem", ""},
      {"CA that signed nothing", &good, Pki().other_ca, ""},
      {"https to a plain node", &plain, Pki().ca, ""},
      // A TLS set-up that failed half-way must not leave a context that
      // talks to the node anyway.
      {"unreadable client certificate", &good, Pki().ca, "/nonexistent/client.pem"},
      {"client certificate file that is no certificate", &good, Pki().ca, Pki().dir + "/server.ext"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new proxy for each case, so that no TLS context from the case before can decide the
    // result.
    integrationSoapProxy proxy;
    SENDERCLIENT settings = Node(c.node->port(), true);
    // Replaces the CA that Node() filled in. An empty client path means that no client certificate
    // is set.
    strcpy(settings.PEMCACERTIFICATE, c.ca.c_str());
    strcpy(settings.PEMCLIENTCERTIFICATE, c.client.c_str());
    Card card;
    _ns2__cardServiceChangedResponse response;
    // One exact code for all cases: a refused connection or a time-out would give another and must
    // not pass as a rejected certificate.
    EXPECT_EQ(CallCardService(proxy, settings, card.request, response), SOAP_SSL_ERROR);
    EXPECT_EQ(response.globalId, nullptr);
    // The record file grows over the whole test, so for the node used in several cases this also
    // covers the earlier ones.
    EXPECT_TRUE(c.node->Cards().empty());
  }
}

// Building a context means reading the certificate files again, so the proxy keeps it between
// calls. The test pins both sides: the same settings keep the same context, and a changed CA path
// takes effect at the very next call.
TEST(IntegrationProxyTest, TlsContextIsKeptWhileTheFilesStayTheSame) {
  Node112Options options;
  options.tls = true;
  Node112 node(options);
  ASSERT_TRUE(node.ok());
  integrationSoapProxy proxy;
  SENDERCLIENT settings = Node(node.port(), true);
  Card card;
  _ns2__cardServiceChangedResponse response;
  ASSERT_EQ(CallCardService(proxy, settings, card.request, response), SOAP_OK);
  SSL_CTX* first = proxy.ctx;
  ASSERT_NE(first, nullptr);
  ASSERT_EQ(CallCardService(proxy, settings, card.request, response), SOAP_OK);
  // The pointers are compared while the first context is still in use, so equality means that it
  // was kept and not built anew.
  EXPECT_EQ(proxy.ctx, first);
  // Another CA file: a new context, and it must not trust the old CA.
  strcpy(settings.PEMCACERTIFICATE, Pki().other_ca.c_str());
  EXPECT_EQ(CallCardService(proxy, settings, card.request, response), SOAP_SSL_ERROR);
  strcpy(settings.PEMCACERTIFICATE, Pki().ca.c_str());
  // Going back to the first CA has to work as well: the failed call must not leave the proxy in a
  // state that it cannot get out of.
  EXPECT_EQ(CallCardService(proxy, settings, card.request, response), SOAP_OK);
  // Three of the four calls deliver a card; the one with the other CA fails before it sends
  // anything.
  EXPECT_TRUE(node.WaitForCards(3, seconds(30)));
}

TEST(IntegrationProxyTest, MessageLogsHoldTheCardButNotTheCredentials) {
  korda::test::TempDir dir;
  Node112 node;
  ASSERT_TRUE(node.ok());
  integrationSoapProxy proxy;
  // The logs are set before the first call, so they cover both calls below.
  ASSERT_EQ(proxy.SetMessageLogs(dir.File("soap_recv.log").c_str(), dir.File("soap_sent.log").c_str(),
                                 dir.File("soap_mem.log").c_str()),
            0);
  SENDERCLIENT settings = Node(node.port());
  strcpy(settings.AUTHUSERNAME, "user112");
  strcpy(settings.AUTHUSERPASSWORD, "topsecret");
  Card card;
  _ns2__cardServiceChangedResponse response;
  ASSERT_EQ(CallCardService(proxy, settings, card.request, response), SOAP_OK);
  // The second call shows that logging goes on after the first: the received log is searched for
  // G2, the node's answer to its second card.
  ASSERT_EQ(CallCardService(proxy, settings, card.request, response), SOAP_OK);

  std::string sent = korda::test::ReadFile(dir.File("soap_sent.log"));
  EXPECT_NE(sent.find("<ns2:strCreator>Operator 7</ns2:strCreator>"), std::string::npos) << sent;
  // The header itself stays visible with its value masked, so a log still shows that credentials
  // were sent.
  EXPECT_NE(sent.find("Authorization: *****"), std::string::npos) << sent;
  // The padding sign at the end of the base64 text is left out, so the value is found with or
  // without it.
  EXPECT_EQ(sent.find("dXYckuRyFap3x8YaFVNcYQU"), std::string::npos) << sent;  // base64 of the credentials
  EXPECT_EQ(sent.find("topsecret"), std::string::npos);
  std::string received = korda::test::ReadFile(dir.File("soap_recv.log"));
  EXPECT_NE(received.find("<ns2:globalId>G2</ns2:globalId>"), std::string::npos) << received;
  std::string trace = korda::test::ReadFile(dir.File("soap_mem.log"));
  EXPECT_NE(trace.find("-> 0"), std::string::npos) << trace;
  struct stat st {};
  ASSERT_EQ(stat(dir.File("soap_sent.log").c_str(), &st), 0);
  // The log holds card data, so only the owner may read and write it. The mask drops the file type
  // bits from st_mode.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(IntegrationProxyTest, DefaultEndpointAndStoredEndpoint) {
  integrationSoapProxy proxy;
  EXPECT_EQ(proxy.endpoint, nullptr);
  Card card;
  _ns2__cardServiceChangedResponse response;
  // Nobody listens on 8080, or someone does: either way, and never for long.
  proxy.connect_timeout = proxy.recv_timeout = proxy.send_timeout = 1;
  // The result is ignored on purpose, as it depends on what runs on this machine. What counts is
  // the endpoint stored below, which is set even when the call fails.
  proxy.cardServiceChanged(&card.request, response);
  EXPECT_STREQ(proxy.endpoint, integrationSoapProxy::kDefaultEndpoint);

  Node112 node;
  ASSERT_TRUE(node.ok());
  // An endpoint given explicitly replaces the stored default and is what the next call without one
  // falls back on.
  ASSERT_EQ(proxy.cardServiceChanged(node.Endpoint().c_str(), nullptr, &card.request, response), SOAP_OK);
  // Without an endpoint the stored one is used again.
  ASSERT_EQ(proxy.cardServiceChanged(&card.request, response), SOAP_OK);
  EXPECT_TRUE(node.WaitForCards(2, seconds(30)));
}

// Address and port are both required, and each is left out in turn and then both together.
// CallCardService has to refuse with its own code before gSOAP is reached, yet still clear the
// response, so the "stale" text must vanish here too.
TEST(IntegrationProxyTest, ANodeWithoutAddressOrPortIsNeverCalled) {
  // Without a host gSOAP would write the card to our stdout and read stdin.
  const struct {
    const char* address;
    int port;
  } cases[] = {{"", 8080}, {"127.0.0.1", 0}, {"", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.address) + ":" + std::to_string(c.port));
    SENDERCLIENT node = Node(c.port);
    strcpy(node.SERVERADDRESS, c.address);
    EXPECT_FALSE(NodeConfigured(node));
    integrationSoapProxy proxy;
    Card card;
    _ns2__cardServiceChangedResponse response;
    response.errorCode = "stale";
    EXPECT_EQ(CallCardService(proxy, node, card.request, response), kNodeNotConfigured);
    EXPECT_EQ(response.globalId, nullptr);
    EXPECT_EQ(response.errorCode, "");
    EXPECT_EQ(proxy.endpoint, nullptr);  // no call was made
  }
  // The counterpart: with address and port both set the node counts as configured, so the check
  // does not simply refuse everything.
  EXPECT_TRUE(NodeConfigured(Node(8080)));
}

TEST(IntegrationProxyTest, NodeSetupFollowsTheSettings) {
  struct Case {
    int32_t receive_ms, send_ms, connect_ms;
    int recv_timeout, send_timeout, connect_timeout;
  } cases[] = {
      {5000, 3000, 2000, 5, 3, 2},
      {500, 999, 1, 1, 1, 1},       // below a second: one second, not none
      {1500, 2500, 1500, 1, 2, 2},  // connect rounds up
  };
  // Receive and send limits are cut to whole seconds, the connect limit is rounded up, and none
  // falls below 1: 1500 ms gives 1 for receiving but 2 for connecting. The lower bound matters
  // because gSOAP takes 0 as no time-out at all.
  for (const Case& c : cases) {
    integrationSoapProxy proxy;
    SENDERCLIENT node = Node(1);
    node.RECEIVETIMEOUT = c.receive_ms;
    node.SENDTIMEOUT = c.send_ms;
    node.CONNECTTIMEOUT = c.connect_ms;
    PrepareProxyForNode(proxy, node);
    EXPECT_EQ(proxy.recv_timeout, c.recv_timeout);
    EXPECT_EQ(proxy.send_timeout, c.send_timeout);
    EXPECT_EQ(proxy.connect_timeout, c.connect_timeout);
  }
  // A setting of 0 keeps what an earlier node left on the same proxy.
  integrationSoapProxy proxy;
  // Node() gives both nodes a send limit of 5000 ms, and the second one's is then set to -1. Zero
  // and negative settings are treated alike: both limits stay at the 5 seconds of the first node.
  SENDERCLIENT first = Node(1), second = Node(2);
  first.RECEIVETIMEOUT = 5000;
  second.RECEIVETIMEOUT = 0;
  second.SENDTIMEOUT = -1;
  PrepareProxyForNode(proxy, first);
  PrepareProxyForNode(proxy, second);
  EXPECT_EQ(proxy.recv_timeout, 5);
  EXPECT_EQ(proxy.send_timeout, 5);

  // Only the set-up and the endpoint text are checked and no call is made, so this address need
  // not exist.
  SENDERCLIENT tls = Node(443, true);
  strcpy(tls.SERVERADDRESS, "10.1.2.3");
  strcpy(tls.REQUEST, "/a/b");
  strcpy(tls.PEMCLIENTCERTIFICATE, "/etc/client.pem");
  PrepareProxyForNode(proxy, tls);
  EXPECT_EQ(proxy.useSSL, 1);
  EXPECT_STREQ(proxy.clientCertificateFile, "/etc/client.pem");
  EXPECT_EQ(NodeEndpoint(tls), "https://10.1.2.3:443/a/b");
  // Preparing the same proxy for a plain node must switch TLS off again, or the next call would
  // start a handshake with a plain HTTP port.
  PrepareProxyForNode(proxy, first);
  EXPECT_EQ(proxy.useSSL, 0);
  EXPECT_EQ(NodeEndpoint(first), "http://127.0.0.1:1/integrationWSDL");
}

// The hook collects the log lines while three nodes are prepared: plain with a user name, TLS with
// a password, and plain without credentials. Only the first may cause a warning, and preparing it
// twice must not repeat it.
TEST(IntegrationProxyTest, CredentialsOverPlainHttpAreWarnedOncePerNode) {
  ProgramHooks hooks;
  hooks.log = CaptureLog;
  SetProgramHooks(hooks);
  g_logged.clear();
  integrationSoapProxy proxy;
  SENDERCLIENT plain = Node(5511);
  // A user name alone is enough for the warning; the password stays empty.
  strcpy(plain.AUTHUSERNAME, "user");
  PrepareProxyForNode(proxy, plain);
  PrepareProxyForNode(proxy, plain);
  SENDERCLIENT tls = Node(5512, true);
  strcpy(tls.AUTHUSERPASSWORD, "secret");
  PrepareProxyForNode(proxy, tls);
  SENDERCLIENT anonymous = Node(5513);
  PrepareProxyForNode(proxy, anonymous);
  // The default hooks are put back before the first ASSERT, because a failing ASSERT leaves the
  // function and later tests would go on writing to g_logged.
  SetProgramHooks(ProgramHooks());
  ASSERT_EQ(g_logged.size(), 1u);
  // The line has to name the node by address and port, so that an operator can find the setting it
  // is about.
  EXPECT_NE(g_logged[0].find("[127.0.0.1:5511]"), std::string::npos) << g_logged[0];
  EXPECT_EQ(g_logged[0].find("secret"), std::string::npos);
}

TEST(IntegrationProxyTest, ResetKeepsTheProxyUsable) {
  Node112Options options;
  options.tls = true;
  Node112 node(options);
  ASSERT_TRUE(node.ok());
  integrationSoapProxy proxy;
  SENDERCLIENT settings = Node(node.port(), true);
  strcpy(settings.AUTHUSERNAME, "u");
  Card card;
  _ns2__cardServiceChangedResponse response;
  ASSERT_EQ(CallCardService(proxy, settings, card.request, response), SOAP_OK);
  // Reset clears the stored endpoint, as the next check shows. The call after it has to set up the
  // endpoint, TLS and credentials again from the settings alone.
  proxy.reset();
  EXPECT_EQ(proxy.endpoint, nullptr);
  ASSERT_EQ(CallCardService(proxy, settings, card.request, response), SOAP_OK) << node.Log();
  ASSERT_NE(response.globalId, nullptr);
  ASSERT_TRUE(node.WaitForCards(2, seconds(30)));
  // Index 1 is the card sent after the reset, so its user proves that the credentials went out
  // again.
  EXPECT_EQ(node.Cards()[1]["user"], "u");
}
