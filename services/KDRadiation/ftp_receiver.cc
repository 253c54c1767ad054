#include "services/KDRadiation/ftp_receiver.h"

#include <cctype>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "frame/directory.h"
#include "frame/failure_notice.h"
#include "frame/secret_text.h"
#include "frame/service_hooks.h"
#include "frame/trace_line.h"
#include "services/KDRadiation/radiation_file.h"
#include "services/KDRadiation/settings.h"

namespace {

constexpr size_t kPathChars = 512;
constexpr size_t kMaxNameBytes = 255;
constexpr char kImporter[] = "IMPORTER";

FileProcessor Processor = ProcessRadiationFile;

// A file is fetched only once its listing has stayed the same for the
// settle time, whatever the poll period: an upload that pauses for a few
// seconds is not taken half-written.
DWORD SettleMilliseconds = kFtpSettleMilliseconds;

// What the passes know of a listed file, by remote path.
struct Listed {
  uint64_t size;
  uint64_t time;
  ULONGLONG since = 0;       // when a pass first listed it so
  long long unlike = -1;     // the length of a fetch unlike the listing, -1 none
  ULONGLONG fetched_at = 0;  // when that length was first fetched
  bool Same(const Listed& other) const { return size == other.size && time == other.time; }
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

// The quiet time of the console lines of the passes and the fetches.
DWORD QuietMilliseconds = kFtpQuietMilliseconds;

// The console's account of the passes, and of the fetches that failed, by
// the key of their listing (forgotten with the name once it has gone from
// the listing). Never destroyed: the receiver thread may still pass at exit.
FailureNotice& PassLines = *new FailureNotice(kFtpQuietMilliseconds);
std::map<std::string, FailureNotice>& FetchLines = *new std::map<std::string, FailureNotice>;

// The way of a failure: what failed, the code, and the code of the
// server's reply, if any (its text may name a time or a count).
std::string FailureWay(const std::string& what, DWORD code, const std::string& reply) {
  return what + "|" + std::to_string(code) + "|" + reply.substr(0, reply.size() >= 3 ? 3 : 0);
}

// The WinINet codes a pass meets, and the local ones of a fetch, named.
const char* FtpErrorName(DWORD code) {
  switch (code) {
    case ERROR_INTERNET_TIMEOUT: return "time-out";
    case ERROR_INTERNET_EXTENDED_ERROR: return "refused by the server";
    case ERROR_INTERNET_NAME_NOT_RESOLVED: return "name not resolved";
    case ERROR_INTERNET_LOGIN_FAILURE: return "login failure";
    case ERROR_INTERNET_OPERATION_CANCELLED: return "cancelled";
    case ERROR_INTERNET_CANNOT_CONNECT: return "cannot connect";
    case ERROR_INTERNET_CONNECTION_ABORTED: return "connection aborted";
    case ERROR_INTERNET_CONNECTION_RESET: return "connection reset";
    case ERROR_FTP_DROPPED: return "connection dropped";
    case ERROR_PATH_NOT_FOUND: return "local folder not found";
    case ERROR_ACCESS_DENIED: return "local access denied";
    case ERROR_DISK_FULL: return "local disk full";
    default: return "";
  }
}

bool IsControl(char c) { return static_cast<unsigned char>(c) < 32 || c == 127; }

// The code a reply begins with ("530" of "530-..." too), empty when none.
std::string ReplyCode(const std::string& reply) {
  const bool coded = reply.size() >= 3 && std::isdigit(static_cast<unsigned char>(reply[0])) &&
                     std::isdigit(static_cast<unsigned char>(reply[1])) &&
                     std::isdigit(static_cast<unsigned char>(reply[2]));
  return coded ? reply.substr(0, 3) : std::string();
}

// A reply's code and a word why its text is not shown.
std::string Withheld(const std::string& reply, const char* why) {
  const std::string code = ReplyCode(reply);
  return (code.empty() ? std::string() : code + " ") + "(reply withheld: " + why + ")";
}

// The server's last reply as the FTP layer keeps it for a call that failed
// with `error`, on one line: only the two codes that say the server
// answered have one (after others the text may be an earlier call's).
// A reply to the login (the greeting, USER, PASS, ACCT) is never shown,
// only its code: servers echo the password quoted, cut, encoded, spaced or
// over several lines, so no test of its text finds it in every form. The
// program cannot tell which command a reply answers, so every reply of the
// call that logs in (`login`) counts; so does every reply that comes with
// the login-failure error, from whichever call (the FTP layer logs in
// again inside a later call when the server has closed the connection,
// and fails that call so when the greeting or the login is refused), and
// a 530 (not logged in) of a later call. Any other reply that holds the
// password (in any case, with blanks where its control characters were,
// trimmed or not) is not shown either. Starring the password out would
// show a short one, and its place.
std::string ServerReply(DWORD error, const char* password, bool login) {
  if (error != ERROR_INTERNET_EXTENDED_ERROR && error != ERROR_INTERNET_LOGIN_FAILURE) return "";
  char text[1024];
  DWORD length = sizeof text;
  DWORD code = 0;
  std::string reply;
  if (InternetGetLastResponseInfoA(&code, text, &length)) reply.assign(text, length);
  for (char& c : reply) {
    if (IsControl(c)) c = ' ';
  }
  if (reply.find_first_not_of(' ') == std::string::npos) return "";
  if (login || error == ERROR_INTERNET_LOGIN_FAILURE || ReplyCode(reply) == "530")
    return Withheld(reply, "a login reply is never shown");
  std::string secret = password ? password : "";
  for (char& c : secret) {
    if (IsControl(c)) c = ' ';
  }
  const size_t first = secret.find_first_not_of(' ');
  const std::string core = first == std::string::npos ? std::string()
                                                      : secret.substr(first, secret.find_last_not_of(' ') + 1 - first);
  if (HoldsSecret(reply, secret) || HoldsSecret(reply, core)) return Withheld(reply, "it holds the password");
  while (!reply.empty() && reply.back() == ' ') reply.pop_back();
  return reply;
}

// "FTP server <host>:<port>: <what> [<code> <name>]: <reply>".
void TraceFailure(const char* address, const std::string& what, DWORD code, const std::string& reply) {
  const char* name = FtpErrorName(code);
  TraceAlways("", "FTP server %s:%u: %s [%u%s%s]%s%s\n", address, static_cast<unsigned>(GetFtpPort()), what.c_str(),
              static_cast<unsigned>(code), name[0] ? " " : "", name, reply.empty() ? "" : ": ", reply.c_str());
}

// A pass failed at `what`: one line, at any debug level, when the passes
// change to failing so (see FailureNotice).
void PassFailed(const char* address, const std::string& what, DWORD code, const std::string& reply) {
  if (PassLines.Failed(FailureWay(what, code, reply))) TraceFailure(address, what, code, reply);
}

// A pass listed the folder: one line when the passes failed before it.
void PassWorked(const char* address, const std::string& folder) {
  if (!PassLines.Worked()) return;
  TraceAlways("", "FTP server %s:%u works again: FTPDIR '%s' listed\n", address, static_cast<unsigned>(GetFtpPort()),
              folder.c_str());
}

// The file DownloadFtpFile fetches in a pass: its server's address and
// its listing key. Empty outside a pass (a fetch of the tests' own).
struct FetchSubject {
  const char* address = nullptr;
  std::string key;
};
FetchSubject Fetching;

// The fetch of a listed file failed: one line, at any debug level, when
// the fetches of that file change to failing so.
void FetchFailed(const char* remote, DWORD code, const std::string& reply) {
  const std::string what = "fetch of file '" + std::string(remote) + "' failed";
  if (!Fetching.address) {
    TraceFailure(GetFtpIp(), what, code, reply);
    return;
  }
  FailureNotice& lines = FetchLines.try_emplace(Fetching.key, QuietMilliseconds).first->second;
  if (lines.Failed(FailureWay(what, code, reply))) TraceFailure(Fetching.address, what, code, reply);
}

// The fetch of a listed file worked: one line when its fetches failed
// before.
void FetchWorked(const char* remote) {
  if (!Fetching.address) return;
  auto lines = FetchLines.find(Fetching.key);
  if (lines == FetchLines.end() || !lines->second.Worked()) return;
  TraceAlways("", "FTP server %s:%u works again: file '%s' fetched\n", Fetching.address,
              static_cast<unsigned>(GetFtpPort()), remote);
}

// The folder part of a listing mask.
std::string MaskFolder(const char* mask) {
  std::string text = mask;
  const size_t cut = text.find_last_of("\\/");
  return cut == std::string::npos ? std::string() : text.substr(0, cut);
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
  if (!internet) {
    PassFailed(address, "no WinINet session", GetLastError(), "");
    return 0;
  }
  HINTERNET connection = InternetConnectA(internet, address, GetFtpPort(), user, password, INTERNET_SERVICE_FTP,
                                          INTERNET_FLAG_PASSIVE, 0);
  if (!connection) {
    const DWORD error = GetLastError();
    const std::string reply = ServerReply(error, password, true);
    // The connect logs in at once: the code or the server's 530 tells a
    // refused login from a server that cannot be reached.
    if (error == ERROR_INTERNET_LOGIN_FAILURE || reply.compare(0, 3, "530") == 0) {
      PassFailed(address, user[0] ? "login as '" + std::string(user) + "' refused" : "anonymous login refused", error,
                 reply);
    } else {
      PassFailed(address, "connect failed", error, reply);
    }
    InternetCloseHandle(internet);
    return 0;
  }
  WIN32_FIND_DATAA entry;
  HINTERNET find = FtpFindFirstFileA(connection, mask, &entry, INTERNET_FLAG_NO_CACHE_WRITE, 0);
  if (!find) {
    const DWORD error = GetLastError();
    // An empty folder, or none of its names matching, is no failure.
    if (error == ERROR_NO_MORE_FILES) {
      PassWorked(address, MaskFolder(mask));
    } else {
      PassFailed(address, "listing of FTPDIR '" + MaskFolder(mask) + "' failed", error,
                 ServerReply(error, password, false));
    }
    InternetCloseHandle(connection);
    InternetCloseHandle(internet);
    return 0;
  }
  PassWorked(address, MaskFolder(mask));
  // The whole listing first: fetches and deletions must not disturb it.
  std::vector<WIN32_FIND_DATAA> entries;
  do {
    entries.push_back(entry);
  } while (InternetFindNextFileA(find, &entry));
  InternetCloseHandle(find);

  const ULONGLONG tick = GetTickCount64();
  int count = 0;
  std::map<std::string, Listed> listing;
  for (const WIN32_FIND_DATAA& listed : entries) {
    if (listed.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
    const std::string key = std::string(mask) + "|" + listed.cFileName;
    Listed now = Listing(listed);
    now.since = tick;
    auto before = LastListing.find(key);
    const bool listed_alike = before != LastListing.end() && before->second.Same(now);
    if (listed_alike) now = before->second;
    listing[key] = now;
    if (!listed_alike || tick - now.since < SettleMilliseconds) {
      if (GetDebugLevel() >= 5)
        TraceAlways("", "FTP file '%s' is new or still growing: fetched once its listing stays the same for %u s\n",
                    listed.cFileName, static_cast<unsigned>(SettleMilliseconds / 1000));
      continue;
    }
    // A fetch unlike the listing is checked by a second one as far apart.
    if (now.unlike >= 0 && tick - now.fetched_at < SettleMilliseconds) continue;
    ++count;
    long long unlike = now.unlike;
    Fetching = {address, key};
    const bool gone = DownloadFtpFile(connection, listed, root, &unlike);
    Fetching = FetchSubject();
    if (gone) {
      listing.erase(key);  // gone from the server: a file of that name later is seen anew
    } else if (unlike != now.unlike) {
      listing[key].unlike = unlike;
      listing[key].fetched_at = tick;
    }
  }
  // A name that has gone from the listing is forgotten.
  LastListing.swap(listing);
  for (auto it = FetchLines.begin(); it != FetchLines.end();) {
    it = LastListing.count(it->first) ? std::next(it) : FetchLines.erase(it);
  }
  InternetCloseHandle(connection);
  InternetCloseHandle(internet);
  return count;
}

bool DownloadFtpFile(HINTERNET connection, const WIN32_FIND_DATAA& entry, const char* root, long long* unlike) {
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
    const DWORD error = GetLastError();
    FetchFailed(remote, error, ServerReply(error, GetFtpPassword(), false));
    return false;
  }
  FetchWorked(remote);
  const long long fetched = LocalSize(local);
  const unsigned long long listed = ListedSize(entry);
  if (fetched < 0) {
    TraceAlways("", "FTP file '%s': its fetched copy cannot be read, left on the server\n", remote);
    DeleteFileA(local);
    return false;
  }
  if (static_cast<uint64_t>(fetched) != listed) {
    // A link listed with its own size, or a file changed since it was
    // listed: only a second fetch of the same length is the file.
    if (!unlike || *unlike != fetched) {
      if (GetDebugLevel() >= 5 || (unlike && *unlike >= 0))
        TraceAlways("", "FTP file '%s': %lld bytes fetched, %llu listed: left on the server\n", remote, fetched,
                    listed);
      if (unlike) *unlike = fetched;
      DeleteFileA(local);
      return false;
    }
    TraceAlways("", "FTP file '%s': %lld bytes fetched twice, %llu listed: processed as fetched\n", remote, fetched,
                listed);
  }
  if (Processor(local, root) < 0) return false;
  FtpDeleteFileA(connection, remote);
  DeleteFileA(local);
  return true;
}

void SetFtpSettleTime(DWORD milliseconds) { SettleMilliseconds = milliseconds; }
void SetFtpQuietTime(DWORD milliseconds) {
  QuietMilliseconds = milliseconds;
  PassLines.SetQuietTime(milliseconds);
  for (auto& lines : FetchLines) lines.second.SetQuietTime(milliseconds);
}
