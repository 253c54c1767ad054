/*
 * Wraps Win32 ANSI file calls to test for folders, find the program's own folder and walk files by
 * mask. Paths are built in MAX_PATH buffers, and one that would not fit is refused, not used in
 * its cut form. The walk splits its pattern into folder and mask once, then joins the folder with
 * each found name, for descending as well as for the callback.
 */
#include "frame/directory.h"

#include <cstdio>
#include <cstring>

#include "platform/win32/win32.h"

bool DirectoryExists(const char* path) {
  if (!path) return false;
  DWORD attributes = GetFileAttributesA(path);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool DirectoryExists(const std::string& path) { return DirectoryExists(path.c_str()); }

bool ExeFolder(char* buffer, size_t size) {
  char path[MAX_PATH + 1];
  DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
  // A path cut to the buffer makes GetModuleFileNameA return the size given, so MAX_PATH itself
  // already means too long.
  if (length == 0 || length >= MAX_PATH) return false;
  path[length] = '\0';
  // Windows paths use '\'; the stand-in's module path uses '/'.
  char* cut = path;
  // cut ends up just past the last separator, which keeps that separator in the result.
  for (char* p = path; *p; ++p)
    if (*p == '\\' || *p == '/') cut = p + 1;
  *cut = '\0';
  // snprintf returns the length it wanted to write: a 5-character folder needs size 6, for the
  // terminator.
  return static_cast<size_t>(snprintf(buffer, size, "%s", path)) < size;
}

namespace {

// The full form of pattern split into its folder (with the trailing
// separator) and its mask; false when it does not fit MAX_PATH.
bool SplitPattern(const char* pattern, char folder[MAX_PATH], char mask[MAX_PATH]) {
  char full[MAX_PATH];
  LPSTR file_part = nullptr;
  DWORD length = GetFullPathNameA(pattern, MAX_PATH, full, &file_part);
  // When the buffer is too small, the return value is the size needed, hence the upper test.
  if (length == 0 || length >= MAX_PATH) return false;
  // file_part is null when the path ends in a separator; all of it is then folder and the mask is
  // empty. From C:\w, "todb\*.xml" splits into "C:\w\todb\" and "*.xml".
  size_t folder_length = file_part ? static_cast<size_t>(file_part - full) : std::strlen(full);
  std::memcpy(folder, full, folder_length);
  folder[folder_length] = '\0';
  std::snprintf(mask, MAX_PATH, "%s", file_part ? file_part : "");
  return true;
}

bool Join(char out[MAX_PATH], const char* a, const char* b, const char* c = "", const char* d = "") {
  int n = std::snprintf(out, MAX_PATH, "%s%s%s%s", a, b, c, d);
  return n >= 0 && n < MAX_PATH;
}

bool IsBreakSet(const char* breakFlag) { return breakFlag && breakFlag[0] != '\0'; }

}  // namespace

int WalkDirectory(const char* pattern, WalkCallback callback, int recurse, void* context, int value,
                  char* breakFlag) {
  if (!pattern) return 0;
  char folder[MAX_PATH], mask[MAX_PATH], path[MAX_PATH];
  if (!SplitPattern(pattern, folder, mask)) return 0;

  WIN32_FIND_DATAA entry;
  if (recurse) {
    // Subfolders are searched with "*.*" because a mask such as "*.xml" would not match their
    // names.
    if (!Join(path, folder, "*.*")) return 0;
    HANDLE find = FindFirstFileA(path, &entry);
    if (find != INVALID_HANDLE_VALUE) {
      do {
        if (IsBreakSet(breakFlag)) break;
        // The leading dot test also drops "." and "..", which would otherwise lead back into this
        // folder or its parent. In a do-while, continue still runs FindNextFileA.
        if (entry.cFileName[0] == '.' || !(entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) continue;
        // A subfolder too deep to name is left out, not the whole walk: that
        // is also where a loop of folder links ends.
        if (Join(path, folder, entry.cFileName, "\\", mask)) {
          WalkDirectory(path, callback, 1, context, value, breakFlag);
        }
      } while (FindNextFileA(find, &entry));
      FindClose(find);
    }
  }

  HANDLE find = FindFirstFileA(pattern, &entry);
  // No match counts as success, since an empty folder is no error.
  if (find == INVALID_HANDLE_VALUE) return 1;
  int result = 1;
  do {
    if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
    if (!Join(path, folder, entry.cFileName)) {
      // Leaves by break, not return, so that the find handle is still closed.
      result = 0;
      break;
    }
    if (callback) callback(path, context, value, breakFlag);
  } while (FindNextFileA(find, &entry));
  FindClose(find);
  return result;
}
