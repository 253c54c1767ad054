// TCP reachability probe of a 112 node before a card is sent.
#pragma once

// 1 when a TCP connection to host:port (a host name or a dotted IPv4 address;
// the first IPv4 address of the lookup is probed) is set up within
// timeout_seconds (0: no wait), else 0, also for a name that does not
// resolve. Nothing is sent; the socket is always closed.
int hostconnect(const char* host, int port, int timeout_seconds);
