// Small helpers of the radiation service that other programs link too
// (KD112, Telvar). None of them reaches a program hook, so a program may
// link them alone.
#pragma once

#include <cstdint>
#include <string>

#include "platform/win32/win32.h"

// True when the path's attributes can be read (file or folder).
bool FileExists(const char* path);

// "Response [code]" in a new zero-filled buffer of 512 bytes that the caller
// releases with delete[]; null when memory runs out.
char* ResponseText(int code);

// The path cut at its second backslash from the end: the folder above the
// file's folder ("C:\a\b\f.txt" gives "C:\a"). Empty for a null path or one
// with fewer than two backslashes after its first character. Only the first
// 1023 characters of the path are looked at.
std::string GetUpperDirectory(const char* path);

// The record (year, month, day, hours, minutes, seconds; the day of the week
// and milliseconds are not read) taken as local time with daylight saving
// off, as seconds since 1970-01-01 00:00:00 UTC; -1 when the runtime cannot
// convert it.
int64_t SystemTimeToTime(const SYSTEMTIME& time);

// The wide text in windows-1251 in a new zero-filled buffer of its length
// plus one bytes that the caller releases with delete[]. Null for a null
// text, a character windows-1251 lacks or when memory runs out: never a
// partial text.
char* WideToMbcs(const wchar_t* text);
