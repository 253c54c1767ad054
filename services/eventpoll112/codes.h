// The event code tables: alarms.txc, events.txc (with the 112 vocabulary)
// and errors.txc. Filled once at start-up, only read afterwards (no lock).
#pragma once

#include <cstdint>
#include <map>
#include <string>

using CodeMap = std::map<std::string, std::string>;

extern CodeMap alarm_codes;
extern CodeMap event_codes;
extern std::map<std::string, int32_t> event_codes_112;
extern CodeMap error_codes;

// Fills map from the "code@@text[@@number]" lines of path. With flag112 the
// codes whose third part is above 0 also enter event_codes_112 (which is not
// emptied first). 1 when done, also for a file that cannot be opened; -1
// without a path; 0 when an exception ended the load.
int LoadCodes(const char* path, CodeMap& map, bool flag112);

// The code's text, or "unknown: " followed by the code.
std::string GetTextCode(const CodeMap& map, const std::string& code);
