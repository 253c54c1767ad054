#include "services/TavrelVostan/soap_listener.h"

#include <cstring>
#include <ctime>
#include <new>
#include <string>
#include <vector>

#include "frame/service_hooks.h"
#include "frame/trace_line.h"
#include "services/TavrelVostan/answer_release.h"
#include "services/TavrelVostan/operations_spool.h"
#include "services/TavrelVostan/settings.h"

namespace {

const char kTag[] = "Service: ";
const soap_mode kMode = SOAP_C_UTFSTRING | SOAP_XML_TREE;  // 0x2020000
constexpr DWORD kBindRetryMilliseconds = 3000;

// The plain-new answers of one request, kept in the context's user slot.
struct KeptAnswers {
  std::vector<_ns1__getGeoObjectsResponse_return*> objects;
  std::vector<_ns1__getLayersResponse_return*> layers;
  std::vector<ns3__statusResponse*> statuses;
};

KeptAnswers& Kept(struct soap* context) {
  if (!context->user) context->user = new KeptAnswers;
  return *static_cast<KeptAnswers*>(context->user);
}

const char* RuntimeMessage(struct soap* context) {
  const char* message = *soap_faultstring(context);
  if (message && *message) return message;
  return context->errnum ? std::strerror(context->errnum) : "no detail";
}

// Binds PORT, and while that fails binds again every kBindRetryMilliseconds:
// a predecessor that still holds the port after a restart frees it a moment
// later. A failure is said once for each reason, the listen line again once
// it binds. False: a stop came before the bind worked.
bool BindListenPort(GeoLayerService* server) {
  const unsigned port = static_cast<unsigned>(GetListenPort());
  std::string said;
  for (;;) {
    if (StopFlag) return false;
    if (soap_valid_socket(server->bind(nullptr, GetListenPort(), 100))) {
      if (!said.empty()) TraceAlways(kTag, "Starting to listen address on [%s].\n", GetListenAddress());
      return true;
    }
    const std::string reason = RuntimeMessage(server);
    if (reason != said) {
      TraceAlways(kTag, "Binding port %u failed: %s (tried again every %u s)\n", port, reason.c_str(),
                  static_cast<unsigned>(kBindRetryMilliseconds / 1000));
      said = reason;
    }
    for (DWORD waited = 0; waited < kBindRetryMilliseconds && !StopFlag; waited += 100) Sleep(100);
  }
}

}  // namespace

GeoLayerService::GeoLayerService() : LayerWebServiceImplSoapBindingService() {}
GeoLayerService::GeoLayerService(const struct soap& context) : LayerWebServiceImplSoapBindingService(context) {}

GeoLayerService* GeoLayerService::copy() {
  GeoLayerService* dup = new (std::nothrow) GeoLayerService(*static_cast<struct soap*>(this));
  if (dup) dup->user = nullptr;  // the copy keeps answers of its own
  return dup;
}

int GeoLayerService::getGeoObjects(ns1__getGeoObjects* request, ns1__getGeoObjectsResponse& answer) {
  WriteDayLogAndSpool("getGeoObjects");
  int result = LayerWebServiceImplSoapBindingService::getGeoObjects(request, answer);
  if (answer.return_) Kept(this).objects.push_back(answer.return_);
  return result;
}

int GeoLayerService::getLayers(ns1__getLayers* request, ns1__getLayersResponse& answer) {
  WriteDayLogAndSpool("getLayers");
  int result = LayerWebServiceImplSoapBindingService::getLayers(request, answer);
  if (answer.return_) Kept(this).layers.push_back(answer.return_);
  return result;
}

int GeoLayerService::registerForUpdate(ns1__registerForUpdate* request, ns1__registerForUpdateResponse& answer) {
  WriteDayLogAndSpool("registerForUpdate");
  return LayerWebServiceImplSoapBindingService::registerForUpdate(request, answer);
}

int GeoLayerService::performAction(ns1__performAction* request, ns1__performActionResponse& answer) {
  WriteDayLogAndSpool("performAction");
  int result = LayerWebServiceImplSoapBindingService::performAction(request, answer);
  if (answer.return_) Kept(this).statuses.push_back(answer.return_);
  return result;
}

void GeoLayerService::ReleaseAnswers() {
  KeptAnswers* kept = static_cast<KeptAnswers*>(user);
  user = nullptr;
  if (!kept) return;
  for (auto* list : kept->objects) {
    ns1__getGeoObjectsResponse answer;
    answer.return_ = list;
    FreeGetGeoObjectsResponse(answer);
  }
  for (auto* list : kept->layers) {
    ns1__getLayersResponse answer;
    answer.return_ = list;
    FreeGetLayersResponse(answer);
  }
  for (auto* status : kept->statuses) {
    ns1__performActionResponse answer;
    answer.return_ = status;
    FreePerformActionResponse(answer);
  }
  delete kept;
}

void GeoLayerService::StartRequestDeadline(std::chrono::steady_clock::time_point accepted) {
  request_deadline_ = accepted + std::chrono::seconds(kSoapIoTimeoutSeconds);
  if (frecv != ReceiveBeforeDeadline) {
    plain_receive_ = frecv;
    frecv = ReceiveBeforeDeadline;
  }
}

size_t GeoLayerService::ReceiveBeforeDeadline(struct soap* context, char* data, size_t length) {
  auto* self = static_cast<GeoLayerService*>(context);
  auto left = [self] {
    return std::chrono::duration_cast<std::chrono::microseconds>(self->request_deadline_ -
                                                                 std::chrono::steady_clock::now())
        .count();
  };
  if (long long wait = left(); wait > 0) {
    // Each read waits at most until the deadline (negative: microseconds).
    self->recv_timeout = -static_cast<int>(wait);
    size_t n = self->plain_receive_(context, data, length);
    // A read that ends with nothing within a few ms of the deadline ran into it.
    if (n > 0 || left() > 5000) return n;
  }
  TraceAlways(kTag, "Request not whole %d s after its accept: connection closed\n", kSoapIoTimeoutSeconds);
  return 0;  // the runtime's end of input: the request fails and the thread ends
}

DWORD WINAPI SoapRequestThread(LPVOID parameter) {
  GeoLayerService* service = static_cast<GeoLayerService*>(parameter);
  service->serve();
  service->ReleaseAnswers();
  service->destroy();
  delete service;
  TraceLine(Settings.DBGLEVEL, kTag, "Destroyed thread %ld\n", static_cast<long>(GetCurrentThreadId()));
  return 0;
}

DWORD WINAPI SoapListenerThread(LPVOID) {
  GeoLayerService* server = new (std::nothrow) GeoLayerService;
  if (!server) return 1;
  server->reset();
  // Set before any copy is made, so that every connection inherits them.
  server->bind_flags = korda::ListenAddressReuseOption();
  server->socket_flags = korda::NoSignalSendFlag();
  server->recv_timeout = kSoapIoTimeoutSeconds;
  server->send_timeout = kSoapIoTimeoutSeconds;
  server->recv_maxlength = kSoapMaxRequestBytes;
  if (GetListenPort() == 0) {
    // PORT was never read (the reading stopped before it): port 0 would
    // listen on whatever port the system picks.
    TraceAlways(kTag, "No listening port: PORT of [LISTEN_ADDRESS] was not read, nothing listens\n");
    server->destroy();
    delete server;
    return 0;
  }
  TraceLine(Settings.DBGLEVEL, kTag, "Starting to listen address on [%s].\n", GetListenAddress());
  if (!BindListenPort(server)) {
    server->destroy();
    delete server;
    return 0;
  }
  for (;;) {
    SOAP_SOCKET accepted = server->accept();
    auto accepted_at = std::chrono::steady_clock::now();
    if (!soap_valid_socket(accepted)) {
      // A shortage of descriptors or an aborted connection passes.
      TraceAlways(kTag, "Accepting a connection failed: %s\n", RuntimeMessage(server));
      Sleep(1000);
      continue;
    }
    GeoLayerService* copy = server->copy();
    if (!copy) {
      server->destroy();
      delete server;
      return 1;
    }
    copy->StartRequestDeadline(accepted_at);
    DWORD id = 0;
    HANDLE thread = CreateThread(nullptr, 0, SoapRequestThread, copy, 0, &id);
    if (thread) {
      CloseHandle(thread);
    } else {
      TraceAlways(kTag, "No thread for a connection: %d\n", static_cast<int>(GetLastError()));
      copy->soap_force_close_socket();
      copy->destroy();
      delete copy;
    }
    char now[32] = "";
    time_t t = time(nullptr);
    struct tm local;
    if (localtime_s(&local, &t) == 0) strftime(now, sizeof now, "%Y-%m-%d %H:%M:%S", &local);
    TraceLine(Settings.DBGLEVEL, kTag, "Created a new thread %ld [%s]\n", static_cast<long>(id), now);
    Sleep(5000);
  }
}
