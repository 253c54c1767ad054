#include "services/KDRadiation/ftp_receiver.h"

#include <cstdio>
#include <cstring>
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
  for (const WIN32_FIND_DATAA& listed : entries) {
    if (listed.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
    ++count;
    DownloadFtpFile(connection, listed, root);
  }
  InternetCloseHandle(connection);
  InternetCloseHandle(internet);
  return count;
}

void DownloadFtpFile(HINTERNET connection, const WIN32_FIND_DATAA& entry, const char* root) {
  char name[MAX_PATH + 1];
  std::snprintf(name, sizeof name, "%s", entry.cFileName);
  if (!IsPlainFileName(name)) {
    TraceAlways("", "FTP entry '%.200s' is not a plain file name: left on the server\n", name);
    return;
  }
  if (!DirectoryExists(kImporter)) CreateDirectoryA(kImporter, nullptr);
  char local[kPathChars];
  char remote[kPathChars];
  if (!JoinPath(kImporter, name, local) || !JoinPath(GetFtpDir(), name, remote)) {
    TraceAlways("", "FTP file '%s': its path does not fit %u characters, left on the server\n", name,
                static_cast<unsigned>(kPathChars));
    return;
  }
  if (!FtpGetFileA(connection, remote, local, FALSE, 0, 0, 0)) {
    TraceLine(GetDebugLevel(), "", "FTP file '%s' is not fetched [%u]\n", remote,
              static_cast<unsigned>(GetLastError()));
    return;
  }
  if (Processor(local, root) < 0) return;
  FtpDeleteFileA(connection, remote);
  DeleteFileA(local);
}
