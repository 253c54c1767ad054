// The consumer side of data/: reader threads take each spool file, parse it
// and offer its card to the 112 nodes 1 to 4 in order.
#pragma once

#include <dirent.h>

#include "linux-common/integration_proxy.h"

// One scan of data/. Files that no node takes stay and are retried later,
// each after its own growing pause; they never hold back the files behind.
void ReadDir();
// The listing filter: every entry but one named exactly ".dat".
int file_select(const struct dirent* entry);
// 1 when the calling thread has taken data/<name>, else 0.
int AddFile(const char* name);
// Handles one taken file and releases it: 0 when it was removed because its
// card was taken or not due, or because it was old; other values as logged.
int WorkWithFile(const char* name, integrationSoapProxy& proxy);
// The reader thread: ReadDir about once a second until the stop flag is set.
void* WorkReader(void* unused);

// Pause before a kept file is offered again: 1 s, doubled per failure up to
// this.
constexpr int kMaxRetryPauseSeconds = 30;
