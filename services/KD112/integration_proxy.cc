#include "services/KD112/integration_proxy.h"

namespace {
constexpr soap_mode kUtf8 = SOAP_C_UTFSTRING;
}  // namespace

integrationSoapProxy::integrationSoapProxy() : integrationKD112Proxy(kUtf8, kUtf8) {}

integrationSoapProxy::integrationSoapProxy(const char* endpoint) : integrationKD112Proxy(kUtf8, kUtf8) {
  soap_endpoint = endpoint;
}

integrationSoapProxy::integrationSoapProxy(soap_mode mode) : integrationKD112Proxy(mode) {}

integrationSoapProxy::integrationSoapProxy(soap_mode input_mode, soap_mode output_mode)
    : integrationKD112Proxy(input_mode, output_mode) {}

integrationSoapProxy::integrationSoapProxy(const char* endpoint, soap_mode mode)
    : integrationKD112Proxy(endpoint, mode) {}

int integrationSoapProxy::cardKDChanged(const char* endpoint, const char* action,
                                        _ns2__cardKDChangedRequest* request,
                                        _ns2__cardKDChangedResponse& response) {
  if (endpoint == nullptr) return -1;
  return integrationKD112Proxy::cardKDChanged(endpoint, action, request, response);
}

int integrationSoapProxy::cardKDChanged(_ns2__cardKDChangedRequest*, _ns2__cardKDChangedResponse&) { return -1; }
