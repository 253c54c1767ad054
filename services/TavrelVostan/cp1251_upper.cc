#include "services/TavrelVostan/cp1251_upper.h"

#include <locale>

#include "platform/win32/win32.h"
#include "platform/win32/portable.h"

namespace {

// Made on first use and never destroyed: request threads may still upper-case
// while the process ends.
const std::ctype<char>& Facet() {
  static const std::locale* locale = new std::locale(korda::MakeLocale("Russian_Russia.1251"));
  static const std::ctype<char>& facet = std::use_facet<std::ctype<char>>(*locale);
  return facet;
}

}  // namespace

char UpperCp1251(char c) { return Facet().toupper(c); }

std::string UpperCp1251(const std::string& text) {
  std::string upper = text;
  const std::ctype<char>& facet = Facet();
  facet.toupper(&upper[0], &upper[0] + upper.size());
  return upper;
}
