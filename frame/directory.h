// Folder helpers: a directory test and a walker that calls back per file.
#pragma once

#include <string>

// True when path exists and is a folder.
bool DirectoryExists(const char* path);
bool DirectoryExists(const std::string& path);

// Called once per file with its full path and the three values given to
// WalkDirectory. A callback may set breakFlag to a non-empty text to stop
// the walk from entering further subfolders.
typedef void (*WalkCallback)(const char* fullPath, void* context, int value, char* breakFlag);

// Calls callback for every file (not folder) that matches pattern (a folder
// and a mask, e.g. "todb\*.xml"), in listing order. With recurse set, the
// subfolders of the pattern's folder whose names do not begin with "." are
// walked first with the same mask, depth first, while breakFlag is null or
// empty. Returns 1, or 0 when a full path cannot be formed (MAX_PATH
// characters at most; also what ends a walk through a loop of links).
int WalkDirectory(const char* pattern, WalkCallback callback, int recurse, void* context, int value,
                  char* breakFlag);
