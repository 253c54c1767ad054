// The 112 integration client, Linux edition: the proxy the card senders call.
//
// integrationSoapProxy is the generated gSOAP proxy of the cardServiceChanged
// contract (bindings/integration112_linux.h) with what this system adds:
//   - the TLS members and InitSSLSoap, run inside every call; the TLS client
//     context is set up once and kept while the CA and client files stay the
//     same (setting it up per call costs about 15 times the throughput);
//   - an answer reader that matches cardServiceChangedResponse and its
//     children by local name whatever their namespace, in any order, and
//     skips unknown children;
//   - SOAP message logs with the Authorization header masked.
//
// A proxy and its context are used by one thread at a time. Answer texts live
// in the proxy's context until destroy(), reset() or the destructor.
//
// A card sender does, per node:
//   integrationSoapProxy proxy;                       // one per scan or block
//   _ns2__cardServiceChangedRequest request;          // dtCreate + optionals
//   _ns2__cardServiceChangedResponse response;
//   int rc = CallCardService(proxy, node, request, response);
//   if (response.globalId != nullptr) ... delivered
#pragma once

#include <string>

#include "linux-common/sender_client.h"
#include "soapintegration112Proxy.h"

class integrationSoapProxy : public integration112Proxy {
 public:
  static constexpr const char* kDefaultEndpoint = "http://127.0.0.1:8080/integrationWSDL";

  // UTF-8 input and output modes, no endpoint, TLS off, both paths empty.
  integrationSoapProxy();
  explicit integrationSoapProxy(const char* endpoint);
  integrationSoapProxy(soap_mode input_mode, soap_mode output_mode);
  ~integrationSoapProxy() override;

  // The context holds sockets and a TLS context: no copies.
  integrationSoapProxy(const integrationSoapProxy&) = delete;
  integrationSoapProxy& operator=(const integrationSoapProxy&) = delete;

  // Sets the modes, clears the endpoint, installs the namespace table.
  void integrationSoapProxy_init(soap_mode input_mode, soap_mode output_mode);
  // destroy(), then the context is taken down and set up again with UTF-8
  // modes. The TLS members stay; the message logs end.
  void reset() override;

  // Path of a PEM file with the client certificate chain and its key (no pass
  // phrase); empty: no client certificate.
  char clientCertificateFile[255];
  // Path of a PEM file with the authorities the node's certificate must chain
  // to; empty: the system's default authorities.
  char caCertificateFile[255];
  // Non-zero: InitSSLSoap sets up the TLS client side before each call.
  int useSSL;
  // The endpoint of the last call (owned by the proxy), or null.
  const char* endpoint;

  // When context is given and useSSL is set: verify the node against
  // caCertificateFile (chain, validity dates, host name) and present
  // clientCertificateFile. -1 with the fault on standard error when that
  // fails, else 0 (also with TLS off).
  int InitSSLSoap(struct soap* context);

  // HTTP Basic credentials of the next calls (copied). Both empty: no
  // Authorization header at all.
  void SetCredentials(const char* user, const char* password);

  // Message logs, appended to: received bytes, sent bytes (Authorization
  // masked) and a one-line trace per call. A null path turns that log off.
  // -1 when a file cannot be opened (that log stays off).
  int SetMessageLogs(const char* recv_path, const char* sent_path, const char* trace_path);

  // The call: endpoint (stored; null uses the stored one, else the default),
  // InitSSLSoap, POST of the request, answer read by local names. 0 on
  // success, otherwise the runtime's code (connection, TLS, HTTP, XML, fault).
  int cardServiceChanged(const char* endpoint_url, const char* soap_action,
                         _ns2__cardServiceChangedRequest* request,
                         _ns2__cardServiceChangedResponse& response) override;
  int cardServiceChanged(_ns2__cardServiceChangedRequest* request,
                         _ns2__cardServiceChangedResponse& response) override {
    return cardServiceChanged(nullptr, nullptr, request, response);
  }
  int recv_cardServiceChanged(_ns2__cardServiceChangedResponse& response) override;

 private:
  void ClearTlsMembers();  // and installs the namespace table

  std::string endpoint_;
  std::string user_, password_;
  // The files the current TLS context was made from; valid only when
  // tls_ready_ is set.
  bool tls_ready_ = false;
  std::string tls_ca_, tls_client_;
};

// Reads a cardServiceChangedResponse element (already peeked or next in the
// input) into response by local names. SOAP_OK, SOAP_TAG_MISMATCH when the
// next element is not one (the caller then looks for a fault), or the error.
int ReadCardServiceChangedResponse(struct soap* soap, _ns2__cardServiceChangedResponse& response);

// The result of a card call to a node that has no SERVERADDRESS or no
// SERVERPORT (its [NODE112_n] section absent or incomplete): nothing is built
// or sent to it. gSOAP would take an endpoint without a host for its standard
// streams: the card would go to our stdout and the answer be read from stdin.
constexpr int kNodeNotConfigured = -6;

// Whether node has an address and a port to send cards to.
bool NodeConfigured(const SENDERCLIENT& node);

// Sets the proxy up for node as before every card: TLS flag and files,
// credentials, receive, send and connect time-outs (milliseconds / 1000 whole
// seconds, each only when the setting is above 0; a setting of 1 to 999 ms is
// 1 s, since 0 s would mean no time-out at all; the connect time-out rounds
// up).
void PrepareProxyForNode(integrationSoapProxy& proxy, const SENDERCLIENT& node);

// "%s%s:%d%s" of GetHTTP(USESSL), SERVERADDRESS, SERVERPORT and REQUEST.
std::string NodeEndpoint(const SENDERCLIENT& node);

// PrepareProxyForNode, then cardServiceChanged to NodeEndpoint with no SOAP
// action. The result is the call's; delivery is decided by response.globalId.
// A node that is not configured gives kNodeNotConfigured at once, the response
// at its defaults.
int CallCardService(integrationSoapProxy& proxy, const SENDERCLIENT& node,
                    _ns2__cardServiceChangedRequest& request, _ns2__cardServiceChangedResponse& response);
