// Orderly stop: the signal handler writes one byte into a pipe; a watcher
// thread reads it and runs the program's Stop in ordinary thread context.
#include "linux-common/stop_handler.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <thread>

#include "linux-common/program_hooks.h"

namespace {

int g_stop_pipe[2] = {-1, -1};

void WatchForStop() {
  unsigned char signal_number = 0;
  for (;;) {
    ssize_t n = read(g_stop_pipe[0], &signal_number, 1);
    if (n == 1) break;
    if (n < 0 && errno == EINTR) continue;
    return;  // the pipe is gone: nothing will ever ask for a stop
  }
  const ProgramHooks& hooks = GetProgramHooks();
  if (hooks.stop != nullptr) hooks.stop();
  fflush(nullptr);
  // Other threads may still run: _exit skips the static destructors that
  // would pull their tables away under them.
  _exit(1);
}

}  // namespace

void my_stophandler(int signal_number) {
  int saved = errno;
  unsigned char byte = static_cast<unsigned char>(signal_number);
  if (g_stop_pipe[1] >= 0) {
    ssize_t ignored = write(g_stop_pipe[1], &byte, 1);
    (void)ignored;
  }
  errno = saved;
}

int InstallStopHandler() {
  static std::once_flag once;
  static int result = 0;
  std::call_once(once, [] {
    if (pipe2(g_stop_pipe, O_CLOEXEC) != 0) {
      perror("pipe");
      result = -1;
      return;
    }
    // A second signal while Stop runs finds the pipe full at worst; it must
    // never block the handler.
    fcntl(g_stop_pipe[1], F_SETFL, fcntl(g_stop_pipe[1], F_GETFL) | O_NONBLOCK);
    std::thread(WatchForStop).detach();
    struct sigaction action {};
    action.sa_handler = my_stophandler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    if (sigaction(SIGINT, &action, nullptr) != 0 || sigaction(SIGTERM, &action, nullptr) != 0) {
      perror("sigaction");
      result = -1;
    }
  });
  return result;
}

void IgnoreSigpipe() {
  struct sigaction action {};
  action.sa_handler = SIG_IGN;
  sigemptyset(&action.sa_mask);
  sigaction(SIGPIPE, &action, nullptr);
}
