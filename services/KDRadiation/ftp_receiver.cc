#include "services/KDRadiation/ftp_receiver.h"

#include <cstdio>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "frame/directory.h"
#include "frame/service_hooks.h"
#include "frame/trace_line.h"
#include "services/KDRadiation/radiation_file.h"
#include "services/KDRadiation/settings.h"

namespace {

constexpr size_t kPathChars = 512;
constexpr size_t kMaxNameBytes = 255;
constexpr char kImporter[] = "IMPORTER";

FileProcessor Processor = ProcessRadiationFile;

// What the last pass listed, by remote path: a file is fetched only once
// two passes in a row list it alike, so a file still being uploaded waits.
struct Listed {
  uint64_t size;
  uint64_t time;
  bool operator==(const Listed& other) const { return size == other.size && time == other.time; }
};
std::map<std::string, Listed> LastListing;

uint64_t ListedSize(const WIN32_FIND_DATAA& entry) {
  return (static_cast<uint64_t>(entry.nFileSizeHigh) << 32) | entry.nFileSizeLow;
}

Listed Listing(const WIN32_FIND_DATAA& entry) {
  return {ListedSize(entry), (static_cast<uint64_t>(entry.ftLastWriteTime.dwHighDateTime) << 32) |
                                 entry.ftLastWriteTime.dwLowDateTime};
}

// The size of a local file, -1 when it cannot be opened.
long long LocalSize(const char* path) {
  FILE* file = std::fopen(korda::NativePath(path).c_str(), "rb");
  if (!file) return -1;
  long long size = std::fseek(file, 0, SEEK_END) == 0 ? std::ftell(file) : -1;
  std::fclose(file);
  return size;
}

// "<first>\<second>" when it fits the 512-character buffer of a path.
bool JoinPath(const char* first, const char* second, char (&path)[kPathChars]) {
  int written = std::snprintf(path, kPathChars, "%s\\%s", first, second);
  return written >= 0 && static_cast<size_t>(written) < kPathChars;
}

}  // namespace

void SetFileProcessor(FileProcessor processor) { Processor = processor ? processor : ProcessRadiationFile; }

bool IsPlainFileName(const char* name) {
  if (!name || !name[0]) return false;
  size_t length = std::strlen(name);
  if (length > kMaxNameBytes) return false;
  if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) return false;
  for (const unsigned char* c = reinterpret_cast<const unsigned char*>(name); *c; ++c) {
    if (*c < 32 || *c == 127 || *c == '/' || *c == '\\' || *c == ':') return false;
  }
  return true;
}

DWORD WINAPI MainReceiver(LPVOID) {
  while (!StopFlag) {
    TraceLine(GetDebugLevel(), "", "New connect to ftp\n");
    ReceiveFtpFiles();
    int period = GetTimeout() < 1000 ? 1000 : GetTimeout();
    Sleep(static_cast<DWORD>(period));
  }
  TraceLine(GetDebugLevel(), "", "exit thread[MainReceiver]\n");
  ExitThread(0);
  return 0;
}

int ReceiveFtpFiles() {
  char mask[kPathChars];
  if (!JoinPath(GetFtpDir(), GetFtpFiles(), mask)) {
    TraceAlways("", "FTP mask '%s\\%s' does not fit %u characters\n", GetFtpDir(), GetFtpFiles(),
                static_cast<unsigned>(kPathChars));
    return 0;
  }
  ScanFtpDirectory(GetFtpIp(), mask, GetSaveDir(), GetFtpUser(), GetFtpPassword());
  return 0;
}

int ScanFtpDirectory(const char* address, const char* mask, const char* root, const char* user,
                     const char* password) {
  if (!root) return -1;
  if (!user) return -2;
  if (!password) return -3;
  if (root[0] && !DirectoryExists(root)) CreateDirectoryA(root, nullptr);
  HINTERNET internet = InternetOpenA(GetServiceName(), INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
  if (!internet) return 0;
  HINTERNET connection = InternetConnectA(internet, address, GetFtpPort(), user, password, INTERNET_SERVICE_FTP,
                                          INTERNET_FLAG_PASSIVE, 0);
  if (!connection) {
    InternetCloseHandle(internet);
    return 0;
  }
  WIN32_FIND_DATAA entry;
  HINTERNET find = FtpFindFirstFileA(connection, mask, &entry, INTERNET_FLAG_NO_CACHE_WRITE, 0);
  if (!find) {
    InternetCloseHandle(connection);
    InternetCloseHandle(internet);
    return 0;
  }
  // The whole listing first: fetches and deletions must not disturb it.
  std::vector<WIN32_FIND_DATAA> entries;
  do {
    entries.push_back(entry);
  } while (InternetFindNextFileA(find, &entry));
  InternetCloseHandle(find);

  int count = 0;
  std::map<std::string, Listed> listing;
  for (const WIN32_FIND_DATAA& listed : entries) {
    if (listed.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
    const std::string key = std::string(mask) + "|" + listed.cFileName;
    const Listed now = Listing(listed);
    listing[key] = now;
    auto before = LastListing.find(key);
    if (before == LastListing.end() || !(before->second == now)) {
      if (GetDebugLevel() >= 5)
        TraceAlways("", "FTP file '%s' is new or still growing: fetched when the next pass lists it alike\n",
                    listed.cFileName);
      continue;
    }
    ++count;
    // Gone from the server or fetched unlike its listing: seen anew next time.
    if (DownloadFtpFile(connection, listed, root)) listing.erase(key);
  }
  // A name that has gone from the listing is forgotten.
  LastListing.swap(listing);
  InternetCloseHandle(connection);
  InternetCloseHandle(internet);
  return count;
}

bool DownloadFtpFile(HINTERNET connection, const WIN32_FIND_DATAA& entry, const char* root) {
  char name[MAX_PATH + 1];
  std::snprintf(name, sizeof name, "%s", entry.cFileName);
  if (!IsPlainFileName(name)) {
    TraceAlways("", "FTP entry '%.200s' is not a plain file name: left on the server\n", name);
    return false;
  }
  if (!DirectoryExists(kImporter)) CreateDirectoryA(kImporter, nullptr);
  char local[kPathChars];
  char remote[kPathChars];
  if (!JoinPath(kImporter, name, local) || !JoinPath(GetFtpDir(), name, remote)) {
    TraceAlways("", "FTP file '%s': its path does not fit %u characters, left on the server\n", name,
                static_cast<unsigned>(kPathChars));
    return false;
  }
  if (!FtpGetFileA(connection, remote, local, FALSE, 0, 0, 0)) {
    TraceLine(GetDebugLevel(), "", "FTP file '%s' is not fetched [%u]\n", remote,
              static_cast<unsigned>(GetLastError()));
    return false;
  }
  const long long fetched = LocalSize(local);
  if (fetched < 0 || static_cast<uint64_t>(fetched) != ListedSize(entry)) {
    // Changed since it was listed: whatever was fetched is not the file.
    TraceAlways("", "FTP file '%s': %lld bytes fetched, %llu listed: left on the server\n", remote, fetched,
                static_cast<unsigned long long>(ListedSize(entry)));
    DeleteFileA(local);
    return true;
  }
  if (Processor(local, root) < 0) return false;
  FtpDeleteFileA(connection, remote);
  DeleteFileA(local);
  return true;
}
