// KDRadiation's file-append routine (its form of the shared one). Kept out
// of kdradiation_shared: Telvar defines an AppendToFile of its own.
#pragma once

// AppendToFileCore with KDRadiation's rule: the open failure is traced only
// when the debug level is above 0.
int AppendToFile(const char* path, const char* data, int count);
