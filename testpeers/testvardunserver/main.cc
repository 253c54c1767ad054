// testvardunserver: a test event server answering GetEvents and GetObjects.
// Usage: testvardunserver <port> [listen address]
#include "server.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
  setvbuf(stdout, nullptr, _IOLBF, 0);  // tests wait for the start line
  puts("Service is started !");
  InstallStopHandler();
  // A port that is no number from 1 to 65535, or an address that does not
  // parse, would have it listen elsewhere than the harness waits: usage.
  in_addr address{};
  size_t digits = argc >= 2 ? strspn(argv[1], "0123456789") : 0;
  if (argc < 2 || digits == 0 || digits > 5 || argv[1][digits] != '\0' || atol(argv[1]) < 1 ||
      atol(argv[1]) > 65535 || (argc > 2 && inet_pton(AF_INET, argv[2], &address) != 1)) {
    printf("usage: <port>");
    return -1;
  }
  uint16_t port = static_cast<uint16_t>(atoi(argv[1]));
  // A harness must be able to tell a server that never listened.
  if (PrepareServer(port, argc > 2 ? argv[2] : nullptr) != 0) return 2;
  // The loop ends after a stop request: the stop thread ends the process.
  while (terminated) pause();
  return 0;
}
