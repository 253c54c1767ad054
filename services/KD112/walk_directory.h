// The spool walks' form of the frame's directory walker.
#pragma once

typedef void (*AlarmFileCallback)(const char* fullPath, void* user);

// Calls callback with the full path of every file that matches pattern (a
// folder, "\" and a mask); with recurse set, the subfolders first, depth
// first, no names beginning with ".". 1, or 0 when a full path cannot be
// formed (longer than MAX_PATH).
int WalkDirectory(const char* pattern, AlarmFileCallback callback, int recurse, void* user);
