#include "linux-common/settings_file.h"

#include <errno.h>
#include <fcntl.h>
#include <ini.h>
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

// The file's line that holds the parser's piece number `piece`, read the
// way the parser reads (pieces of at most ini_max_line - 1 characters);
// *continued is set when that piece is not the start of its line. 0 when
// the file has fewer pieces.
int FileLineOfPiece(const char* file_name, int piece, bool* continued) {
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(file_name, "r"), std::fclose);
  if (!file) return 0;
  std::vector<char> buffer(ini_max_line > 2 ? ini_max_line : 200);
  int line = 1;
  bool at_line_start = true;
  for (int count = 1; std::fgets(buffer.data(), static_cast<int>(buffer.size()), file.get()); ++count) {
    if (count == piece) {
      *continued = !at_line_start;
      return line;
    }
    at_line_start = std::strchr(buffer.data(), '\n') != nullptr;
    if (at_line_start) ++line;
  }
  return 0;
}

}  // namespace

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
    if (fd >= 0) {
      close(fd);
      return head + "cannot be read";
    }
    return head + "cannot be read: " + std::strerror(errno);
  }
  if (parse_result == -2) return head + "cannot be read: not enough memory to parse it";
  if (parse_result > 0) {
    bool continued = false;
    int line = FileLineOfPiece(file_name, parse_result, &continued);
    if (line == 0) return head + "is malformed at line " + std::to_string(parse_result);
    if (continued) {
      int longest = (ini_max_line > 2 ? ini_max_line : 200) - 1;
      return head + "is malformed at line " + std::to_string(line) + ": it is longer than " +
             std::to_string(longest) + " characters, and the parser takes its rest as a line that is not a key";
    }
    return head + "is malformed at line " + std::to_string(line) + ": not a section header, a key or a comment";
  }
  if (sections.size() == 0) return "";
  std::set<std::string> found;
  if (ini_parse(file_name, CollectSection, &found) < 0) return head + "cannot be read";
  std::string missing;
  for (const char* section : sections) {
    if (found.count(section)) continue;
    missing += (missing.empty() ? "[" : ", [") + std::string(section) + "]";
  }
  if (missing.empty()) return "";
  return head + "has no section " + missing;
}
