// testvardunserver: a test event server answering GetEvents and GetObjects.
// Usage: testvardunserver <port> [listen address]
#include "server.h"

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

int main(int argc, char** argv) {
  setvbuf(stdout, nullptr, _IOLBF, 0);  // tests wait for the start line
  puts("Service is started !");
  InstallStopHandler();
  if (argc < 2) {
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
