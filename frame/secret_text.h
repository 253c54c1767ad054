// Whether a text holds a secret (a password) in any case of its letters,
// whatever the locale the process runs in: the C library's tolower folds
// only A-Z in the "C" locale most of the programs keep.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

// A windows-1251 byte folded to lower case: A-Z, the Cyrillic letters
// (Ё/ё and the other letters of the code page's upper half too); any other
// byte as it is.
unsigned char FoldedCp1251(unsigned char c);

// Text folded byte by byte with FoldedCp1251.
std::string FoldedCp1251Text(const std::string& text);

// UTF-8 text with the letters windows-1251 has folded to lower case, and
// U+0080-U+00FF folded as the windows-1251 bytes of the same value (the
// form windows-1251 bytes take when something reads them as Latin-1 and
// writes them in UTF-8); each keeps its length in bytes. Any other byte,
// or a malformed sequence, as it is. Each byte keeps its place, so a place
// found in the folded text is the same place in the text.
std::string FoldedUtf8Text(const std::string& text);

// Where text holds secret, in any case: written in windows-1251 as the
// settings give it; in UTF-8 (a driver or server that talks UTF-8 gives a
// windows-1251 secret converted); or its bytes read as Latin-1 and written
// in UTF-8 (the "PostgreSQL ANSI" driver gives a refused user name so once
// a connect of the process has worked, when no client encoding is set).
// Each place is [first, second), byte offsets into text, in order; an
// empty secret is found nowhere.
std::vector<std::pair<size_t, size_t>> SecretPlaces(const std::string& text, const std::string& secret);

bool HoldsSecret(const std::string& text, const std::string& secret);
