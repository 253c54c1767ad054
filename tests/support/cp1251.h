// UTF-8 to windows-1251 for the tests' expected texts (through iconv, not
// through the program's code).
#pragma once

#include <iconv.h>

#include <stdexcept>
#include <string>

namespace korda::test {

inline std::string ToCp1251(const std::string& utf8) {
  iconv_t cd = iconv_open("CP1251", "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1)) throw std::runtime_error("iconv_open CP1251");
  std::string in = utf8, out(utf8.size() + 1, '\0');
  char* src = &in[0];
  char* dst = &out[0];
  size_t src_left = in.size(), dst_left = out.size();
  size_t rc = iconv(cd, &src, &src_left, &dst, &dst_left);
  iconv_close(cd);
  if (rc == static_cast<size_t>(-1)) throw std::runtime_error("not convertible to CP1251: " + utf8);
  out.resize(out.size() - dst_left);
  return out;
}

}  // namespace korda::test
