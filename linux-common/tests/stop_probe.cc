// A program that stops itself with the signal named on its command line
// (TERM or INT) while a worker thread is busy, for stop_handler_test.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <thread>

#include "linux-common/program_hooks.h"
#include "linux-common/stop_handler.h"

namespace {

std::atomic<bool> terminated{false};

struct Table {
  // Must never run: a destructor like this one would pull the table away
  // from the worker that still uses it.
  ~Table() { printf("static destructor ran\n"); }
} table;

void Stop() {
  terminated = true;
  printf("Quit of program is successfull!\n");  // buffered: a pipe, not a terminal
}

}  // namespace

int main(int argc, char** argv) {
  IgnoreSigpipe();
  ProgramHooks hooks;
  hooks.terminated = &terminated;
  hooks.stop = Stop;
  SetProgramHooks(hooks);
  if (InstallStopHandler() != 0) return 3;
  std::thread([] {
    for (;;) usleep(1000);  // never looks at the flag, like a connection handler
  }).detach();
  int sig = argc > 1 && strcmp(argv[1], "INT") == 0 ? SIGINT : SIGTERM;
  kill(getpid(), sig);
  for (int i = 0; i < 1000; ++i) usleep(10000);
  return 0;  // not reached when the stop works
}
