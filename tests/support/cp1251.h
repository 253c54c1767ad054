// UTF-8 to windows-1251 and back for the tests' expected texts (through
// iconv, not through the program's code).
#pragma once

#include <iconv.h>

#include <stdexcept>
#include <string>

namespace korda::test {

inline std::string Iconv(const char* to, const char* from, const std::string& text) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) throw std::runtime_error(std::string("iconv_open ") + to);
  std::string in = text, out(text.size() * 3 + 1, '\0');
  char* src = &in[0];
  char* dst = &out[0];
  size_t src_left = in.size(), dst_left = out.size();
  size_t rc = iconv(cd, &src, &src_left, &dst, &dst_left);
  iconv_close(cd);
  if (rc == static_cast<size_t>(-1)) throw std::runtime_error(std::string("not convertible to ") + to + ": " + text);
  out.resize(out.size() - dst_left);
  return out;
}

inline std::string ToCp1251(const std::string& utf8) { return Iconv("CP1251", "UTF-8", utf8); }

// windows-1251 to UTF-8; throws for the one byte the code page leaves out (0x98).
inline std::string FromCp1251(const std::string& cp1251) { return Iconv("UTF-8", "CP1251", cp1251); }

}  // namespace korda::test
