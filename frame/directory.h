// Folder helpers: a directory test, the executable's folder, and a walker
// that calls back per file.
#pragma once

#include <cstddef>
#include <string>

// True when path exists and is a folder.
bool DirectoryExists(const char* path);
bool DirectoryExists(const std::string& path);

// The executable's folder with its trailing separator ('\', or the
// stand-in's '/') into buffer; false when its path cannot be had, is
// MAX_PATH characters or longer, or does not fit size.
bool ExeFolder(char* buffer, size_t size);

// Called once per file with its full path and the three values given to
// WalkDirectory. A callback may set breakFlag to a non-empty text to stop
// the walk from entering further subfolders.
typedef void (*WalkCallback)(const char* fullPath, void* context, int value, char* breakFlag);

// Calls callback for every file (not folder) that matches pattern (a folder
// and a mask, e.g. "todb\*.xml"), in listing order. With recurse set, the
// subfolders of the pattern's folder whose names do not begin with "." are
// walked first with the same mask, depth first, while breakFlag is null or
// empty; a subfolder whose paths would not fit MAX_PATH is left out (so a
// loop of folder links ends). Returns 1, or 0 when the full path of pattern
// or of one of its files cannot be formed.
int WalkDirectory(const char* pattern, WalkCallback callback, int recurse, void* context, int value,
                  char* breakFlag);
