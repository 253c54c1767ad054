// Which routine runs in which worker slot.
#include "services/Telvar/service_run.h"

#include "services/Telvar/file_writers.h"
#include "services/Telvar/http_intake.h"

LPTHREAD_START_ROUTINE WorkerRoutine(int slot) {
  static const LPTHREAD_START_ROUTINE kRoutines[kWorkerSlots] = {
      HttpServerThread,
      nullptr,  // RequestQueueThread
      StatusQueueThread,
      UrlQueueThread,
      nullptr,  // WorkWithCurrentOperations
      nullptr,  // CarsThread
  };
  return slot >= 0 && slot < kWorkerSlots ? kRoutines[slot] : nullptr;
}
