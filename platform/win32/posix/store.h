// The layer's persistent state folder (service database, registry, event
// log) shared by every process of one installation. Internal to the layer:
// program code never includes this header.
#pragma once

#include <string>
#include <vector>

namespace korda::win32::store {

// The state folder: $KORDA_WINPORT_ROOT, else $XDG_STATE_HOME/korda-winport,
// else $HOME/.local/state/korda-winport. Created (mode 0700) on first use.
// Read again on every call, so a test can point a process at a fresh store.
std::string Root();

// Holds the store's one exclusive lock (flock on <root>/.lock) for its
// lifetime. Excludes other processes and other threads of this process
// (each Lock opens its own file description). Not recursive: code that
// holds a Lock must not take another one.
class Lock {
 public:
  Lock();
  ~Lock();
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;

 private:
  int fd_ = -1;
};

// Whole-file helpers. WriteAtomic writes a temporary file and renames it
// into place, so a reader never sees half a record.
bool ReadAll(const std::string& path, std::string* out);
bool WriteAtomic(const std::string& path, const std::string& data);
// Appends one line (the '\n' is added) with a single write on an O_APPEND
// descriptor, so lines from several processes never interleave.
bool AppendLine(const std::string& path, const std::string& line);
bool MakeDirs(const std::string& path);
bool RemoveTree(const std::string& path);
bool IsDirectory(const std::string& path);
std::vector<std::string> ListDirectory(const std::string& path);

// Windows names compare without regard to ASCII case; the store keeps them
// folded and escaped so that each name is one safe file name.
std::string Fold(const std::string& name);
std::string FileNameFor(const std::string& name);  // Fold + escape of '/', '%', leading '.'
// The name back from its file name; empty (after one line on the error
// stream) for a file name with a '%' that is not two hex digits of a byte
// other than 0: nothing the store made, so callers skip it.
std::string NameFromFileName(const std::string& file);

// Milliseconds of CLOCK_MONOTONIC: comparable between processes of one boot.
long long MonotonicMs();

}  // namespace korda::win32::store
