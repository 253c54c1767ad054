/*
 * Creates queues through the shared core, lending it this service's print hook as a plain function
 * and returning the core's result unchanged.
 */
#include "services/KDRadiation/radiation_queue.h"

#include "services/putcoord/queue_create.h"
#include "services/common/shared_hooks.h"

namespace {
void Trace(const char* text) { SharedPrint("", "%s", text); }
}  // namespace

HRESULT CreateQueue(LPCWSTR path, PSECURITY_DESCRIPTOR security, LPWSTR format_name, LPDWORD length) {
  return CreateQueueCore(path, security, format_name, length,
                         "The queue was created, but its format name cannot be returned.\n", Trace);
}
