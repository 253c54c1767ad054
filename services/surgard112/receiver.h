// The TCP server for central-station receivers: one thread per connection,
// one reply byte (ACK or NAK) per recognised frame, none for anything else.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

// The listening socket (-1: none); closed by Stop.
extern std::atomic<int> socket_desc;

// Listens on IP:port and accepts until the socket is closed: 1 when it
// cannot bind, 0 when the accept loop ends.
int PrepareServer(uint16_t port);

// One accepted connection; owned by its thread.
struct Connection {
  int fd = -1;
  std::string address;  // the peer, for the log
  int port = 0;
  std::string pending;  // received bytes that are not yet a whole frame
  // Whether bytes (noise included) came after the last whole frame, and
  // since when: from then on the next frame has a deadline.
  bool framing = false;
  std::chrono::steady_clock::time_point framingSince;
  // What was not a frame: blocks logged in the current second, bytes
  // dropped without a log line since the last summary.
  int64_t junkSecond = -1;
  int junkLogged = 0;
  size_t junkUnlogged = 0;
};

// The body of a connection thread: reads, answers, closes the descriptor.
void connection_handler(Connection* connection);

// Whether ALLOWEDRECEIVERS lets this IPv4 peer (network byte order) in.
bool ReceiverAllowed(const char* allowList, uint32_t peer);
