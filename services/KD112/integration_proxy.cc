/*
 * Wraps the generated SOAP proxy to choose its string mode and to put a deadline on the whole
 * answer. For a bounded call, cardKDChanged swaps the engine's receive function for
 * ReceiveBeforeDeadline, which shortens each read's time-out to the time left and passes the read
 * on. The saved hook and time-out are members, so one proxy can run only one call at a time.
 */
#include "services/KD112/integration_proxy.h"

namespace {
constexpr soap_mode kUtf8 = SOAP_C_UTFSTRING;
}  // namespace

integrationSoapProxy::integrationSoapProxy() : integrationKD112Proxy(kUtf8, kUtf8) {}

integrationSoapProxy::integrationSoapProxy(const char* endpoint) : integrationKD112Proxy(kUtf8, kUtf8) {
  soap_endpoint = endpoint;
}

// The caller's mode is taken as it is: UTF-8 strings need SOAP_C_UTFSTRING in it.
integrationSoapProxy::integrationSoapProxy(soap_mode mode) : integrationKD112Proxy(mode) {}

integrationSoapProxy::integrationSoapProxy(soap_mode input_mode, soap_mode output_mode)
    : integrationKD112Proxy(input_mode, output_mode) {}

integrationSoapProxy::integrationSoapProxy(const char* endpoint, soap_mode mode)
    : integrationKD112Proxy(endpoint, mode) {}

int integrationSoapProxy::cardKDChanged(const char* endpoint, const char* action,
                                        _ns2__cardKDChangedRequest* request,
                                        _ns2__cardKDChangedResponse& response) {
  if (endpoint == nullptr) return -1;
  if (answer_timeout_ms <= 0) return integrationKD112Proxy::cardKDChanged(endpoint, action, request, response);
  // Hooked for this call only, around whatever receive the engine has.
  plain_receive_ = frecv;
  frecv = ReceiveBeforeDeadline;
  answer_started_ = false;
  per_read_timeout_ = recv_timeout;
  int rc = integrationKD112Proxy::cardKDChanged(endpoint, action, request, response);
  // Without this the next call would save ReceiveBeforeDeadline as the plain receive, and it would
  // call itself without end.
  frecv = plain_receive_;
  recv_timeout = per_read_timeout_;
  return rc;
}

// Static because the engine takes a plain function pointer; the context it passes is the proxy
// itself, hence the cast.
size_t integrationSoapProxy::ReceiveBeforeDeadline(struct soap* context, char* data, size_t length) {
  auto* self = static_cast<integrationSoapProxy*>(context);
  auto now = std::chrono::steady_clock::now();
  if (!self->answer_started_) {
    self->answer_started_ = true;
    self->answer_deadline_ = now + std::chrono::milliseconds(self->answer_timeout_ms);
  }
  auto left = std::chrono::duration_cast<std::chrono::microseconds>(self->answer_deadline_ - now).count();
  if (left <= 0) return 0;  // the engine's end of input, as at a time-out
  // The read waits for the sooner of its own time-out and the deadline
  // (negative values are microseconds; whole seconds above what an int holds).
  int per_read = self->per_read_timeout_;
  long long per_read_us = per_read > 0 ? per_read * 1000000LL : per_read < 0 ? -static_cast<long long>(per_read) : 0;
  // A per-read time-out of 0 sets no limit, so the deadline rules. With 30 s per read and 6 s
  // left, recv_timeout becomes -6000000; with 3000 s left and no per-read limit it becomes 3000.
  if (per_read_us == 0 || left < per_read_us) {
    self->recv_timeout = left < 2000000000LL ? -static_cast<int>(left) : static_cast<int>(left / 1000000);
  } else {
    self->recv_timeout = per_read;
  }
  return self->plain_receive_(context, data, length);
}

int integrationSoapProxy::cardKDChanged(_ns2__cardKDChangedRequest*, _ns2__cardKDChangedResponse&) { return -1; }
