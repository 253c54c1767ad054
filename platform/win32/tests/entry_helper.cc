// A Windows-style program for entry_test: its wmain is called by the layer's
// main shim.
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "platform/win32/win32.h"

namespace {

CRITICAL_SECTION Lock;
LONG volatile Passes = 0;

// Keeps using the layer until the process ends under it.
DWORD WINAPI Busy(LPVOID) {
  for (;;) {
    HANDLE event = CreateEventA(NULL, FALSE, FALSE, NULL);
    SetEvent(event);
    WaitForSingleObject(event, 0);
    CloseHandle(event);
    EnterCriticalSection(&Lock);
    InterlockedIncrement(&Passes);
    LeaveCriticalSection(&Lock);
    Sleep(0);
  }
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) return 2;
  if (lstrcmpiW(argv[1], L"args") == 0) {
    for (int i = 2; i < argc; ++i) {
      for (const wchar_t* c = argv[i]; *c; ++c) printf("%04X ", (unsigned)*c);
      printf("\n");
    }
    return argc;
  }
  if (lstrcmpiW(argv[1], L"sigpipe") == 0) {
    struct sigaction action;
    sigaction(SIGPIPE, NULL, &action);
    printf(action.sa_handler == SIG_IGN ? "ignored\n" : "default\n");
    return 0;
  }
  if (lstrcmpiW(argv[1], L"encoding") == 0) {
    const char* value = getenv("PGCLIENTENCODING");
    printf("%s\n", value ? value : "(unset)");
    return 0;
  }
  if (lstrcmpiW(argv[1], L"exitcode") == 0) return -100;
  if (lstrcmpiW(argv[1], L"exit-with-threads") == 0) {
    InitializeCriticalSection(&Lock);
    for (int i = 0; i < 8; ++i) CloseHandle(CreateThread(NULL, 0, Busy, NULL, 0, NULL));
    while (Passes < 1000) Sleep(1);
    printf("leaving with %d threads running\n", 8);
    return 0;  // static destructors run now, with the workers still busy
  }
  return 2;
}
