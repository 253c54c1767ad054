// The comparer map: which EGTS ids are forwarded, and under which id. Filled
// by LoadComparerFile before the workers of a run start, only read while
// they run.
#pragma once

#include <map>
#include <string>

// EGTS id as the sender forms it -> the EGTS id sent instead (may be empty).
extern std::map<std::string, std::string> ComparerMap;

// Empties the comparer map, then reads the file: one "key<=>value" per line
// (lines read 1023 characters at a time, key and value taken as written,
// each cut at its first CR or LF, text after a second "<=>" ignored, lines
// without "<=>" skipped, the first line of a key counts). 0 when the file
// was read or does not open (the map then stays empty), -1 for a null name,
// -10 when StopFlag is already set.
int LoadComparerFile(const char* name);
void ClearStringMap();
