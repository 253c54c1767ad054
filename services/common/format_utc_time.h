// A UTC time as the geo-layer texts show it.
#pragma once

#include <cstdint>
#include <string>

// "YYYY-MM-DD hh:mm:ss" of the UTC time t; empty when t cannot be broken
// down (a negative time).
std::string FormatUtcTime(int64_t t);
