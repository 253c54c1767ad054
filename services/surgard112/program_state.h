// Process-wide state of surgard112 that every thread loop reads.
#pragma once

#include <atomic>

// The stop flag: set once by Stop.
extern std::atomic<bool> terminated;
