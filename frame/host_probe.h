// TCP reachability probe that services run against a database host before
// they connect. Winsock must have been started (WSAStartup) by the program.
#pragma once

// Prints one line of the probe's own trouble (a socket mode that cannot be
// set); null prints it to the console.
typedef void (*HostProbeReporter)(const char* line);

// True when a TCP connection to host (a dotted IPv4 address, no name
// lookup) and port can be made within seconds. False for a null or
// non-numeric host, a refused or unreachable port and on time-out.
bool hostconnect(const char* host, int port, int seconds);

// The same for a host name or a dotted address (the first IPv4 address of
// the lookup is probed); a name that does not resolve gives false.
bool hostconnect_resolving(const char* host, int port, int seconds, HostProbeReporter report = nullptr);
