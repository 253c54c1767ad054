// The 112 integration client, Windows edition: the proxy the card sender
// calls. integrationSoapProxy is the generated cardKDChanged proxy
// (bindings/integration112_windows.h.in) with two things of this system:
//   - the default and endpoint constructors put the engine in UTF-8 string
//     mode in and out (the generated ones would send Cyrillic UTF-8 bytes as
//     Latin-1 characters), so callers convert their texts to UTF-8 first;
//   - the two-argument cardKDChanged sends nothing and returns -1, and the
//     four-argument one returns -1 for a null endpoint.
//   - answer_timeout_ms, when above 0, bounds the whole answer of a call:
//     it must have been read within that many milliseconds from the end of
//     the send (the per-read recv_timeout alone lets a peer that trickles
//     a byte now and then hold the call for ever); then the call fails as a
//     receive time-out does.
// Plain HTTP only: this edition has no TLS. A proxy is used by one thread;
// answer texts live until destroy() or the destructor.
#pragma once

#include <chrono>

#include "soapintegrationKD112Proxy.h"

class integrationSoapProxy : public integrationKD112Proxy {
 public:
  integrationSoapProxy();
  explicit integrationSoapProxy(const char* endpoint);
  explicit integrationSoapProxy(soap_mode mode);
  integrationSoapProxy(soap_mode input_mode, soap_mode output_mode);
  integrationSoapProxy(const char* endpoint, soap_mode mode);

  // The engine holds sockets: no copies.
  integrationSoapProxy(const integrationSoapProxy&) = delete;
  integrationSoapProxy& operator=(const integrationSoapProxy&) = delete;

  // Posts request to endpoint ("" SOAPAction when action is null) and reads
  // the answer. -1 for a null endpoint (nothing sent, response untouched), 0
  // when a whole answer was read, otherwise the engine's code: 1 or 2 for a
  // client or server fault (soap_fault_string() gives its text), the HTTP
  // status or 14 for a body without answer or fault, the connection, HTTP
  // and XML codes. The connection is closed after every call.
  int cardKDChanged(const char* endpoint, const char* action, _ns2__cardKDChangedRequest* request,
                    _ns2__cardKDChangedResponse& response) override;
  // Always -1: there is no endpoint to send to, whatever the constructor got.
  int cardKDChanged(_ns2__cardKDChangedRequest* request, _ns2__cardKDChangedResponse& response) override;

  int answer_timeout_ms = 0;

 private:
  static size_t ReceiveBeforeDeadline(struct soap* context, char* data, size_t length);
  size_t (*plain_receive_)(struct soap*, char*, size_t) = nullptr;
  int per_read_timeout_ = 0;
  // Set by the first read of a call, which follows the end of its send.
  std::chrono::steady_clock::time_point answer_deadline_;
  bool answer_started_ = false;
};
