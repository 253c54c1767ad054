// Readers of the school server's two replies: the stations list, which
// rebuilds gschools, and one school's who-is-inside list. A reply is read
// as UTF-8 (its character references too); each text taken from it is
// converted to windows-1251 ("?" for what the code page lacks).
#pragma once

#include <cstdint>
#include <string>

#include "services/PelmarkService/school_data.h"

// The text in upper case, byte by byte under the process locale.
std::string UpperCase(const std::string& text);

// Parses the stations reply. A text that is no stations list (not XML, or
// without "response" and its "stations") leaves gschools as it is ("Parse -
// FALSE" at debug level 2 and above); a list clears it first, even one that
// names no station, and then adds one school per station text
// "name:id[:...]" (the first station of an id wins), with the LOADFILE
// record of the id. Flag 0 stamps the stations reply time of a list.
// True when the text was a stations list.
bool ParseStations(const char* text, int flag);

// Parses one school's who-is-inside reply into gschools[id]: 0 after a
// parse (also without "response" and when gschools is empty), -1 for a null
// text, -2 for id 0, -3 for an id gschools lacks or a text that is not XML,
// -5 after an exception. *filled (when given) tells whether the reply had
// a "response" for a school of the map, i.e. whether the school now holds
// this reply's count (0 when it gives none) and people. With snapshot, a filled school's count and
// people are handed to it under the same lock (the people move out of the
// map, which keeps the count).
int ParseWhoIsIn(const char* text, int id, bool* filled = nullptr, SCHOOLSNAPSHOT* snapshot = nullptr);
// The same over a reply buffer that the parse may overwrite (it parses in
// place, without a copy of the text). *listed (when given) tells whether
// gschools held the id, i.e. whether the reply was looked at at all: a
// stations pass may have dropped the school while its request was out.
int ParseWhoIsInPlace(std::string* reply, int id, bool* filled, SCHOOLSNAPSHOT* snapshot,
                      bool* listed = nullptr);

// "yy-mm-dd hh:mm:ss" (year 2000 + yy) read as local standard time, in
// epoch seconds; -1 when it cannot be converted, 0 for a null text.
int64_t ParseShortDateTime(const char* text);
