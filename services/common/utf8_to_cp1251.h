// UTF-8 to windows-1251, the one conversion of this kind in the project
// (the radiation service, the radiation import's HTTP client and the
// geo-layer service link it).
#pragma once

#include <string>

// The zero-terminated UTF-8 text in windows-1251, converted the way Windows
// does: an invalid UTF-8 sequence becomes U+FFFD and then "?", a character
// windows-1251 lacks becomes "?". Empty for an empty or null text, or when a
// conversion step fails.
std::string Utf8ToCp1251(const char* text);
