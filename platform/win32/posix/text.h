// Character tables shared by the areas (code pages, INI names, masks).
#pragma once

#include <string>

namespace korda::win32 {

// windows-1251: the wide character of a byte (every byte has one; 0x98,
// unassigned, maps to U+0098 as on Windows), and the byte of a wide
// character or -1 when the code page lacks it.
wchar_t WideFromCp1251(unsigned char byte);
int Cp1251FromWide(wchar_t wide);

// Upper case for comparisons without regard to case: ASCII, Latin-1 and
// Cyrillic letters.
wchar_t FoldWide(wchar_t c);

// Compares two texts in windows-1251 (the ANSI code page) without regard to
// case: <0, 0 or >0.
int CompareAnsiNoCase(const char* a, const char* b);
bool EqualAnsiNoCase(const std::string& a, const std::string& b);

}  // namespace korda::win32
