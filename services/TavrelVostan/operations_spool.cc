#include "services/TavrelVostan/operations_spool.h"

#include "frame/service_hooks.h"

// Not written yet.
void WriteDayLogAndSpool(const char*) {}

DWORD WINAPI SpoolThread(LPVOID) {
  while (!StopFlag) Sleep(100);
  return 1;
}

void WarnUnreachableSpoolServer() {}
