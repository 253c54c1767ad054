#include "linux-common/settings_file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

// The whole file; false when it cannot be opened or read (a folder opens
// and then fails to read).
bool ReadWhole(const char* file_name, std::string* data) {
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(file_name, "rb"), std::fclose);
  if (!file) return false;
  struct stat st;
  if (fstat(fileno(file.get()), &st) != 0 || S_ISDIR(st.st_mode)) return false;
  char buffer[8192];
  size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, file.get())) > 0) data->append(buffer, got);
  return !std::ferror(file.get());
}

}  // namespace

int SettingsLineLimit() { return (ini_max_line > 2 ? ini_max_line : 200) - 1; }

SettingsFileText::SettingsFileText(const char* file_name) {
  std::string data;
  if (!ReadWhole(file_name, &data)) return;
  read_ = true;
  const size_t limit = static_cast<size_t>(SettingsLineLimit());
  for (size_t start = 0; start < data.size();) {
    size_t end = data.find('\n', start);
    size_t next = end == std::string::npos ? data.size() : end + 1;
    if (end == std::string::npos) end = data.size();
    if (end > start && data[end - 1] == '\r') --end;
    std::string line = data.substr(start, end - start);
    start = next;
    lengths_.push_back(line.size());
    const int number = lines();
    if (line.size() > limit) {
      if (first_long_line_ == 0) first_long_line_ = number;
      line.clear();
    }
    // inih's own file reading ends a line at a zero byte too; here it
    // would end the whole text.
    line.resize(std::strlen(line.c_str()));
    text_ += line;
    text_ += '\n';
    file_line_of_piece_.push_back(number);
    if (line.size() == limit) file_line_of_piece_.push_back(number);
  }
}

int SettingsFileText::Result(int parse_result) const {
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

bool SettingsFileText::TooLong(int line) const {
  return line >= 1 && line <= lines() && lengths_[line - 1] > static_cast<size_t>(SettingsLineLimit());
}

int ParseSettingsFile(const char* file_name, ini_handler handler, void* user) {
  SettingsFileText file(file_name);
  if (!file.read()) return -1;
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
  if (parse_result > 0) {
    const std::string at = head + "is malformed at line " + std::to_string(parse_result);
    SettingsFileText file(file_name);
    if (!file.read() || parse_result > file.lines()) return at;
    if (file.TooLong(parse_result))
      return at + ": it is longer than " + std::to_string(SettingsLineLimit()) + " characters";
    return at + ": not a section header, a key or a comment";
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
