// Microseconds per call of the shared hot paths on a typical text: the
// PutCoord reading in check and full mode, BuildPutCoord, and the Basic and
// Digest checks, each beside a baseline run in the same process (pugixml's
// parse of the same text; one MD5 of the header) so that the ratio tells
// what the routine adds.
//   build/services/KDRadiation/kdradiation_shared_bench [iterations]
#include <pugixml.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "frame/http_auth.h"
#include "frame/md5.h"
#include "services/putcoord/digest_nonces.h"
#include "services/putcoord/http_server_auth.h"
#include "services/putcoord/put_coord.h"
#include "services/KDRadiation/radiation_put_coord.h"

namespace {

double MicrosecondsPerCall(long iterations, const std::function<void()>& call) {
  for (long i = 0; i < iterations / 10 + 1; ++i) call();  // warm up
  auto start = std::chrono::steady_clock::now();
  for (long i = 0; i < iterations; ++i) call();
  std::chrono::duration<double, std::micro> spent = std::chrono::steady_clock::now() - start;
  return spent.count() / static_cast<double>(iterations);
}

void Report(const char* what, double us, double baseline_us) {
  std::printf("%-34s %9.3f us/call  %6.2f x baseline\n", what, us, us / baseline_us);
}

int HandOver(COORDRECORD&, void*) { return 0; }

}  // namespace

int main(int argc, char** argv) {
  long iterations = argc > 1 ? std::atol(argv[1]) : 20000;
  if (iterations <= 0) iterations = 20000;

  PUTCOORDMSG message{};
  std::snprintf(message.ObjectID, sizeof message.ObjectID, "RAD-000172");
  message.year = 2026, message.month = 12, message.day = 16, message.hour = 4, message.minute = 5;
  message.lon = 37.61f, message.lat = 55.75f, message.alt = 150.0f, message.speed = 1234;
  message.valid = 1, message.online = 1;
  message.DigI = {1, 2};
  message.AnalogI = {{1, 0.12}, {2, 23.5}, {3, 1013.25}};
  char* built = BuildPutCoord(&message);
  std::string text = built;
  std::free(built);

  double parse = MicrosecondsPerCall(iterations, [&] {
    pugi::xml_document document;
    document.load_string(text.c_str());
  });
  std::printf("baseline: pugixml parse of a %zu-byte PutCoord text: %.3f us\n", text.size(), parse);
  PutCoordReading reading = RadiationPutCoordReading(true, HandOver, nullptr);
  auto read = [&](bool full) {
    return MicrosecondsPerCall(iterations, [&] {
      char* id = nullptr;
      ReadPutCoord(text.c_str(), &id, nullptr, 3, 0, full, reading);
      std::free(id);
    });
  };
  Report("ParsePutCoord core, check mode", read(false), parse);
  Report("ParsePutCoord core, full mode", read(true), parse);
  Report("BuildPutCoord", MicrosecondsPerCall(iterations, [&] { std::free(BuildPutCoord(&message)); }), parse);

  std::string user = "Mufasa", realm = "testrealm@host.com", password = "Circle Of Life";
  HTTPCONNECTION connection{};
  connection.AuthName = user.data();
  connection.Realm = realm.data();
  connection.Password = password.data();
  char basic[80] = {};
  BuildBasicAuthHeader(user.c_str(), password.c_str(), basic, sizeof basic);
  basic[std::strcspn(basic, "\r\n")] = '\0';
  char nonce[31];
  IssueDigestNonce(&connection, nonce);
  std::string challenge = std::string("Digest realm=\"") + realm + "\",qop=\"auth\",algorithm=md5,nonce=\"" + nonce + "\"";
  char* digest = BuildDigestAuthHeader(challenge.c_str(), user.c_str(), password.c_str(), "/coord/", "POST");
  std::string digest_header = digest;
  std::free(digest);

  double md5 = MicrosecondsPerCall(iterations, [&] {
    Md5 hash;
    hash.Update(digest_header.data(), static_cast<unsigned>(digest_header.size()));
    hash.Finalize();
  });
  std::printf("baseline: one MD5 of the %zu-byte Digest header: %.3f us\n", digest_header.size(), md5);
  connection.AuthType = 1;
  Report("CheckAuthorization, Basic", MicrosecondsPerCall(iterations, [&] {
           CheckAuthorization(basic, &connection, HttpVerbPOST, "/coord/");
         }),
         md5);
  // Each call is refused at the nonce store after the full digest check (the
  // count was used), so it costs what an accepted request costs.
  connection.AuthType = 2;
  CheckAuthorization(digest_header.c_str(), &connection, HttpVerbPOST, "/coord/");
  Report("CheckAuthorization, Digest", MicrosecondsPerCall(iterations, [&] {
           CheckAuthorization(digest_header.c_str(), &connection, HttpVerbPOST, "/coord/");
         }),
         md5);
  ForgetDigestNonces(&connection);
  return 0;
}
