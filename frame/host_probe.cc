/*
 * Tests a host by opening one TCP connection and closing it again without sending data. The
 * connect is started on a non-blocking socket and select waits for its outcome, so the caller's
 * seconds bound that wait, though not the name lookup before it. Both public functions run the
 * same probe and differ only in where trouble is reported.
 */
#include "frame/host_probe.h"

#include <cstdio>
#include <cstring>

#include "platform/win32/win32.h"

namespace {

// format must take exactly one long; a line over 127 characters is cut.
void Report(HostProbeReporter report, const char* format, long code) {
  char line[128];
  std::snprintf(line, sizeof line, format, code);
  if (report) {
    report(line);
  } else {
    std::fputs(line, stdout);
  }
}

bool Probe(const char* host, int port, int seconds, HostProbeReporter report) {
  if (!host) return false;
  struct addrinfo hints;
  std::memset(&hints, 0, sizeof hints);
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  struct addrinfo* found = nullptr;
  // getaddrinfo is thread-safe, unlike the host lookup of old; workers
  // probe at the same time.
  if (getaddrinfo(host, nullptr, &hints, &found) != 0 || !found) return false;
  struct sockaddr_in address;
  // The address is copied out because freeaddrinfo releases the list it lies in.
  std::memcpy(&address, found->ai_addr, sizeof address);
  freeaddrinfo(found);
  // The lookup was given no service, so the port is filled in here, in network byte order.
  address.sin_port = htons(static_cast<unsigned short>(port));

  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return false;

  // A blocking connect would wait for the system's own time-out instead of the caller's.
  u_long non_blocking = 1;
  int rc = ioctlsocket(s, FIONBIO, &non_blocking);
  if (rc != 0) Report(report, "ioctlsocket failed with error: %ld\n", rc);

  if (connect(s, reinterpret_cast<struct sockaddr*>(&address), sizeof address) == 0) {
    closesocket(s);
    return true;
  }
  int pending = WSAGetLastError();
  // These two codes mean the connect is still under way; others are final.
  if (pending != WSAEWOULDBLOCK && pending != WSAEINPROGRESS) {
    closesocket(s);  // refused or unreachable at once
    return false;
  }

  u_long blocking = 0;
  rc = ioctlsocket(s, FIONBIO, &blocking);
  if (rc != 0) Report(report, "ioctlsocket failed with error: %ld\n", rc);

  fd_set write_set, error_set;
  FD_ZERO(&write_set);
  FD_ZERO(&error_set);
  FD_SET(s, &write_set);
  // Winsock reports a failed connect in the error set, so watching it ends the wait early.
  FD_SET(s, &error_set);
  struct timeval timeout;
  // Zero or negative seconds make select check once without waiting.
  timeout.tv_sec = seconds > 0 ? seconds : 0;
  timeout.tv_usec = 0;
  bool reachable = false;
  if (select(static_cast<int>(s) + 1, nullptr, &write_set, &error_set, &timeout) > 0 &&
      FD_ISSET(s, &write_set)) {
    // A refused connect shows as writable on some systems: only a socket
    // without a pending error is connected.
    int error = 0;
    socklen_t length = sizeof error;
    reachable = getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length) == 0 && error == 0;
  }
  closesocket(s);
  return reachable;
}

}  // namespace

bool hostconnect(const char* host, int port, int seconds) { return Probe(host, port, seconds, nullptr); }

bool hostconnect_resolving(const char* host, int port, int seconds, HostProbeReporter report) {
  return Probe(host, port, seconds, report);
}
