// windows-1251 text to UTF-8, for the SOAP texts of the services that keep
// their data in windows-1251.
#pragma once

#include <string>

// text (windows-1251) in UTF-8, through UTF-16. Empty for a null text and
// when either conversion fails.
std::string Cp1251ToUtf8(const char* text);
