// The small files between the pollers and the spool readers: spool files
// (one event block each, data/<sender>_s<sequence>_<time>_<16 letters>.json,
// the sequence 20 digits; blocks spooled before the sequence are named
// data/<sender>_<time>_<16 letters>.json), their position files (<spool>.pos:
// events already handled), the per-sender counter files (<sender>_saveinc.dat:
// the last counter spooled) and sequence files (<sender>_saveseq.dat: the
// sequence number of the sender's last block, decimal).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

extern const char* const kDataDir;  // "data"

// Spools one poll answer. 1 when written or when there is nothing to write
// (fewer than 10 bytes, or the same block as the one spooled last); -1 for a
// missing argument, -2 when the file cannot be created, -10/-20 on
// exceptions. The file appears under its .json name only when complete, and
// the names of one sender's blocks sort in the order they were written, also
// across processes that share the folder (see spool_files.cc).
int SaveJSON(const char* text, const char* lastCounter, int64_t sender);

// Stores the counter in the sender's counter file (128 bytes, NUL padded).
// 0, or -1 for a missing text, -2 for an empty one, -3 when the file cannot
// be created, -4 on an exception.
int SaveCounterToFile(const char* counter, int64_t sender);

std::string GetClientFileName(int64_t sender);
// The sender's sequence file, beside its counter file.
std::string GetSequenceFileName(int64_t sender);

// The last line of a text file up to its first NUL byte (with its line end,
// if any); empty when the file cannot be opened.
std::string GetID(const std::string& path);

// The decimal number on the last line of the file; 0 without one.
int ReadPosition(const char* path);

// Writes position as "%d" in place of the file's content: 1, -1 for a
// missing path, -2 when the file cannot be written. count is not written.
int SavePosition(int position, int count, const char* path);

// Puts bytes into the file being written; false when they cannot be written.
using SpoolPut = std::function<bool(const char* data, size_t size)>;

// Replaces the spool file path as a whole with what write puts: written and
// synced under path + ".new", given the old file's times (its age still
// counts from the block's arrival), then moved over it, so that a kill at
// any moment leaves the old text or the new one. 1, or -1 (logged; the file
// is left as it was) when path is gone or the new text cannot be written.
int ReplaceSpoolFile(const std::string& path, const std::function<bool(const SpoolPut& put)>& write);
