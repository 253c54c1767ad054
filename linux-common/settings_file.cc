#include "linux-common/settings_file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <vector>

namespace {

std::string WorkingFolder() {
  std::vector<char> buffer(4096);
  while (getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE || buffer.size() > (1u << 20)) return ".";
    buffer.resize(buffer.size() * 2);
  }
  return buffer.data();
}

std::string FolderOf(const std::string& path) {
  size_t cut = path.find_last_of('/');
  if (cut == std::string::npos) return ".";
  return path.substr(0, cut == 0 ? 1 : cut);
}

int CollectSection(void* user, const char* section, const char*, const char*) {
  static_cast<std::set<std::string>*>(user)->insert(section);
  return 1;
}

enum class ReadOutcome { kRead, kNotRead, kTooLarge };

// The whole file, at most kSettingsFileMaxBytes of it: kNotRead when it
// cannot be opened or read (a folder opens and then fails to read), and for
// a named pipe, whose open would wait for a writer and whose reads give
// what a writer sends, if any. A file whose size is above the bound is not
// read at all; one with no size of its own (a device) is read up to one
// byte past the bound.
ReadOutcome ReadWhole(const char* file_name, std::string* data) {
  // Non-blocking for the open only.
  int fd = open(file_name, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return ReadOutcome::kNotRead;
  std::unique_ptr<FILE, int (*)(FILE*)> file(fdopen(fd, "rb"), std::fclose);
  if (!file) {
    close(fd);
    return ReadOutcome::kNotRead;
  }
  struct stat st;
  int status = fcntl(fd, F_GETFL);
  if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode) || S_ISFIFO(st.st_mode) || status == -1 ||
      fcntl(fd, F_SETFL, status & ~O_NONBLOCK) == -1)
    return ReadOutcome::kNotRead;
  if (S_ISREG(st.st_mode)) {
    if (static_cast<uintmax_t>(st.st_size) > kSettingsFileMaxBytes) return ReadOutcome::kTooLarge;
    data->reserve(static_cast<size_t>(st.st_size));
  }
  char buffer[8192];
  size_t got;
  while (data->size() <= kSettingsFileMaxBytes &&
         (got = std::fread(buffer, 1, std::min(sizeof buffer, kSettingsFileMaxBytes + 1 - data->size()),
                           file.get())) > 0)
    data->append(buffer, got);
  if (std::ferror(file.get())) return ReadOutcome::kNotRead;
  return data->size() > kSettingsFileMaxBytes ? ReadOutcome::kTooLarge : ReadOutcome::kRead;
}

bool IsBlank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

bool OneOf(const char* set, char c) { return c != '\0' && set != nullptr && std::strchr(set, c) != nullptr; }

// inih's search from `from` for one of `chars` (none: only a comment) or an
// inline comment, a comment prefix after a blank; `end` when neither comes.
size_t FindCharOrComment(const std::string& line, size_t from, size_t end, const char* chars) {
  bool was_blank = false;
  for (size_t i = from; i < end; ++i) {
    if (OneOf(chars, line[i])) return i;
    if (ini_allow_inline_comments && was_blank && OneOf(ini_inline_comment_prefixes, line[i])) return i;
    was_blank = IsBlank(line[i]);
  }
  return end;
}

// "12-14, 16" for lines 12, 13, 14 and 16.
std::string LineList(const std::vector<int>& lines) {
  std::string list;
  for (size_t i = 0; i < lines.size();) {
    size_t j = i;
    while (j + 1 < lines.size() && lines[j + 1] == lines[j] + 1) ++j;
    if (!list.empty()) list += ", ";
    list += std::to_string(lines[i]);
    if (j > i) list += "-" + std::to_string(lines[j]);
    i = j + 1;
  }
  return list;
}

}  // namespace

int SettingsLineLimit() { return (ini_max_line > 2 ? ini_max_line : 200) - 1; }

SettingsFileText::SettingsFileText(const char* file_name) {
  std::string data;
  ReadOutcome outcome = ReadWhole(file_name, &data);
  if (outcome != ReadOutcome::kRead) {
    too_large_ = outcome == ReadOutcome::kTooLarge;
    return;
  }
  read_ = true;
  const size_t limit = static_cast<size_t>(SettingsLineLimit());
  // What inih keeps from line to line, as it would with lines of any length:
  // whether a key was read in this section (indented lines then continue its
  // value), whether that key's value was dropped, and whether the lines are
  // those of a malformed section header.
  bool after_key = false;
  bool value_dropped = false;
  bool in_left_out = false;
  for (size_t start = 0; start < data.size();) {
    size_t end = data.find('\n', start);
    size_t next = end == std::string::npos ? data.size() : end + 1;
    if (end == std::string::npos) end = data.size();
    if (end > start && data[end - 1] == '\r') --end;
    std::string line = data.substr(start, end - start);
    start = next;
    // inih's own file reading ends a line at a zero byte too; here it
    // would end the whole text.
    line.resize(std::strlen(line.c_str()));
    const int number = lines() + 1;
    const bool long_line = line.size() > limit;
    too_long_.push_back(false);

    // The line's text as inih sees it: a byte order mark on the first line
    // and the blanks around it aside.
    size_t first = 0;
    if (number == 1 && ini_allow_bom && line.compare(0, 3, "\xEF\xBB\xBF") == 0) first = 3;
    size_t last = line.size();
    while (last > first && IsBlank(line[last - 1])) --last;
    while (first < last && IsBlank(line[first])) ++first;
    const bool empty = first == last;
    const bool comment = !empty && OneOf(ini_start_comment_prefixes, line[first]);

    std::string handed;
    bool dropped = false;
    if (empty || comment) {
      // Neither sets nor ends anything; a long comment is malformed.
      dropped = long_line;
      if (!dropped) handed = line;
    } else if (line[first] == '[') {
      size_t close = FindCharOrComment(line, first + 1, last, "]");
      bool closed = close < last && line[close] == ']';
      if (closed && close + 1 - first <= limit) {
        handed = line.substr(first, close + 1 - first);
        after_key = value_dropped = in_left_out = false;
      } else {
        // inih keeps the section above current: what follows is left out
        // until the next header, so that none of it lands there.
        std::string shown = line.substr(first, FindCharOrComment(line, first, last, nullptr) - first);
        while (!shown.empty() && IsBlank(shown.back())) shown.pop_back();
        if (shown.size() > 60) shown = shown.substr(0, 60) + "...";
        left_out_.push_back({number, shown, closed, {}});
        in_left_out = true;
        after_key = value_dropped = false;
        // Short, it is inih's malformed line; long, it is too long.
        dropped = long_line;
        if (!dropped) handed = line.substr(first, last - first);
      }
    } else if (in_left_out) {
      left_out_.back().lines.push_back(number);
    } else if (ini_allow_multiline && after_key && first > 0) {
      // Continues the value of the key above: not when that was dropped.
      dropped = long_line;
      if (!dropped && !value_dropped) handed = line;
      value_dropped = value_dropped || dropped;
    } else {
      size_t sign = FindCharOrComment(line, first, last, "=:");
      if (sign < last && (line[sign] == '=' || line[sign] == ':')) {
        after_key = true;
        value_dropped = long_line;
      }
      dropped = long_line;
      if (!dropped) handed = line;
    }
    if (dropped) {
      too_long_.back() = true;
      if (first_long_line_ == 0) first_long_line_ = number;
    }
    text_ += handed;
    text_ += '\n';
    file_line_of_piece_.push_back(number);
    if (handed.size() == limit) file_line_of_piece_.push_back(number);
  }
}

int SettingsFileText::Result(int parse_result) const {
  if (too_large_) return -3;
  if (!read_) return -1;
  if (parse_result < 0) return parse_result;
  int line = 0;
  if (parse_result > 0) {
    line = static_cast<size_t>(parse_result) <= file_line_of_piece_.size() ? file_line_of_piece_[parse_result - 1]
                                                                          : parse_result;
  }
  if (first_long_line_ != 0 && (line == 0 || first_long_line_ < line)) line = first_long_line_;
  return line;
}

bool SettingsFileText::TooLong(int line) const { return line >= 1 && line <= lines() && too_long_[line - 1]; }

int ParseSettingsFile(const char* file_name, ini_handler handler, void* user) {
  SettingsFileText file(file_name);
  if (!file.read()) return file.Result(0);
  return file.Result(ini_parse_string(file.text().c_str(), handler, user));
}

std::string SettingsFilePath(const char* file_name) {
  return file_name[0] == '/' ? std::string(file_name) : WorkingFolder() + "/" + file_name;
}

std::string DescribeSettingsFile(const char* file_name, int parse_result, std::initializer_list<const char*> sections) {
  const std::string path = SettingsFilePath(file_name);
  const std::string head = "Settings file \"" + path + "\" ";
  struct stat st;
  if (stat(file_name, &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR)
      return head + "is missing (looked for in folder \"" + FolderOf(path) + "\")";
    return head + "cannot be read: " + std::strerror(errno);
  }
  if (S_ISDIR(st.st_mode)) return head + "is a folder, not a file";
  if (S_ISFIFO(st.st_mode)) return head + "is a named pipe, not a file";
  if (parse_result == -1) {
    int fd = open(file_name, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return head + "cannot be read: " + std::strerror(errno);
    char byte;
    ssize_t got = read(fd, &byte, 1);
    int error = errno;
    close(fd);
    if (got < 0) return head + "cannot be read: " + std::strerror(error);
    return head + "cannot be read";
  }
  if (parse_result == -2) return head + "cannot be read: not enough memory to parse it";
  if (parse_result == -3) {
    const std::string bound = "more than " + std::to_string(kSettingsFileMaxBytes >> 20) + " MiB";
    if (S_ISREG(st.st_mode) && static_cast<uintmax_t>(st.st_size) > kSettingsFileMaxBytes)
      return head + "is too large to read: " + std::to_string(st.st_size) + " bytes, " + bound;
    return head + "is too large to read: " + bound;
  }
  if (parse_result > 0) {
    const std::string at = head + "is malformed at line " + std::to_string(parse_result);
    SettingsFileText file(file_name);
    if (!file.read() || parse_result > file.lines()) return at;
    const std::string limit = std::to_string(SettingsLineLimit());
    std::string said = at + (file.TooLong(parse_result) ? ": it is longer than " + limit + " characters"
                                                        : ": not a section header, a key or a comment");
    for (const SettingsFileText::LeftOut& section : file.left_out()) {
      if (section.lines.empty()) continue;
      said += "\n" + head + "leaves out the keys of section \"" + section.header + "\" at line" +
              (section.lines.size() > 1 ? "s " : " ") + LineList(section.lines) + ": its header at line " +
              std::to_string(section.header_line) +
              (section.header_too_long ? " is longer than " + limit + " characters" : " has no \"]\"");
    }
    return said;
  }
  if (sections.size() == 0) return "";
  std::set<std::string> found;
  if (ParseSettingsFile(file_name, CollectSection, &found) < 0) return head + "cannot be read";
  std::string missing;
  for (const char* section : sections) {
    if (found.count(section)) continue;
    missing += (missing.empty() ? "[" : ", [") + std::string(section) + "]";
  }
  if (missing.empty()) return "";
  return head + "has no section " + missing;
}
