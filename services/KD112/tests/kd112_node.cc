// kd112_test_node: a 112 integration node for KD112's tests, built from the
// service side of the cardKDChanged binding. It answers every card and
// appends it as one line to the record file: tab-separated key=value fields
// for every element the request carried (dtCreate as "%Y-%m-%dT%H:%M:%SZ"),
// with tab, line feed, carriage return and backslash escaped (the format
// korda::test::Node112 reads).
//
//   kd112_test_node --record FILE --port N [--answer MODE] [--card-id TEXT]
//                   [--delay SECONDS] [--concurrent 1]
//
// MODE: id (default: nEmergencyCardId "<1000+n>" for the n-th card, or
// TEXT), empty-id (an empty nEmergencyCardId), no-id (none), fault-server,
// fault-client (a SOAP fault). --delay waits before each answer. One
// request at a time, unless --concurrent 1: each connection on a thread of
// its own, so that a burst of cards is at the node at once, each answered
// after the delay. Plain HTTP on 127.0.0.1 (port 0: the system picks one);
// prints "READY port=<port>" once bound; runs until killed.
#include <arpa/inet.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <atomic>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>

#include "linux-common/testnode/card_record.h"

#include "soapintegrationKD112Service.h"

namespace {

using korda::test::AddCardField;
using korda::test::AddOptionalCardField;

struct Settings {
  const char* record_path = nullptr;
  int port = -1;
  std::string answer = "id";
  const char* card_id = nullptr;
  double delay = 0;
  bool concurrent = false;
};

Settings g_settings;
FILE* g_record = nullptr;  // each card one fprintf: the stream's lock keeps lines whole
std::atomic<long> g_cards{0};

std::string UtcText(time_t t) {
  struct tm parts = {};
  char text[32] = "";
  if (gmtime_r(&t, &parts) != nullptr) strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

std::string Record(const _ns2__cardKDChangedRequest& r) {
  std::string line;
  AddOptionalCardField(line, "globalId", r.globalId);
  AddOptionalCardField(line, "nEmergencyCardId", r.nEmergencyCardId);
  AddCardField(line, "dtCreate", UtcText(r.dtCreate));
  AddOptionalCardField(line, "nCallTypeId", r.nCallTypeId);
  AddOptionalCardField(line, "lWithCall", r.lWithCall);
  AddOptionalCardField(line, "strCgPN", r.strCgPN);
  AddCardField(line, "strCreator", r.strCreator);
  AddOptionalCardField(line, "strBuilding", r.strBuilding);
  AddOptionalCardField(line, "strCorps", r.strCorps);
  AddOptionalCardField(line, "strRoom", r.strRoom);
  AddOptionalCardField(line, "strAdditionalLocationInfo", r.strAdditionalLocationInfo);
  AddOptionalCardField(line, "strEntrance", r.strEntrance);
  AddOptionalCardField(line, "strEntranceCode", r.strEntranceCode);
  AddOptionalCardField(line, "strStoreys", r.strStoreys);
  AddOptionalCardField(line, "nFloor", r.nFloor);
  AddOptionalCardField(line, "strIncidentDescription", r.strIncidentDescription);
  AddOptionalCardField(line, "nIncidentTypeID", r.nIncidentTypeID);
  AddOptionalCardField(line, "strCallerContactPhone", r.strCallerContactPhone);
  AddOptionalCardField(line, "strDeclarantName", r.strDeclarantName);
  AddOptionalCardField(line, "strDeclarantLastName", r.strDeclarantLastName);
  AddOptionalCardField(line, "strDeclarantMiddleName", r.strDeclarantMiddleName);
  AddOptionalCardField(line, "strDeclarantBuildingNumber", r.strDeclarantBuildingNumber);
  AddOptionalCardField(line, "strDeclarantAdditionalLocationInfo", r.strDeclarantAdditionalLocationInfo);
  AddOptionalCardField(line, "strDeclarantCorps", r.strDeclarantCorps);
  AddOptionalCardField(line, "strDeclarantFlat", r.strDeclarantFlat);
  AddOptionalCardField(line, "geoLatitude", r.geoLatitude);
  AddOptionalCardField(line, "geoLongitude", r.geoLongitude);
  AddOptionalCardField(line, "declarantGeoLatitude", r.declarantGeoLatitude);
  AddOptionalCardField(line, "declarantGeoLongitude", r.declarantGeoLongitude);
  AddOptionalCardField(line, "strLanguage", r.strLanguage);
  AddOptionalCardField(line, "lNear", r.lNear);
  AddOptionalCardField(line, "strKm", r.strKm);
  AddOptionalCardField(line, "nCasualties", r.nCasualties);
  AddOptionalCardField(line, "lHumanThreat", r.lHumanThreat);
  AddOptionalCardField(line, "strStreetKLADR", r.strStreetKLADR);
  AddOptionalCardField(line, "strDeclarantStreetKLADR", r.strDeclarantStreetKLADR);
  AddOptionalCardField(line, "nObjectId", r.nObjectId);
  return line;
}

bool ParseArgs(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    if (value == nullptr) return false;
    ++i;
    if (arg == "--record")
      g_settings.record_path = value;
    else if (arg == "--port")
      g_settings.port = atoi(value);
    else if (arg == "--answer")
      g_settings.answer = value;
    else if (arg == "--card-id")
      g_settings.card_id = value;
    else if (arg == "--delay")
      g_settings.delay = atof(value);
    else if (arg == "--concurrent")
      g_settings.concurrent = atoi(value) != 0;
    else
      return false;
  }
  return g_settings.record_path != nullptr && g_settings.port >= 0;
}

}  // namespace

int integrationKD112Service::cardKDChanged(_ns2__cardKDChangedRequest* request,
                                           _ns2__cardKDChangedResponse& response) {
  const long card = ++g_cards;
  if (request != nullptr) {
    // Recorded before the answer: a client that has its answer finds the card.
    fprintf(g_record, "%s\n", Record(*request).c_str());
    fflush(g_record);
  }
  if (g_settings.delay > 0) usleep(static_cast<useconds_t>(g_settings.delay * 1e6));
  const std::string& answer = g_settings.answer;
  if (answer == "fault-server") return soap_receiver_fault(this, "card store is down", "try later");
  if (answer == "fault-client") return soap_sender_fault(this, "card refused", nullptr);
  response.globalId = soap_new_std__string(this);
  *response.globalId = "G" + std::to_string(card);
  if (answer == "id" || answer == "empty-id") {
    response.nEmergencyCardId = soap_new_std__string(this);
    if (answer == "id") *response.nEmergencyCardId = g_settings.card_id ? g_settings.card_id : std::to_string(1000 + card);
  }
  response.errorCode = "0";
  return SOAP_OK;
}

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  if (!ParseArgs(argc, argv)) {
    fprintf(stderr,
            "usage: %s --record FILE --port N [--answer MODE] [--card-id TEXT] [--delay SECONDS] [--concurrent 1]\n",
            argv[0]);
    return 2;
  }
  g_record = fopen(g_settings.record_path, "a");
  if (g_record == nullptr) {
    perror(g_settings.record_path);
    return 2;
  }
  integrationKD112Service service(SOAP_C_UTFSTRING);
  soap_set_namespaces(&service, ::namespaces);
  service.bind_flags = SO_REUSEADDR;
  service.send_timeout = service.recv_timeout = 30;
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
    if (g_settings.concurrent) {
      // The copy takes the accepted connection over.
      integrationKD112Service* connection = service.copy();
      if (connection != nullptr) {
        std::thread([connection] {
          if (connection->serve() != SOAP_OK) soap_print_fault(connection, stderr);
          soap_force_closesock(connection);
          connection->destroy();
          delete connection;
        }).detach();
        continue;
      }
    }
    if (service.serve() != SOAP_OK) soap_print_fault(&service, stderr);
    soap_force_closesock(&service);
    service.destroy();
  }
}
