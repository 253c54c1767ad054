// Housekeeping of ./logs: files older than DELETEOLDLOGSINDAYS days go.
#pragma once

// One pass over ./logs (needs the hooks' setting and log function).
void ReadDirLog();
// Thread routine: ReadDirLog, then 2 s of sleep, until the stop flag is set.
void* WorkWithLogs(void* unused);
