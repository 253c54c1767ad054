// korda_test112_node: a 112 integration node for tests, built from the same
// contract as the client. It answers every cardServiceChanged and appends the
// card as one line to the record file (see node112.h for the line format).
//
//   korda_test112_node --record FILE [--port N] [--tls SERVER_PEM --ca CA_PEM
//                      [--require-client-cert]] [--no-global-id] [--error-code N]
//
// It listens on 127.0.0.1 (port 0: the system picks one) and prints
// "READY port=<port>" once it is bound. It runs until it is killed.
#include <arpa/inet.h>
#include <signal.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "linux-common/testnode/card_record.h"

#include "soapintegration112Service.h"

namespace {

using korda::test::AddCardField;
using korda::test::AddOptionalCardField;

struct Settings {
  const char* record_path = nullptr;
  int port = 0;
  const char* server_pem = nullptr;
  const char* ca_pem = nullptr;
  bool require_client_cert = false;
  bool no_global_id = false;
  std::string error_code = "0";
};

Settings g_settings;
FILE* g_record = nullptr;
long g_cards = 0;

bool ParseArgs(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto next = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    if (arg == "--record")
      g_settings.record_path = next();
    else if (arg == "--port") {
      const char* v = next();
      g_settings.port = v ? atoi(v) : -1;
    } else if (arg == "--tls")
      g_settings.server_pem = next();
    else if (arg == "--ca")
      g_settings.ca_pem = next();
    else if (arg == "--require-client-cert")
      g_settings.require_client_cert = true;
    else if (arg == "--no-global-id")
      g_settings.no_global_id = true;
    else if (arg == "--error-code") {
      const char* v = next();
      g_settings.error_code = v ? v : "0";
    } else {
      fprintf(stderr, "node112: unknown argument %s\n", arg.c_str());
      return false;
    }
  }
  return g_settings.record_path != nullptr && g_settings.port >= 0;
}

}  // namespace

int integration112Service::cardServiceChanged(_ns2__cardServiceChangedRequest* request,
                                              _ns2__cardServiceChangedResponse& response) {
  ++g_cards;
  std::string line;
  if (request != nullptr) {
    AddCardField(line, "dtCreate", std::to_string(static_cast<long long>(request->dtCreate)));
    AddOptionalCardField(line, "nCallTypeId", request->nCallTypeId);
    AddOptionalCardField(line, "strCreator", request->strCreator);
    AddOptionalCardField(line, "strDeclarantAddress", request->strDeclarantAddress);
    AddOptionalCardField(line, "strIncidentDescription", request->strIncidentDescription);
    AddOptionalCardField(line, "geoLatitude", request->geoLatitude);
    AddOptionalCardField(line, "geoLongitude", request->geoLongitude);
  }
  if (userid != nullptr) AddCardField(line, "user", userid);
  if (passwd != nullptr) AddCardField(line, "password", passwd);
  AddCardField(line, "tls", ssl != nullptr ? "1" : "0");
  // Recorded before the answer goes out: a client that has its answer finds
  // the card in the file.
  fprintf(g_record, "%s\n", line.c_str());
  fflush(g_record);

  if (!g_settings.no_global_id) {
    response.globalId = soap_new_std__string(this);
    *response.globalId = "G" + std::to_string(g_cards);
  }
  response.nEmergencyCardId = std::to_string(1000 + g_cards);
  response.errorCode = g_settings.error_code;
  return SOAP_OK;
}

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  if (!ParseArgs(argc, argv)) {
    fprintf(stderr,
            "usage: %s --record FILE [--port N] [--tls SERVER_PEM --ca CA_PEM [--require-client-cert]] "
            "[--no-global-id] [--error-code N]\n",
            argv[0]);
    return 2;
  }
  g_record = fopen(g_settings.record_path, "a");
  if (g_record == nullptr) {
    perror(g_settings.record_path);
    return 2;
  }

  integration112Service service(SOAP_C_UTFSTRING);
  soap_set_namespaces(&service, ::namespaces);  // the binary's one table
  service.bind_flags = SO_REUSEADDR;
  service.send_timeout = service.recv_timeout = 10;
  const bool tls = g_settings.server_pem != nullptr;
  if (tls) {
    soap_ssl_init();
    unsigned short flags = SOAP_SSL_DEFAULT;
    if (g_settings.require_client_cert) flags |= SOAP_SSL_REQUIRE_CLIENT_AUTHENTICATION;
    if (soap_ssl_server_context(&service, flags, g_settings.server_pem, nullptr, g_settings.ca_pem, nullptr,
                                nullptr, nullptr, "korda-test112") != SOAP_OK) {
      soap_print_fault(&service, stderr);
      return 1;
    }
  }
  // One connection at a time is served: a full backlog would drop the SYNs
  // of the next callers on a busy machine.
  if (!soap_valid_socket(service.bind("127.0.0.1", g_settings.port, SOMAXCONN))) {
    soap_print_fault(&service, stderr);
    return 1;
  }
  sockaddr_in address{};
  socklen_t length = sizeof address;
  getsockname(service.master, reinterpret_cast<sockaddr*>(&address), &length);
  printf("READY port=%d\n", ntohs(address.sin_port));
  fflush(stdout);

  for (;;) {
    if (!soap_valid_socket(service.accept())) {
      soap_print_fault(&service, stderr);
      continue;
    }
    if (tls && soap_ssl_accept(&service) != SOAP_OK) {
      soap_print_fault(&service, stderr);
    } else if (service.serve() != SOAP_OK) {
      soap_print_fault(&service, stderr);
    }
    // Closed at once, also after a failed handshake: a caller that was turned
    // away must not wait for its receive time-out.
    soap_force_closesock(&service);
    service.destroy();
  }
}
