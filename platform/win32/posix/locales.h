// Windows locale names ("Russian", "Russian_Russia.1251", "C") for
// setlocale. A Windows name maps to the POSIX locale that set-up generates
// (ru_RU.CP1251); a locale that is missing gives NULL, as an unknown name
// does on Windows, and never ends the program.
#pragma once

#include <clocale>
#include <locale.h>

// The POSIX name for a Windows locale name ("" and POSIX names unchanged).
const char* korda_PosixLocaleName(const char* windows_name);
char* korda_setlocale(int category, const char* name);
#define setlocale(category, name) korda_setlocale(category, name)
// So that std::setlocale, which the macro turns into this, still names it.
namespace std {
using ::korda_setlocale;
}
