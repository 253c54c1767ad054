// TCP reachability probe.
#include "linux-common/hostconnect.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

void SetBlocking(int fd, bool blocking) {
  int flags = fcntl(fd, F_GETFL, 0);
  int result = flags < 0 ? -1 : fcntl(fd, F_SETFL, blocking ? flags & ~O_NONBLOCK : flags | O_NONBLOCK);
  if (result < 0) printf("ioctlsocket failed with error: %ld\n", static_cast<long>(result));
}

}  // namespace

int hostconnect(const char* host, int port, int timeout_seconds) {
  if (host == nullptr) return 0;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  addrinfo* found = nullptr;
  // getaddrinfo, not gethostbyname: the card readers probe from several
  // threads at once.
  if (getaddrinfo(host, nullptr, &hints, &found) != 0 || found == nullptr) return 0;
  sockaddr_in address{};
  // The AF_INET hint makes the result a sockaddr_in; it is copied so that the lookup list can be
  // freed before the probe starts.
  std::memcpy(&address, found->ai_addr, sizeof address);
  freeaddrinfo(found);
  address.sin_port = htons(static_cast<uint16_t>(port));

  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  // Non-blocking mode makes connect return at once, so that the select below sets the time limit
  // and not the kernel's own connect time-out.
  SetBlocking(fd, false);

  int reachable = 0;
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    reachable = 1;
  } else if (errno == EINPROGRESS) {
    // The connect already under way goes on regardless of the mode; select does the waiting from
    // here.
    SetBlocking(fd, true);
    fd_set writable, failed;
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    FD_SET(fd, &writable);
    FD_SET(fd, &failed);
    // A zero or negative time-out becomes a zero wait, with which select only polls once.
    timeval wait{timeout_seconds > 0 ? timeout_seconds : 0, 0};
    int ready;
    // An interrupting signal says nothing about the host, so the wait is entered again.
    do {
      ready = select(fd + 1, nullptr, &writable, &failed, &wait);
    } while (ready < 0 && errno == EINTR);
    // A refused connect is writable too on Linux: the pending error decides.
    if (ready > 0) {
      // Starts as a failure value, so only a zero stored by getsockopt counts as connected.
      int error = -1;
      socklen_t length = sizeof error;
      if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0) reachable = 1;
    }
  }
  close(fd);
  return reachable;
}
