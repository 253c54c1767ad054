// The spool folder data/: one file per accepted frame, named
// data/<seconds><milliseconds>.dat.
#pragma once

#include <cstddef>
#include <string>

constexpr const char kSpoolDir[] = "data";

// Writes one frame as a new spool file: 0, -1 when no file can be created,
// -2 when the bytes cannot be written. The file appears under its .dat name
// only once it is complete and on disk, and never replaces another file.
int SaveSpoolFile(const char* buf, size_t len);

// Removes the temporary files of frames whose writing a crash cut short.
// None of them was acknowledged; run before the receiver starts.
void RemoveIncompleteSpoolFiles();

// The stem after stem in numeric order ("17000000009" -> "17000000010").
std::string NextStem(const std::string& stem);
