// Which routine runs in which worker slot.
#include "services/Telvar/service_run.h"

#include "services/Telvar/database_writers.h"
#include "services/Telvar/egts_sender.h"
#include "services/Telvar/file_writers.h"
#include "services/Telvar/http_intake.h"

LPTHREAD_START_ROUTINE WorkerRoutine(int slot) {
  // The position is the slot number: slot 0 runs HttpServerThread, slot 5 CarsThread.
  static const LPTHREAD_START_ROUTINE kRoutines[kWorkerSlots] = {
      HttpServerThread,
      RequestQueueThread,
      StatusQueueThread,
      UrlQueueThread,
      WorkWithCurrentOperations,
      CarsThread,
  };
  // Null for a slot outside the table, so callers must check the result before starting a thread.
  return slot >= 0 && slot < kWorkerSlots ? kRoutines[slot] : nullptr;
}
