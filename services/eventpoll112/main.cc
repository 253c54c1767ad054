// eventpoll112: polls event servers for objects and events over HTTP(S) and
// relays every new event as an emergency card to the 112 nodes.
#include "globals.h"
#include "log.h"
#include "params.h"
#include "poller.h"
#include "settings.h"
#include "spool_reader.h"
#include "terminals.h"

#include "linux-common/guarded.h"
#include "linux-common/log_channel.h"
#include "linux-common/log_cleaner.h"
#include "linux-common/program_hooks.h"
#include "linux-common/ssl_init.h"
#include "linux-common/stop_handler.h"

#include <INIReader.h>
#include <curl/curl.h>
#include <malloc.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <thread>
#include <vector>

namespace {

// The stop: flag, a grace of 1 s, the object map, the log. The sender list
// and the parsed Clients.ini stay: pollers still running hold pointers into
// them, and the process ends right after (the stop handler's _exit(1)).
void Stop() {
  static std::atomic<bool> once{false};
  if (once.exchange(true)) {
    // The stop handler's thread runs it and ends the process with status 1.
    for (;;) pause();
  }
  terminated = true;
  sleep(1);
  ClearTerminals();
  MyLogFunction("Service is stopped !\n");
  clearlogmemory();
  printf("quit of program is successfull\n");
  fflush(stdout);
}

int64_t DeleteOldLogsInDays() { return gp.DELETEOLDLOGSINDAYS; }

int Run() {
  clearlogmemory();
  srand(static_cast<unsigned>(time(nullptr)));
  setlocale(LC_NUMERIC, "C");
  IgnoreSigpipe();
  ProgramHooks hooks;
  hooks.terminated = &terminated;
  hooks.log = MyLogFunction;
  hooks.delete_old_logs_in_days = DeleteOldLogsInDays;
  hooks.stop = Stop;
  SetProgramHooks(hooks);
  // Before anything else: a stop request during start-up still ends the
  // process in order, with status 1.
  InstallStopHandler();

  int r = loadparams();
  if (r != 0) {
    printf("Load params is bad ![%d]\n", r);
    return -1;
  }
  // libcurl's global set-up is not thread-safe: once, before any thread.
  curl_global_init(CURL_GLOBAL_ALL);
  if (InitSSL()) {
    MyLogFunction("SSL library is loaded successfully !\n");
  } else {
    MyLogFunction("SSL library is not loaded !\n");
  }
  MyLogFunction("load params is successfully !\n");
  MyLogFunction("Service is started !\n");

  std::vector<std::thread> pollers;
  for (int32_t i = 0; i < sendersout->GetCount(); ++i) {
    pollers.emplace_back(WorkWithVardunServer, sendersout->GetByIndex(static_cast<uint64_t>(i)).pointer);
  }
  std::thread logs(WorkWithLogs, nullptr);
  int readerCount = gp.THREADCOUNT == 0 ? 1 : (gp.THREADCOUNT < 0 ? 0 : gp.THREADCOUNT);
  if (readerCount == 0) {
    MyLogFunction("THREADCOUNT is %d: no spool reader runs, events are spooled and no card is sent!\n",
                  gp.THREADCOUNT);
  }
  std::vector<std::thread> readers;
  for (int i = 0; i < readerCount; ++i) readers.emplace_back(WorkWithVardunReader, nullptr);

  sleep(1);
  for (auto& t : pollers) t.join();
  logs.join();
  for (auto& t : readers) t.join();
  Stop();
  ClearSendersMemory(sendersout);
  sendersout = nullptr;
  delete reader;
  reader = nullptr;
  return 0;
}

}  // namespace

int main() {
  setvbuf(stdout, nullptr, _IOLBF, 0);
  // An answer's buffer of many megabytes gets pages of its own, returned
  // when it is freed. Left to itself, malloc raises this bound after the
  // first large answer, and the next one's buffers then stay at the top of
  // the poller thread's heap, where no trim reaches them.
  mallopt(M_MMAP_THRESHOLD, 1024 * 1024);
  return RunGuarded(Run, -100, -200);
}
