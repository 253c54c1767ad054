// Telvar's console output: plain lines without time stamp, flushed at once
// so that a log captured through a pipe shows them in order.
#pragma once

#include <cstddef>
#include <cstdint>

void ConsolePrint(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

// The bytes as "%.2X" each, without separator or line end.
void ConsoleHex(const uint8_t* bytes, std::size_t count);
