// Which routine runs in which worker slot.
#include "services/Telvar/service_run.h"

LPTHREAD_START_ROUTINE WorkerRoutine(int slot) {
  static const LPTHREAD_START_ROUTINE kRoutines[kWorkerSlots] = {
      nullptr,  // HttpServerThread
      nullptr,  // RequestQueueThread
      nullptr,  // StatusQueueThread
      nullptr,  // UrlQueueThread
      nullptr,  // WorkWithCurrentOperations
      nullptr,  // CarsThread
  };
  return slot >= 0 && slot < kWorkerSlots ? kRoutines[slot] : nullptr;
}
