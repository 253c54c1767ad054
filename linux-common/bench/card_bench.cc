// Cards per second from one thread to the local test 112 node, plain HTTP
// and TLS (the TLS context kept across calls). Not part of the test run:
//   build/linux-common/bench/korda_card112_bench [cards]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "linux-common/integration_proxy.h"
#include "linux-common/stop_handler.h"
#include "node112.h"

namespace {

// Sends the same card one after another and divides the number of cards by the elapsed time.
// Failed calls stay in that number, so the rate is only meaningful when no failure is reported.
double CardsPerSecond(const korda::test::Node112& node, bool tls, int cards) {
  SENDERCLIENT settings{};
  strcpy(settings.SERVERADDRESS, "127.0.0.1");
  settings.SERVERPORT = static_cast<uint16_t>(node.port());
  strcpy(settings.REQUEST, "/integrationWSDL");
  strcpy(settings.AUTHUSERNAME, "bench");
  strcpy(settings.AUTHUSERPASSWORD, "bench");
  settings.USESSL = tls;
  if (tls)
    snprintf(settings.PEMCACERTIFICATE, sizeof settings.PEMCACERTIFICATE, "%s",
             korda::test::Pki().ca.c_str());
  settings.RECEIVETIMEOUT = settings.SENDTIMEOUT = 5000;

  std::string creator = "Operator", address = "Street 1", description = "Alarm zone 4";
  // The request holds pointers to the three local strings above, which must therefore outlive the
  // calls in the loop.
  _ns2__cardServiceChangedRequest request;
  request.dtCreate = 1700000000;
  request.strCreator = &creator;
  request.strDeclarantAddress = &address;
  request.strIncidentDescription = &description;

  // One proxy serves all the calls, so what it keeps between them is part of what is measured.
  integrationSoapProxy proxy;
  int failed = 0;
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < cards; ++i) {
    _ns2__cardServiceChangedResponse response;
    // A call that succeeds but brings back no globalId counts as a failure too.
    if (CallCardService(proxy, settings, request, response) != SOAP_OK || response.globalId == nullptr)
      ++failed;
    // Frees the data gSOAP allocated for this reply, so memory does not grow with the number of
    // cards. It must come after the check of globalId, which points into that data.
    proxy.destroy();
  }
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (failed > 0) fprintf(stderr, "%d of %d cards failed\n", failed, cards);
  return cards / seconds;
}

}  // namespace

int main(int argc, char** argv) {
  IgnoreSigpipe();
  int cards = argc > 1 ? atoi(argv[1]) : 2000;
  korda::test::Node112 plain;
  korda::test::Node112Options options;
  options.tls = true;
  korda::test::Node112 tls(options);
  if (!plain.ok() || !tls.ok()) {
    fprintf(stderr, "the test 112 nodes did not start\n%s%s", plain.Log().c_str(), tls.Log().c_str());
    return 1;
  }
  printf("plain HTTP: %.0f cards/s (%d cards, one thread)\n", CardsPerSecond(plain, false, cards), cards);
  // The TLS run sends a quarter of the cards, 500 for the default 2000; the result is a rate, so
  // the two lines still compare.
  printf("TLS:        %.0f cards/s (%d cards, one thread)\n", CardsPerSecond(tls, true, cards / 4),
         cards / 4);
  return 0;
}
