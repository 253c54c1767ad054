// The two answers of the test event server.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

// Raised once per GetEvents answer; simultaneous requests get different values.
extern std::atomic<int64_t> position;

// One event of object 1 with the next counter and the current time.
std::string GetEvents();
// The fixed list of one passport (persons named with "fullname").
std::string GetObjects();
// The answer head and body, ready for one send.
std::string BuildAnswer(const std::string& body);
