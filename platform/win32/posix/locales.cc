// Windows locale names for setlocale and std::locale.
#include "platform/win32/posix/locales.h"

#include <strings.h>

#include <locale>

#include "platform/win32/portable.h"

namespace {

struct LocaleName {
  const char* windows;
  const char* posix;
};

// The Windows names the programs use, compared without regard to case.
constexpr LocaleName kLocaleNames[] = {
    {"Russian", "ru_RU.CP1251"},
    {"Russian_Russia", "ru_RU.CP1251"},
    {"Russian_Russia.1251", "ru_RU.CP1251"},
    {"Russian_Russia.ACP", "ru_RU.CP1251"},
    {"rus", "ru_RU.CP1251"},
    {"ru-RU", "ru_RU.CP1251"},
    {"English", "C"},
    {"English_United States.1252", "C"},
};

}  // namespace

const char* korda_PosixLocaleName(const char* windows_name) {
  if (windows_name == nullptr) return nullptr;
  for (const LocaleName& name : kLocaleNames) {
    if (strcasecmp(name.windows, windows_name) == 0) return name.posix;
  }
  return windows_name;
}

char* korda_setlocale(int category, const char* name) {
  // The parentheses keep the macro of locales.h from expanding here.
  return (::setlocale)(category, korda_PosixLocaleName(name));
}

std::locale korda::MakeLocale(const char* windows_name) {
  try {
    return std::locale(korda_PosixLocaleName(windows_name));
  } catch (const std::exception&) {
    return std::locale::classic();
  }
}
