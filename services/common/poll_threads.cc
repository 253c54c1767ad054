/*
 * Two thread routines that run until StopFlag is set, one only sleeping, the other calling the
 * registered pass and pausing.
 */
#include "services/common/poll_threads.h"

#include <atomic>

#include "frame/service_hooks.h"

namespace {

std::atomic<PollPass> pass_hook{nullptr};
std::atomic<PollReadTimeout> read_timeout_hook{nullptr};

}  // namespace

void SetPollThreadHooks(PollPass pass, PollReadTimeout read_timeout) {
  pass_hook.store(pass);
  read_timeout_hook.store(read_timeout);
}

DWORD PollPause(int read_timeout) { return read_timeout == 0 ? 50 : static_cast<DWORD>(read_timeout); }

DWORD WINAPI KeepAliveThread(LPVOID) {
  while (!StopFlag) Sleep(1000);
  return 0;
}

DWORD WINAPI PollThread(LPVOID) {
  while (!StopFlag) {
    // Both hooks are loaded anew each round, and a missing one is skipped or counts as 0.
    PollPass pass = pass_hook.load();
    if (pass) pass();
    PollReadTimeout read_timeout = read_timeout_hook.load();
    Sleep(PollPause(read_timeout ? read_timeout() : 0));
  }
  return 0;
}
