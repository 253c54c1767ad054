// Error injection for tests of the layer's service manager, registry and
// event log. Rules come from the environment variable KORDA_WINPORT_FAULTS
// and from the file <state folder>/faults, one rule per line or separated
// by ';':
//
//   Function[@subject]=error[,delay=ms]
//
// A call of Function whose subject (the key path, value name, service or
// source name, string id) contains `subject` (ASCII case ignored) fails with
// the Windows error code `error`; with error 0 it only waits `delay` ms and
// goes on. Internal to the layer.
#pragma once

#include <cstdint>

namespace korda::win32::faults {

// True when a rule matches; *error then holds the code to fail with. Any
// delay of the matching rule has already been waited.
bool Injected(const char* function, const char* subject, uint32_t* error);

}  // namespace korda::win32::faults
