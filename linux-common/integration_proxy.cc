// The 112 integration client: TLS set-up, the call, the answer reader by
// local names, and the per-node set-up of the card senders.
#include "linux-common/integration_proxy.h"

#include <openssl/ssl.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <utility>

#include "linux-common/helpers.h"
#include "linux-common/program_hooks.h"
#include "linux-common/soap_message_log.h"

namespace {

constexpr soap_mode kUtf8 = SOAP_C_UTFSTRING;

const char* LocalName(const char* tag) {
  const char* colon = strrchr(tag, ':');
  return colon != nullptr ? colon + 1 : tag;
}

bool LocalNameIs(const char* tag, const char* name) { return strcmp(LocalName(tag), name) == 0; }

void CopyPath(char (&field)[255], const char* path) {
  size_t n = path != nullptr ? strnlen(path, sizeof field - 1) : 0;
  if (n > 0) memcpy(field, path, n);
  field[n] = '\0';
}

}  // namespace

integrationSoapProxy::integrationSoapProxy() : integration112Proxy(kUtf8, kUtf8) {
  ClearTlsMembers();
}

integrationSoapProxy::integrationSoapProxy(const char* endpoint_url) : integration112Proxy(kUtf8, kUtf8) {
  ClearTlsMembers();
  if (endpoint_url != nullptr) {
    endpoint_ = endpoint_url;
    endpoint = soap_endpoint = endpoint_.c_str();
  }
}

integrationSoapProxy::integrationSoapProxy(soap_mode input_mode, soap_mode output_mode)
    : integration112Proxy(input_mode, output_mode) {
  ClearTlsMembers();
}

integrationSoapProxy::~integrationSoapProxy() = default;

void integrationSoapProxy::ClearTlsMembers() {
  // The binary's one table (bind112_nsmap.cc) holds the same six prefixes;
  // naming it here also links it into every program that uses the proxy.
  soap_set_namespaces(this, ::namespaces);
  clientCertificateFile[0] = '\0';
  caCertificateFile[0] = '\0';
  useSSL = 0;
  endpoint = nullptr;
}

void integrationSoapProxy::integrationSoapProxy_init(soap_mode input_mode, soap_mode output_mode) {
  integration112Proxy_init(input_mode, output_mode);
  soap_set_namespaces(this, ::namespaces);
  endpoint_.clear();
  endpoint = nullptr;
}

void integrationSoapProxy::reset() {
  destroy();
  soap_done(this);
  soap_initialize(this);
  integrationSoapProxy_init(kUtf8, kUtf8);
  tls_ready_ = false;
  if (!user_.empty() || !password_.empty()) {
    userid = user_.c_str();
    passwd = password_.c_str();
  }
}

int integrationSoapProxy::InitSSLSoap(struct soap* context) {
  if (context == nullptr || !useSSL) return 0;
  const std::string ca = caCertificateFile;
  const std::string client = clientCertificateFile;
  // One TLS context per set of files: a new one costs a full certificate load.
  if (context == this && tls_ready_ && ca == tls_ca_ && client == tls_client_ && ctx != nullptr) return 0;
  if (context->ctx != nullptr) {
    // Loading other files into the old context would add to its authorities.
    SSL_CTX_free(context->ctx);
    context->ctx = nullptr;
  }
  if (context->session != nullptr) {
    SSL_SESSION_free(context->session);
    context->session = nullptr;
  }
  // The runtime keeps the two path pointers (it reads them again when it has
  // to make a context afresh), so they must outlive this call: this proxy's
  // own copies, or the members for another context.
  const char* ca_path = caCertificateFile;
  const char* client_path = clientCertificateFile;
  if (context == this) {
    tls_ready_ = false;
    tls_ca_ = ca;
    tls_client_ = client;
    ca_path = tls_ca_.c_str();
    client_path = tls_client_.c_str();
  }
  // An empty path means "none": a node without client certificates still
  // verifies its server against the system's authorities.
  if (soap_ssl_client_context(context, SOAP_SSL_DEFAULT, client.empty() ? nullptr : client_path, nullptr,
                              ca.empty() ? nullptr : ca_path, nullptr, nullptr) != SOAP_OK) {
    ::soap_print_fault(context, stderr);
    // A context left half set up (a CA loaded, no client certificate) would
    // still talk to the node. Without one the runtime sets it up again at the
    // https connect, fails the same way and sends nothing.
    if (context->ctx != nullptr) {
      SSL_CTX_free(context->ctx);
      context->ctx = nullptr;
    }
    return -1;
  }
  if (context == this) tls_ready_ = true;
  return 0;
}

void integrationSoapProxy::SetCredentials(const char* user, const char* password) {
  user_ = user != nullptr ? user : "";
  password_ = password != nullptr ? password : "";
  if (user_.empty() && password_.empty()) {
    // No header at all rather than one that encodes a lone colon.
    userid = nullptr;
    passwd = nullptr;
  } else {
    userid = user_.c_str();
    passwd = password_.c_str();
  }
}

int integrationSoapProxy::SetMessageLogs(const char* recv_path, const char* sent_path,
                                         const char* trace_path) {
  return AttachSoapMessageLogs(this, recv_path, sent_path, trace_path);
}

int integrationSoapProxy::cardServiceChanged(const char* endpoint_url, const char* soap_action,
                                             _ns2__cardServiceChangedRequest* request,
                                             _ns2__cardServiceChangedResponse& response) {
  if (endpoint_url != nullptr) {
    std::string given = endpoint_url;  // may point into endpoint_ itself
    endpoint_ = std::move(given);
  } else if (endpoint_.empty()) {
    endpoint_ = kDefaultEndpoint;
  }
  endpoint = soap_endpoint = endpoint_.c_str();
  response.soap_default(this);
  // A TLS context that cannot be set up makes an https connect fail below.
  InitSSLSoap(this);
  int result =
      send_cardServiceChanged(soap_endpoint, soap_action, request) || recv_cardServiceChanged(response)
          ? error
          : SOAP_OK;
  // A broken answer may have filled some fields before the error: a failed
  // call must never look delivered.
  if (result != SOAP_OK) response.soap_default(this);
  SoapTraceLog(this, "POST %s -> %d%s%s", endpoint_.c_str(), result, result != SOAP_OK ? " " : "",
               result != SOAP_OK && soap_fault_string() != nullptr ? soap_fault_string() : "");
  return result;
}

int integrationSoapProxy::recv_cardServiceChanged(_ns2__cardServiceChangedResponse& response) {
  struct soap* soap = this;
  response.soap_default(soap);
  if (soap_begin_recv(soap) || soap_envelope_begin_in(soap) || soap_recv_header(soap) ||
      soap_body_begin_in(soap))
    return soap_closesock(soap);
  if (ReadCardServiceChangedResponse(soap, response) != SOAP_OK) return soap_recv_fault(soap, 0);
  if (soap_body_end_in(soap) || soap_envelope_end_in(soap) || soap_end_recv(soap))
    return soap_closesock(soap);
  return soap_closesock(soap);
}

int ReadCardServiceChangedResponse(struct soap* soap, _ns2__cardServiceChangedResponse& response) {
  if (soap_peek_element(soap) != SOAP_OK) return soap->error;
  if (!LocalNameIs(soap->tag, "cardServiceChangedResponse")) return soap->error = SOAP_TAG_MISMATCH;
  // An empty tag matches whatever name and namespace the element has.
  if (soap_element_begin_in(soap, "", 0, nullptr) != SOAP_OK) return soap->error;
  if (soap->body) {
    bool seen_global_id = false, seen_card_id = false, seen_error_code = false, seen_error_message = false;
    for (;;) {
      if (soap_peek_element(soap) != SOAP_OK) {
        if (soap->error == SOAP_NO_TAG) break;  // the end tag of the answer
        return soap->error;
      }
      const char* name = LocalName(soap->tag);
      bool read = true;
      if (!seen_global_id && strcmp(name, "globalId") == 0) {
        seen_global_id = true;
        read = soap_in_PointerTostd__string(soap, "", &response.globalId, nullptr) != nullptr;
      } else if (!seen_card_id && strcmp(name, "nEmergencyCardId") == 0) {
        seen_card_id = true;
        read = soap_in_xsd__integer(soap, "", &response.nEmergencyCardId, nullptr) != nullptr;
      } else if (!seen_error_code && strcmp(name, "errorCode") == 0) {
        seen_error_code = true;
        read = soap_in_xsd__integer(soap, "", &response.errorCode, nullptr) != nullptr;
      } else if (!seen_error_message && strcmp(name, "errorMessage") == 0) {
        seen_error_message = true;
        read = soap_in_PointerTostd__string(soap, "", &response.errorMessage, nullptr) != nullptr;
      } else if (soap_ignore_element(soap) != SOAP_OK) {
        return soap->error;
      }
      if (!read) return soap->error;
    }
    soap->error = SOAP_OK;
    if (soap_element_end_in(soap, "") != SOAP_OK) return soap->error;
  }
  return SOAP_OK;
}

namespace {

// Credentials over plain HTTP travel in the clear: said once per node.
void WarnPlainCredentials(const SENDERCLIENT& node) {
  static std::mutex mutex;
  static std::set<std::pair<std::string, int>>* warned = new std::set<std::pair<std::string, int>>();
  std::lock_guard<std::mutex> lock(mutex);
  if (!warned->emplace(node.SERVERADDRESS, node.SERVERPORT).second) return;
  const ProgramHooks& hooks = GetProgramHooks();
  if (hooks.log != nullptr) {
    hooks.log("Warning: credentials for 112 node [%s:%d] are sent without TLS (USESSL=0)!\n",
              node.SERVERADDRESS, node.SERVERPORT);
  }
}

// A time-out setting above 0 in whole seconds, at least 1: for the runtime 0
// is no time-out, and a silent node would hold the card for good.
int WholeSeconds(int32_t milliseconds) { return milliseconds < 1000 ? 1 : milliseconds / 1000; }

}  // namespace

bool NodeConfigured(const SENDERCLIENT& node) { return node.SERVERADDRESS[0] != '\0' && node.SERVERPORT != 0; }

void PrepareProxyForNode(integrationSoapProxy& proxy, const SENDERCLIENT& node) {
  if (node.USESSL) {
    proxy.useSSL = 1;
    CopyPath(proxy.caCertificateFile, node.PEMCACERTIFICATE);
    CopyPath(proxy.clientCertificateFile, node.PEMCLIENTCERTIFICATE);
  } else {
    proxy.useSSL = 0;
  }
  proxy.SetCredentials(node.AUTHUSERNAME, node.AUTHUSERPASSWORD);
  if (!node.USESSL && (node.AUTHUSERNAME[0] != '\0' || node.AUTHUSERPASSWORD[0] != '\0')) {
    WarnPlainCredentials(node);
  }
  if (node.RECEIVETIMEOUT > 0) proxy.recv_timeout = WholeSeconds(node.RECEIVETIMEOUT);
  if (node.SENDTIMEOUT > 0) proxy.send_timeout = WholeSeconds(node.SENDTIMEOUT);
  // A black-holed node would otherwise hold the reader for the kernel's
  // whole SYN retry time, per card.
  if (node.CONNECTTIMEOUT > 0) proxy.connect_timeout = static_cast<int>((node.CONNECTTIMEOUT + 999LL) / 1000);
}

std::string NodeEndpoint(const SENDERCLIENT& node) {
  std::string endpoint = GetHTTP(node.USESSL);
  endpoint += node.SERVERADDRESS;
  endpoint += ':';
  endpoint += std::to_string(node.SERVERPORT);
  endpoint += node.REQUEST;
  return endpoint;
}

int CallCardService(integrationSoapProxy& proxy, const SENDERCLIENT& node,
                    _ns2__cardServiceChangedRequest& request, _ns2__cardServiceChangedResponse& response) {
  if (!NodeConfigured(node)) {
    response.soap_default(&proxy);
    return kNodeNotConfigured;
  }
  PrepareProxyForNode(proxy, node);
  std::string endpoint = NodeEndpoint(node);
  return proxy.cardServiceChanged(endpoint.c_str(), nullptr, &request, response);
}
