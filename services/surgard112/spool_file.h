// The spool folder data/: one file per accepted frame, named
// data/<seconds><milliseconds>.dat (a name taken already gets a suffix of
// this process's own: data/<seconds><milliseconds>_<n>.dat).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

constexpr const char kSpoolDir[] = "data";

// Writes one frame as a new spool file: 0, -1 when no file can be created,
// -2 when the bytes cannot be written or made durable. The file appears under
// its .dat name only once it is complete, never replaces another file, and
// 0 comes only once its content and its name are on disk. After a failed
// sync the file is removed again unless a reader has taken it already.
int SaveSpoolFile(const char* buf, size_t len);

// The second a spool file's name says its frame was received: the first ten
// digits of its stem (seconds, then one to three digits of milliseconds);
// 0 for a name of another form.
int64_t SpoolFileTime(const char* name);

// Removes the temporary files of frames whose writing a crash cut short.
// None of them was acknowledged; run before the receiver starts.
void RemoveIncompleteSpoolFiles();

// Tests: replaces what makes the spool folder's names durable (given the
// folder's descriptor: 0 or an errno); an empty function restores the real one.
void SetSpoolSyncForTests(std::function<int(int folder)> sync);
