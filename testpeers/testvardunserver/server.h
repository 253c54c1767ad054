// The listener and connection threads of the test event server.
#pragma once

#include <atomic>
#include <cstdint>

extern std::atomic<bool> terminated;
extern std::atomic<int> socket_desc;

// Listens on address:port (address a dotted IPv4 text, null for every local
// address) and runs the accept loop in the calling thread. Returns -1 when
// the socket cannot be made, bound or put to listen; otherwise it returns
// only after the stop.
int PrepareServer(uint16_t port, const char* address);

// Serves one connection; arg is a heap int with the descriptor, which the
// handler owns and releases.
void connection_handler(void* arg);

// Routes SIGINT and SIGTERM to my_stophandler and starts the thread that
// runs Stop in ordinary thread context and ends the process with status 1.
void InstallStopHandler();
void my_stophandler(int signo);
void Stop();
