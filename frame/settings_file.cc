#include "frame/settings_file.h"

#include <cstdio>

#include "frame/directory.h"
#include "platform/win32/win32.h"

namespace {

// The path the reads resolve the name to; the name itself when even that
// cannot be had (a working folder that was removed).
std::string FullPath(const char* file_name) {
  std::vector<char> buffer(MAX_PATH);
  for (int attempt = 0; attempt < 3; ++attempt) {
    DWORD length = GetFullPathNameA(file_name, static_cast<DWORD>(buffer.size()), buffer.data(), nullptr);
    if (length == 0) break;
    if (length < buffer.size()) return std::string(buffer.data(), length);
    buffer.resize(length + 1);
  }
  return file_name;
}

std::string FolderOf(const std::string& path) {
  size_t cut = path.find_last_of("\\/");
  if (cut == std::string::npos) return ".";
  return path.substr(0, cut == 0 ? 1 : cut);
}

// The few reasons an operator meets, in words; the code in any case.
std::string ErrorText(DWORD error) {
  const char* words = nullptr;
  switch (error) {
    case ERROR_ACCESS_DENIED:
      words = "access denied";
      break;
    case ERROR_SHARING_VIOLATION:
      words = "in use by another process";
      break;
    case ERROR_INVALID_NAME:
      words = "the name cannot be resolved";
      break;
    case ERROR_FILENAME_EXCED_RANGE:
      words = "the name is too long";
      break;
    default:
      break;
  }
  char text[96];
  if (words) {
    std::snprintf(text, sizeof text, "error %lu: %s", static_cast<unsigned long>(error), words);
  } else {
    std::snprintf(text, sizeof text, "error %lu", static_cast<unsigned long>(error));
  }
  return text;
}

// The names of the file's sections, each followed by a zero.
std::vector<char> SectionNames(const char* file_name) {
  std::vector<char> names(4096);
  for (;;) {
    DWORD size = static_cast<DWORD>(names.size());
    DWORD length = GetPrivateProfileStringA(nullptr, nullptr, "", names.data(), size, file_name);
    // size - 2: the list was cut to fit.
    if (length + 2 < size || names.size() >= (1u << 24)) {
      names.resize(length < size ? length + 1 : size);
      return names;
    }
    names.resize(names.size() * 4);
  }
}

// Reads the open file to its end, as the reads of its settings will:
// ERROR_SUCCESS, or the error of the read that failed.
DWORD ReadToEnd(HANDLE file) {
  std::vector<char> piece(64 * 1024);
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(file, piece.data(), static_cast<DWORD>(piece.size()), &got, nullptr)) return GetLastError();
    if (got == 0) return ERROR_SUCCESS;
  }
}

// Why the open file gives no settings; "" for a disk file that reads to its
// end. A pipe or a device is told before any read, as a read of it could
// wait for good.
std::string OpenFileProblem(HANDLE file) {
  SetLastError(ERROR_SUCCESS);  // FILE_TYPE_UNKNOWN is a failure only with an error
  DWORD type = GetFileType(file);
  if (type == FILE_TYPE_UNKNOWN && GetLastError() != ERROR_SUCCESS)
    return "cannot be read (" + ErrorText(GetLastError()) + ")";
  if (type != FILE_TYPE_DISK) return "is no regular file";
  DWORD error = ReadToEnd(file);
  if (error != ERROR_SUCCESS) return "cannot be read (" + ErrorText(error) + ")";
  return "";
}

bool HasSection(const std::vector<char>& names, const std::string& section) {
  for (size_t at = 0; at < names.size() && names[at] != '\0';) {
    const char* name = names.data() + at;
    if (lstrcmpiA(name, section.c_str()) == 0) return true;
    at += std::string(name).size() + 1;
  }
  return false;
}

}  // namespace

std::string DescribeSettingsFile(const char* file_name, const std::vector<std::string>& sections) {
  const std::string path = FullPath(file_name);
  const std::string head = "Settings file \"" + path + "\" ";
  DWORD attributes = GetFileAttributesA(file_name);
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
      return head + "is missing (looked for in folder \"" + FolderOf(path) + "\")";
    return head + "cannot be read (" + ErrorText(error) + ")";
  }
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return head + "is a folder, not a file";
  HANDLE file = CreateFileA(file_name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return head + "cannot be read (" + ErrorText(GetLastError()) + ")";
  const std::string problem = OpenFileProblem(file);
  CloseHandle(file);
  if (!problem.empty()) return head + problem;
  if (sections.empty()) return "";
  const std::vector<char> names = SectionNames(file_name);
  std::string missing;
  for (const std::string& section : sections) {
    if (HasSection(names, section)) continue;
    missing += (missing.empty() ? "[" : ", [") + section + "]";
  }
  if (missing.empty()) return "";
  return head + "has no section " + missing;
}

std::string SettingsFileBesideExecutable(const char* file_name) {
  char folder[MAX_PATH + 1];
  if (!ExeFolder(folder, sizeof folder)) return "";
  // The name as the reads take it, without its ".\".
  std::string name(file_name);
  while (name.size() >= 2 && name[0] == '.' && (name[1] == '\\' || name[1] == '/')) name.erase(0, 2);
  return folder + name;
}

std::string InstalledSettingsLine(const char* file_name, const std::string& path) {
  if (path.empty())
    return std::string("Settings file \"") + file_name +
           "\" cannot be named beside the executable: its path cannot be had or is too long, and the installed "
           "service will find no settings";
  std::string problem = DescribeSettingsFile(path.c_str(), {});
  if (problem.empty())
    return "Settings file \"" + FullPath(path.c_str()) +
           "\" is there: the installed service reads its settings from it";
  return problem + ": the installed service will find no settings";
}

SettingsFileCheck::SettingsFileCheck(const char* file_name, std::initializer_list<const char*> sections)
    : file_name_(file_name), sections_(sections.begin(), sections.end()) {}

std::string SettingsFileCheck::NewProblem() {
  std::string line = DescribeSettingsFile(file_name_.c_str(), sections_);
  std::lock_guard<std::mutex> guard(lock_);
  if (line == said_) return "";
  said_ = line;
  return line;
}
