// The geo-layer SOAP listener: one request thread per accepted connection,
// each with its own copy of the server object.
#pragma once

#include <chrono>

#include "platform/win32/win32.h"
#include "soapLayerWebServiceImplSoapBindingService.h"

// The service class as this program serves it. Each of the four operations
// first writes the day-log line and the spool file (the runtime calls it
// right after the whole request has been read), then runs its handler, and
// records the answer that the handler built so that SoapRequestThread
// releases it however the request ends.
class GeoLayerService : public LayerWebServiceImplSoapBindingService {
 public:
  GeoLayerService();
  explicit GeoLayerService(const struct soap& context);
  GeoLayerService* copy() override;
  int getGeoObjects(ns1__getGeoObjects* request, ns1__getGeoObjectsResponse& answer) override;
  int getLayers(ns1__getLayers* request, ns1__getLayersResponse& answer) override;
  int registerForUpdate(ns1__registerForUpdate* request, ns1__registerForUpdateResponse& answer) override;
  int performAction(ns1__performAction* request, ns1__performActionResponse& answer) override;
  // Releases the answers recorded for the last request.
  void ReleaseAnswers();
  // From now on every read of the connection ends at accepted +
  // kSoapIoTimeoutSeconds: a request that is not whole by then loses its
  // connection (traced), however steadily a client trickles it.
  void StartRequestDeadline(std::chrono::steady_clock::time_point accepted);

 private:
  static size_t ReceiveBeforeDeadline(struct soap* context, char* data, size_t length);
  size_t (*plain_receive_)(struct soap*, char*, size_t) = nullptr;
  std::chrono::steady_clock::time_point request_deadline_;
};

// Receive and send time-outs of every connection, in seconds (the receive
// one also for the whole request from its accept), and the largest request
// accepted.
constexpr int kSoapIoTimeoutSeconds = 30;
constexpr size_t kSoapMaxRequestBytes = 1 << 20;

// Worker slot 1. Binds PORT on all interfaces (with address reuse), again
// every 3 s while that fails, and starts SoapRequestThread for each
// connection, pausing 5 s after each. Returns 0 when PORT was not read or a
// stop comes before the bind works, 1 when a copy of the server object
// cannot be made; a failed accept is traced and tried again after 1 s.
DWORD WINAPI SoapListenerThread(LPVOID parameter);

// Serves the one request of a connection on its copy (the parameter, which
// the thread deletes).
DWORD WINAPI SoapRequestThread(LPVOID parameter);
