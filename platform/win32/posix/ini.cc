// Settings files with the Windows rules (ini.h). The file is read whole on
// every call, as the programs read their settings once or rarely.
#include "platform/win32/posix/ini.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/win32/posix/error_map.h"
#include "platform/win32/posix/errors.h"
#include "platform/win32/posix/paths.h"
#include "platform/win32/posix/text.h"

namespace korda::win32 {
namespace {

std::string Trim(const std::string& text) {
  size_t begin = text.find_first_not_of(" \t\r");
  if (begin == std::string::npos) return std::string();
  size_t end = text.find_last_not_of(" \t\r");
  return text.substr(begin, end - begin + 1);
}

// One line of the file as the reader sees it.
struct Line {
  enum Kind { kOther, kSection, kPair } kind = kOther;
  std::string name;   // section or key name, trimmed
  std::string value;  // the pair's value, trimmed and unquoted
  std::string raw;    // the line as it stands in the file (for rewriting)
};

Line ParseLine(const std::string& raw) {
  Line line;
  line.raw = raw;
  std::string text = raw;
  if (!text.empty() && text.back() == '\r') text.pop_back();
  std::string trimmed = Trim(text);
  if (trimmed.empty() || trimmed[0] == ';') return line;
  if (trimmed[0] == '[') {
    size_t close = trimmed.find(']');
    line.kind = Line::kSection;
    line.name = Trim(trimmed.substr(1, close == std::string::npos ? std::string::npos : close - 1));
    return line;
  }
  size_t equals = trimmed.find('=');
  if (equals == std::string::npos) return line;
  line.kind = Line::kPair;
  line.name = Trim(trimmed.substr(0, equals));
  line.value = Trim(trimmed.substr(equals + 1));
  if (line.value.size() >= 2 && (line.value[0] == '"' || line.value[0] == '\'') &&
      line.value.back() == line.value[0]) {
    line.value = line.value.substr(1, line.value.size() - 2);
  }
  return line;
}

// Only a regular file is a settings file: a pipe is opened without waiting
// for a writer and a device is not read (a link to /dev/zero never ends),
// both read as no file at all.
bool ReadLines(const char* file_name, std::vector<Line>* lines) {
  if (file_name == nullptr) return false;
  int fd = open(ToNativePath(file_name).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return false;
  }
  std::string content;
  char buffer[8192];
  ssize_t got;
  while ((got = read(fd, buffer, sizeof(buffer))) > 0 || (got < 0 && errno == EINTR)) {
    if (got > 0) content.append(buffer, static_cast<size_t>(got));
  }
  close(fd);
  if (content.compare(0, 3, "\xEF\xBB\xBF") == 0) content.erase(0, 3);  // a UTF-8 mark
  size_t start = 0;
  while (start < content.size()) {
    size_t end = content.find('\n', start);
    if (end == std::string::npos) end = content.size();
    lines->push_back(ParseLine(content.substr(start, end - start)));
    start = end + 1;
  }
  return true;
}

// Copies `text` cut to the buffer (size - 1 characters and the zero);
// returns the number of characters copied.
DWORD CopyCut(const std::string& text, LPSTR buffer, DWORD size) {
  if (buffer == nullptr || size == 0) return 0;
  size_t length = text.size() < size - 1 ? text.size() : size - 1;
  memcpy(buffer, text.data(), length);
  buffer[length] = '\0';
  return (DWORD)length;
}

// A list of names, each zero-terminated, with a second zero at the end. When
// it does not fit, Windows keeps what fits, ends it with two zeros and
// returns size - 2.
DWORD CopyList(const std::vector<std::string>& names, LPSTR buffer, DWORD size) {
  if (buffer == nullptr || size == 0) return 0;
  if (size == 1) {
    buffer[0] = '\0';
    return 0;
  }
  std::string all;
  for (const std::string& name : names) all.append(name).push_back('\0');
  if (all.size() + 1 <= size) {
    memcpy(buffer, all.data(), all.size());
    buffer[all.size()] = '\0';
    return (DWORD)all.size();
  }
  memcpy(buffer, all.data(), size - 2);
  buffer[size - 2] = '\0';
  buffer[size - 1] = '\0';
  return size - 2;
}

}  // namespace
}  // namespace korda::win32

using korda::win32::EqualAnsiNoCase;
using korda::win32::Line;

DWORD GetPrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR default_value, LPSTR buffer, DWORD size,
                               LPCSTR file_name) {
  std::vector<Line> lines;
  bool have_file = korda::win32::ReadLines(file_name, &lines);
  if (section == nullptr || key == nullptr) {
    // The names of every section, or of every key of one section.
    std::vector<std::string> names;
    bool inside = false;
    for (const Line& line : lines) {
      if (line.kind == Line::kSection) {
        inside = section != nullptr && EqualAnsiNoCase(line.name, section);
        if (section == nullptr) names.push_back(line.name);
      } else if (line.kind == Line::kPair && inside) {
        names.push_back(line.name);
      }
    }
    SetLastError(have_file ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND);
    return korda::win32::CopyList(names, buffer, size);
  }
  bool inside = false;
  for (const Line& line : lines) {
    if (line.kind == Line::kSection) {
      inside = EqualAnsiNoCase(line.name, section);
    } else if (line.kind == Line::kPair && inside && EqualAnsiNoCase(line.name, key)) {
      SetLastError(ERROR_SUCCESS);
      return korda::win32::CopyCut(line.value, buffer, size);
    }
  }
  // Windows drops trailing blanks of the default.
  std::string fallback = default_value != nullptr ? default_value : "";
  size_t end = fallback.find_last_not_of(" \t");
  fallback.resize(end == std::string::npos ? 0 : end + 1);
  SetLastError(have_file ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND);
  return korda::win32::CopyCut(fallback, buffer, size);
}

UINT GetPrivateProfileIntA(LPCSTR section, LPCSTR key, INT default_value, LPCSTR file_name) {
  char text[64];
  DWORD length = GetPrivateProfileStringA(section, key, "", text, sizeof(text), file_name);
  if (length == 0) return (UINT)default_value;
  // Decimal digits up to the first other character, with an optional sign.
  const char* p = text;
  bool negative = false;
  if (*p == '-' || *p == '+') negative = *p++ == '-';
  int64_t value = 0;
  while (*p >= '0' && *p <= '9') {
    value = value * 10 + (*p++ - '0');
    if (value > 0xFFFFFFFFll) value = 0xFFFFFFFFll;
  }
  return (UINT)(negative ? -value : value);
}

BOOL WritePrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR value, LPCSTR file_name) {
  if (section == nullptr || file_name == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::vector<Line> lines;
  korda::win32::ReadLines(file_name, &lines);
  std::vector<std::string> out;
  bool inside = false, section_seen = false, written = false;
  size_t section_end = std::string::npos;  // where to add the key to the first matching section
  for (const Line& line : lines) {
    if (line.kind == Line::kSection) {
      if (inside && section_end == std::string::npos) section_end = out.size();
      inside = EqualAnsiNoCase(line.name, section);
      if (inside) section_seen = true;
      if (inside && key == nullptr) continue;  // the whole section goes
    } else if (inside && key == nullptr) {
      continue;
    } else if (inside && line.kind == Line::kPair && EqualAnsiNoCase(line.name, key)) {
      if (value != nullptr && !written) out.push_back(line.name + "=" + value);  // the file's spelling stays
      written = true;
      continue;
    }
    out.push_back(line.raw);
  }
  if (inside && section_end == std::string::npos) section_end = out.size();
  if (key != nullptr && value != nullptr && !written) {
    std::string pair = std::string(key) + "=" + value;
    if (section_seen) {
      // After the section's last non-blank line.
      size_t at = section_end;
      while (at > 0 && korda::win32::Trim(out[at - 1]).empty()) --at;
      out.insert(out.begin() + (long)at, pair);
    } else {
      out.push_back(std::string("[") + section + "]");
      out.push_back(pair);
    }
  }
  // Write beside the file and rename over it, so a reader never sees half.
  std::string native = korda::win32::ToNativePath(file_name);
  std::string temporary = native + ".tmp" + std::to_string(getpid());
  FILE* file = fopen(temporary.c_str(), "wb");
  if (file == nullptr) {
    korda::win32::SetLastErrorFromErrno(errno);
    return FALSE;
  }
  bool ok = true;
  for (const std::string& line : out) {
    std::string text = line;
    if (text.empty() || text.back() != '\r') text += "\r";
    text += "\n";
    ok = ok && fwrite(text.data(), 1, text.size(), file) == text.size();
  }
  ok = (fflush(file) == 0) && ok;
  ok = (fsync(fileno(file)) == 0) && ok;
  int error = errno;
  ok = (fclose(file) == 0) && ok;
  if (!ok || rename(temporary.c_str(), native.c_str()) != 0) {
    if (ok) error = errno;
    unlink(temporary.c_str());
    korda::win32::SetLastErrorFromErrno(error);
    return FALSE;
  }
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}
