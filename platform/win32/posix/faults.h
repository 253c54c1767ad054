// Error injection for tests of the layer. Rules come from the environment
// variable KORDA_WINPORT_FAULTS and from the file <state folder>/faults, one
// rule per line or separated by ';':
//
//   Function[@subject]=error[,delay=ms][,count=N]
//
// A call of Function whose subject (a key path, value name, service or
// source name, queue path name, file path ...) contains `subject` (ASCII
// case ignored) fails with the Windows error code `error` (decimal, or
// hexadecimal with 0x, as HRESULTs are written); with error 0 it only waits
// `delay` ms and goes on; with error `kill` the process is killed with
// SIGKILL there (a crash at that point; the queue journal asks
// "korda_NewJournalSegment" with the segment's path right after a new
// segment is renamed into place, before it is announced). With count=N only the first N matching calls of
// the process fail, later ones go through (the count starts again whenever
// the rules change); without it the rule holds for every call. Internal to
// the layer.
#pragma once

#include <cstdint>

namespace korda::win32::faults {

// True when a rule matches; *error then holds the code to fail with. Any
// delay of the matching rule has already been waited.
bool Injected(const char* function, const char* subject, uint32_t* error);

}  // namespace korda::win32::faults
