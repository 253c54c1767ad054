// Path forms.
#include "platform/win32/posix/paths.h"

#include <limits.h>
#include <unistd.h>

#include <vector>

#include "platform/win32/portable.h"

namespace korda::win32 {

// Converts path text between the two separator forms and builds absolute paths. The conversions
// swap single characters and never touch the disk; the absolute form converts first, so its
// splitting only has to look for '/'.
std::string ToNativePath(const std::string& path) {
  std::string native = path;
  for (char& c : native) {
    if (c == '\\') c = '/';
  }
  return native;
}

std::string ToWindowsPath(const std::string& path) {
  std::string windows = path;
  for (char& c : windows) {
    if (c == '/') c = '\\';
  }
  return windows;
}

std::string AbsoluteNativePath(const std::string& path) {
  std::string native = ToNativePath(path);
  // A relative path is joined to the working directory; an empty one becomes that directory with a
  // trailing slash.
  if (native.empty() || native[0] != '/') {
    char cwd[PATH_MAX];
    if (getcwd(cwd, sizeof(cwd)) == nullptr) return std::string();
    native = std::string(cwd) + "/" + native;
  }
  const bool trailing = native.size() > 1 && native.back() == '/';
  std::vector<std::string> parts;
  size_t start = 0;
  // With working directory /srv, "logs\..\a//b\" gives parts srv, a, b and returns "/srv/a/b/".
  while (start <= native.size()) {
    size_t end = native.find('/', start);
    if (end == std::string::npos) end = native.size();
    std::string part = native.substr(start, end - start);
    if (part == "..") {
      // At the root ".." has nothing to drop and is ignored.
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = end + 1;
  }
  std::string result;
  for (const std::string& part : parts) result += "/" + part;
  if (result.empty()) return "/";
  if (trailing) result += "/";
  return result;
}

}  // namespace korda::win32

std::string korda::NativePath(const std::string& path) { return korda::win32::ToNativePath(path); }
