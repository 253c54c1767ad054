// Text helpers of the geo-layer service that KDRadiation, Telvar and KD112
// link as well.
#pragma once

#include <string>
#include <vector>

// The pieces of text between occurrences of delimiter, in order: an empty
// piece where two delimiters meet or where text starts with one; the piece
// after the last delimiter only when it is not empty. An empty text gives
// no piece, an empty delimiter the whole text as one piece.
std::vector<std::string> SplitString(const std::string& text, const std::string& delimiter);

// Removes blanks (character 32 only; tabs and line ends stay) at both ends
// of text, in place, and returns a copy of the result.
std::string Trim(std::string& text);

// The text (windows-1251, the ANSI code page) as a new zero-filled wide
// buffer of strlen(text) + 1 characters, which the caller releases with
// delete[]. Null for a null text, a byte the code page does not define, or
// when memory runs out: never a partial text.
wchar_t* AnsiToWide(const char* text);
