// TCP reachability probe that services run against a database host before
// they connect. Winsock must have been started (WSAStartup) by the program.
#pragma once

// Prints one line of the probe's own trouble (a socket mode that cannot be
// set); null prints it to the console.
typedef void (*HostProbeReporter)(const char* line);

// True when a TCP connection to host (a host name or a dotted IPv4
// address; the first IPv4 address of the lookup is probed) and port can be
// made within seconds. False for a null host, a name that does not
// resolve, a refused or unreachable port and on time-out.
bool hostconnect(const char* host, int port, int seconds);

// The same probe, its own trouble printed through report.
bool hostconnect_resolving(const char* host, int port, int seconds, HostProbeReporter report = nullptr);
