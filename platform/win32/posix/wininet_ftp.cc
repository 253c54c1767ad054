// WinINet's FTP calls on libcurl. One easy handle per connection keeps the
// control connection and its login for every call of the connection; when
// the server has closed it, the next call connects and logs in again.
// Server paths are made absolute from the login folder (libcurl sends quote
// commands such as DELE before it changes folder, so a relative path there
// would depend on the folder that the previous call left).
#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <vector>

#include "platform/win32/posix/error_map.h"
#include "platform/win32/posix/file_masks.h"
#include "platform/win32/posix/paths.h"
#include "platform/win32/posix/wininet_objects.h"

namespace korda::win32::inet {
namespace {

class FtpListing : public InternetObject {
 public:
  std::mutex mutex;  // guards next
  std::vector<WIN32_FIND_DATAA> entries;
  size_t next = 0;
};

size_t Discard(char*, size_t size, size_t count, void*) { return size * count; }

bool IsReplyLine(const std::string& line) {
  return line.size() >= 4 && isdigit((unsigned char)line[0]) && isdigit((unsigned char)line[1]) &&
         isdigit((unsigned char)line[2]) && (line[3] == ' ' || line[3] == '-');
}

// libcurl hands every reply line of the server to the header callback, and
// for some requests header lines of its own making, which are no reply: a
// reply begins with three digits and a blank (one line) or '-' (several,
// up to the line that begins with the same digits and a blank).
size_t CollectReply(char* data, size_t size, size_t count, void* user) {
  auto* connection = static_cast<Connection*>(user);
  size_t total = size * count;
  std::string line(data, total);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  if (!connection->reply_open) {
    if (!IsReplyLine(line)) return total;
    connection->reply.clear();
    connection->reply_open = line[3] == '-';
  } else if (IsReplyLine(line) && line[3] == ' ' && line.compare(0, 3, connection->reply, 0, 3) == 0) {
    connection->reply_open = false;
  }
  connection->reply += line + "\r\n";
  return total;
}

bool HasLineBreak(const std::string& text) { return text.find_first_of("\r\n") != std::string::npos; }

std::string Slashes(std::string path) {
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  return path;
}

std::vector<std::string> Segments(const std::string& path) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    if (end > start) out.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// The path on the server: absolute ("/...") when it begins with a separator
// or the login folder is known, else relative to the login folder.
std::string ServerPath(const Connection& connection, const std::string& given) {
  std::string path = Slashes(given);
  if (!path.empty() && path[0] == '/') return path;
  if (connection.entry_path.empty()) return path;
  if (connection.entry_path == "/") return "/" + path;
  return connection.entry_path + "/" + path;
}

// libcurl's FTP URL: "/%2F" starts at the server's root, any other path is
// taken from the login folder. Every segment is escaped, so that blanks,
// '#', '?' and '%' in names stay names.
std::string Url(const Connection& connection, const std::string& path, bool folder) {
  std::string url = "ftp://" + UrlHost(connection.host, connection.port) + "/";
  if (!path.empty() && path[0] == '/') url += "%2F/";
  bool first = true;
  for (const std::string& segment : Segments(path)) {
    if (!first) url += "/";
    first = false;
    char* escaped = curl_easy_escape(connection.curl, segment.data(), (int)segment.size());
    url += escaped ? escaped : "";
    curl_free(escaped);
  }
  if (folder && !first) url += "/";
  return url;
}

// libcurl opens a socket: the control connection's (to the server's port)
// begins a greeting and a login; a data connection goes to another port.
curl_socket_t OnOpenSocket(void* data, curlsocktype purpose, curl_sockaddr* address) {
  auto* connection = static_cast<Connection*>(data);
  unsigned port = 0;
  if (address->family == AF_INET) port = ntohs(reinterpret_cast<const sockaddr_in*>(&address->addr)->sin_port);
  if (address->family == AF_INET6) port = ntohs(reinterpret_cast<const sockaddr_in6*>(&address->addr)->sin6_port);
  if (purpose == CURLSOCKTYPE_IPCXN && port == connection->port) connection->logging_in = true;
  return socket(address->family, address->socktype, address->protocol);
}

// libcurl calls it once the connection is logged in, or taken logged in
// from the last call, before the call's own commands.
int OnLoggedIn(void* data, char*, char*, int, int) {
  static_cast<Connection*>(data)->logging_in = false;
  return CURL_PREREQFUNC_OK;
}

void Prepare(Connection& connection, InternetObject* owner) {
  CURL* curl = connection.curl;
  curl_easy_reset(curl);  // keeps the live connection
  Timeouts timeouts = connection.GetTimeouts();
  ApplyCommonOptions(curl, timeouts, *connection.session, connection.host, owner);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "ftp");
  if (!connection.user.empty()) {
    curl_easy_setopt(curl, CURLOPT_USERNAME, connection.user.c_str());
    curl_easy_setopt(curl, CURLOPT_PASSWORD, connection.password.c_str());
  }
  curl_easy_setopt(curl, CURLOPT_FTP_USE_EPSV, 0L);  // plain PASV
  curl_easy_setopt(curl, CURLOPT_SERVER_RESPONSE_TIMEOUT, TimeoutSeconds(timeouts.receive_ms));
  // A transfer stalled for the receive time-out ends too (libcurl's check,
  // which averages the speed over a few seconds).
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, TimeoutSeconds(timeouts.receive_ms));
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Discard);
  connection.reply.clear();
  connection.reply_open = false;
  connection.logging_in = false;
  curl_easy_setopt(curl, CURLOPT_OPENSOCKETFUNCTION, OnOpenSocket);
  curl_easy_setopt(curl, CURLOPT_OPENSOCKETDATA, &connection);
  curl_easy_setopt(curl, CURLOPT_PREREQFUNCTION, OnLoggedIn);
  curl_easy_setopt(curl, CURLOPT_PREREQDATA, &connection);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, CollectReply);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &connection);
}

std::shared_ptr<Connection> FindFtp(HINTERNET connect) {
  std::shared_ptr<Connection> connection = FindInternet<Connection>(connect);
  if (connection && connection->service != INTERNET_SERVICE_FTP) {
    SetLastError(ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
    return nullptr;
  }
  return connection;
}

// The call's perform is over: its last reply is kept with its code. A
// later call that the server refused while it logged in again (its
// greeting, USER, PASS or ACCT) fails as a refused login, as
// InternetConnectA's own login does, so that its caller never takes the
// login's reply (which may echo the password) for the call's own.
DWORD Performed(const Connection& connection, CURLcode code) {
  DWORD error = CodeFromCurl(code, Protocol::kFtp, connection.curl);
  if (error == ERROR_INTERNET_EXTENDED_ERROR && connection.logged_in && connection.logging_in)
    error = ERROR_INTERNET_LOGIN_FAILURE;
  KeepLastResponse(connection, error);
  return error;
}

bool Fail(DWORD error) {
  SetLastError(error);
  return false;
}

// "Dec 16 02:41", "Dec 16  2025" (Unix) or "12-16-25  02:41PM" (DOS), read
// as UTC; 0 when the text is neither.
int64_t ListingTime(const char* text) {
  if (text == nullptr) return 0;
  static const char* const kMonths[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                        "jul", "aug", "sep", "oct", "nov", "dec"};
  struct tm parts = {};
  char month[4] = {};
  int day = 0, a = 0, b = 0, year = 0;
  char half[3] = {};
  time_t now = time(nullptr);
  struct tm today;
  gmtime_r(&now, &today);
  if (sscanf(text, "%3s %d %d:%d", month, &day, &a, &b) == 4 ||
      (sscanf(text, "%3s %d %d", month, &day, &year) == 3 && year > 1900)) {
    int m = -1;
    for (int i = 0; i < 12; ++i) {
      if (strncasecmp(month, kMonths[i], 3) == 0) m = i;
    }
    if (m < 0) return 0;
    parts.tm_mon = m;
    parts.tm_mday = day;
    if (year > 1900) {
      parts.tm_year = year - 1900;
    } else {
      // Without a year the date lies within the last twelve months.
      parts.tm_year = today.tm_year;
      parts.tm_hour = a;
      parts.tm_min = b;
      if (timegm(&parts) > now + 86400) parts.tm_year -= 1;
    }
    return (int64_t)timegm(&parts);
  }
  int month_number = 0;
  if (sscanf(text, "%d-%d-%d %d:%d%2s", &month_number, &day, &year, &a, &b, half) == 6) {
    if (year < 70) year += 2000;
    if (year < 100) year += 1900;
    if ((half[0] == 'P' || half[0] == 'p') && a < 12) a += 12;
    if ((half[0] == 'A' || half[0] == 'a') && a == 12) a = 0;
    parts.tm_year = year - 1900;
    parts.tm_mon = month_number - 1;
    parts.tm_mday = day;
    parts.tm_hour = a;
    parts.tm_min = b;
    return (int64_t)timegm(&parts);
  }
  return 0;
}

FILETIME ToFileTime(int64_t seconds) {
  if (seconds == 0) return FILETIME{0, 0};
  uint64_t ticks = (uint64_t)(seconds + 11644473600LL) * 10000000u;
  return FILETIME{(DWORD)ticks, (DWORD)(ticks >> 32)};
}

struct Listing {
  std::vector<WIN32_FIND_DATAA> entries;
  std::string mask;
};

// Every listed entry, in the server's order; nothing is downloaded.
long CollectEntry(const void* transfer_info, void* data, int) {
  const auto* info = static_cast<const curl_fileinfo*>(transfer_info);
  auto* listing = static_cast<Listing*>(data);
  if (info->filename == nullptr) return CURL_CHUNK_BGN_FUNC_SKIP;
  std::string full = info->filename;
  // libcurl's Unix listing parser skips every blank after the time, so a
  // name's own leading blanks are lost. The time and the name lie in the
  // same buffer of the line, the time ended at the one blank that separates
  // them: what lies between beyond it is the name's.
  const char* time_text = info->strings.time;
  if (info->strings.perm != nullptr && time_text != nullptr && time_text < info->filename) {
    const char* after = time_text + strlen(time_text) + 1;
    if (after <= info->filename && strspn(after, " ") >= (size_t)(info->filename - after))
      full.insert(0, (size_t)(info->filename - after), ' ');
  }
  const char* name = full.c_str();
  if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0) return CURL_CHUNK_BGN_FUNC_SKIP;
  size_t length = full.size();
  // A name that cFileName cannot hold whole, or that holds a control
  // character, cannot be named back to the server: it is left out.
  if (length >= MAX_PATH) return CURL_CHUNK_BGN_FUNC_SKIP;
  for (size_t i = 0; i < length; ++i) {
    if ((unsigned char)name[i] < 0x20 || name[i] == 0x7f) return CURL_CHUNK_BGN_FUNC_SKIP;
  }
  if (!MatchesMask(name, listing->mask)) return CURL_CHUNK_BGN_FUNC_SKIP;
  WIN32_FIND_DATAA entry;
  memset(&entry, 0, sizeof(entry));
  memcpy(entry.cFileName, name, length + 1);
  entry.dwFileAttributes =
      info->filetype == CURLFILETYPE_DIRECTORY ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL;
  if (info->flags & CURLFINFOFLAG_KNOWN_SIZE) {
    entry.nFileSizeHigh = (DWORD)((uint64_t)info->size >> 32);
    entry.nFileSizeLow = (DWORD)info->size;
  }
  entry.ftLastWriteTime = ToFileTime(ListingTime(info->strings.time));
  entry.ftCreationTime = entry.ftLastWriteTime;
  entry.ftLastAccessTime = entry.ftLastWriteTime;
  listing->entries.push_back(entry);
  return CURL_CHUNK_BGN_FUNC_SKIP;
}

struct Sink {
  int fd = -1;
  bool text = false;  // ASCII transfer: lines end in CR LF, as on Windows
  int error = 0;      // errno of a failed local write
};

bool WriteAll(Sink* sink, const char* data, size_t size) {
  size_t done = 0;
  while (done < size) {
    ssize_t n = write(sink->fd, data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      sink->error = n < 0 ? errno : ENOSPC;
      return false;
    }
    done += (size_t)n;
  }
  return true;
}

size_t WriteToFile(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  size_t total = size * count;
  if (!sink->text) return WriteAll(sink, data, total) ? total : 0;
  // libcurl turns the server's CR LF into LF in text mode on this system.
  std::string lines;
  lines.reserve(total + total / 16);
  for (size_t i = 0; i < total; ++i) {
    if (data[i] == '\n') lines += '\r';
    lines += data[i];
  }
  return WriteAll(sink, lines.data(), lines.size()) ? total : 0;
}

std::string FolderOf(const std::string& native) {
  size_t cut = native.find_last_of('/');
  if (cut == std::string::npos) return ".";
  return cut == 0 ? "/" : native.substr(0, cut);
}

// A fresh file beside the target for the download; -1 with errno set.
int OpenTemporary(const std::string& folder, std::string* path) {
  static std::atomic<unsigned> counter{0};
  for (int attempt = 0; attempt < 100; ++attempt) {
    *path = folder + "/.ftp-" + std::to_string(getpid()) + "-" + std::to_string(counter++) + ".part";
    int fd = open(path->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

DWORD CodeFromLocalErrno(int error) {
  if (error == ENOENT || error == ENOTDIR) return ERROR_PATH_NOT_FOUND;
  return Win32CodeFromErrno(error);
}

}  // namespace

bool FtpLogin(Connection& connection) {
  connection.curl = curl_easy_init();
  if (connection.curl == nullptr) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return false;
  }
  Prepare(connection, &connection);
  std::string url = "ftp://" + UrlHost(connection.host, connection.port) + "/";
  curl_easy_setopt(connection.curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(connection.curl, CURLOPT_NOBODY, 1L);
  DWORD error = Performed(connection, Perform(connection.curl));
  if (error != ERROR_SUCCESS) return Fail(error);
  connection.logged_in = true;
  const char* entry = nullptr;
  curl_easy_getinfo(connection.curl, CURLINFO_FTP_ENTRY_PATH, &entry);
  if (entry != nullptr && entry[0] == '/') {
    connection.entry_path = entry;
    while (connection.entry_path.size() > 1 && connection.entry_path.back() == '/') connection.entry_path.pop_back();
  }
  return true;
}

}  // namespace korda::win32::inet

using namespace korda::win32;
using namespace korda::win32::inet;

HINTERNET FtpFindFirstFileA(HINTERNET connect, LPCSTR search_file, LPWIN32_FIND_DATAA find_data, DWORD, DWORD_PTR) {
  std::shared_ptr<Connection> connection = FindFtp(connect);
  if (!connection) return nullptr;
  std::string search = search_file ? search_file : "";
  if (HasLineBreak(search)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (FaultInjected("FtpFindFirstFileA", search)) return nullptr;
  std::string path = Slashes(search), folder, mask = path;
  if (size_t cut = path.find_last_of('/'); cut != std::string::npos) {
    folder = cut == 0 ? "/" : path.substr(0, cut);
    mask = path.substr(cut + 1);
  }
  Listing listing;
  listing.mask = mask.empty() ? "*" : mask;
  {
    std::lock_guard<std::mutex> hold(connection->call);
    Prepare(*connection, connection.get());
    CURL* curl = connection->curl;
    std::string url = Url(*connection, ServerPath(*connection, folder), true) + "*";
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_WILDCARDMATCH, 1L);
    curl_easy_setopt(curl, CURLOPT_CHUNK_BGN_FUNCTION, CollectEntry);
    curl_easy_setopt(curl, CURLOPT_CHUNK_DATA, &listing);
    CURLcode code = Perform(curl);
    // libcurl reports an empty folder as a pattern without a match.
    if (code == CURLE_REMOTE_FILE_NOT_FOUND) code = CURLE_OK;
    DWORD error = Performed(*connection, code);
    if (error != ERROR_SUCCESS) {
      SetLastError(error);
      return nullptr;
    }
  }
  if (listing.entries.empty()) {
    SetLastError(ERROR_NO_MORE_FILES);
    return nullptr;
  }
  auto found = std::make_shared<FtpListing>();
  found->entries = std::move(listing.entries);
  found->next = 1;
  if (find_data) *find_data = found->entries[0];
  HINTERNET handle = AddHandle(found);
  if (handle) SetLastError(ERROR_SUCCESS);
  return handle;
}

BOOL InternetFindNextFileA(HINTERNET find, LPVOID find_data) {
  std::shared_ptr<FtpListing> listing = FindInternet<FtpListing>(find);
  if (!listing) return FALSE;
  if (find_data == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard<std::mutex> hold(listing->mutex);
  if (listing->next >= listing->entries.size()) {
    SetLastError(ERROR_NO_MORE_FILES);
    return FALSE;
  }
  *static_cast<WIN32_FIND_DATAA*>(find_data) = listing->entries[listing->next++];
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL FtpGetFileA(HINTERNET connect, LPCSTR remote_file, LPCSTR new_file, BOOL fail_if_exists, DWORD, DWORD flags,
                 DWORD_PTR) {
  std::shared_ptr<Connection> connection = FindFtp(connect);
  if (!connection) return FALSE;
  if (remote_file == nullptr || *remote_file == 0 || new_file == nullptr || *new_file == 0 ||
      HasLineBreak(remote_file)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (FaultInjected("FtpGetFileA", remote_file)) return FALSE;
  std::string target = ToNativePath(new_file);
  struct stat st;
  if (fail_if_exists && lstat(target.c_str(), &st) == 0) {
    SetLastError(ERROR_FILE_EXISTS);
    return FALSE;
  }
  std::string temporary;
  Sink sink;
  sink.fd = OpenTemporary(FolderOf(target), &temporary);
  if (sink.fd < 0) {
    SetLastError(CodeFromLocalErrno(errno));
    return FALSE;
  }
  CURLcode code;
  {
    std::lock_guard<std::mutex> hold(connection->call);
    Prepare(*connection, connection.get());
    CURL* curl = connection->curl;
    std::string url = Url(*connection, ServerPath(*connection, remote_file), false);
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    sink.text = (flags & 3) == FTP_TRANSFER_TYPE_ASCII;
    curl_easy_setopt(curl, CURLOPT_TRANSFERTEXT, sink.text ? 1L : 0L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, WriteToFile);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
    code = Perform(curl);
    DWORD error = Performed(*connection, code);
    if (code != CURLE_OK) {
      close(sink.fd);
      unlink(temporary.c_str());
      if (sink.error != 0) {
        SetLastError(CodeFromLocalErrno(sink.error));
        return FALSE;
      }
      return Fail(error);
    }
  }
  // The target is replaced only by a whole file that is on disk, so a cut
  // transfer or a crash never leaves a partial or damaged copy.
  int error = fsync(sink.fd) == 0 ? 0 : errno;
  if (close(sink.fd) != 0 && error == 0) error = errno;
  if (error == 0) {
    if (fail_if_exists) {
      if (renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) != 0) error = errno;
    } else if (rename(temporary.c_str(), target.c_str()) != 0) {
      error = errno;
    }
  }
  if (error != 0) {
    unlink(temporary.c_str());
    SetLastError(error == EEXIST ? ERROR_FILE_EXISTS : CodeFromLocalErrno(error));
    return FALSE;
  }
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL FtpDeleteFileA(HINTERNET connect, LPCSTR file_name) {
  std::shared_ptr<Connection> connection = FindFtp(connect);
  if (!connection) return FALSE;
  if (file_name == nullptr || *file_name == 0 || HasLineBreak(file_name)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (FaultInjected("FtpDeleteFileA", file_name)) return FALSE;
  std::lock_guard<std::mutex> hold(connection->call);
  Prepare(*connection, connection.get());
  CURL* curl = connection->curl;
  std::string url = "ftp://" + UrlHost(connection->host, connection->port) + "/";
  std::string command = "DELE " + ServerPath(*connection, file_name);
  curl_slist* quote = curl_slist_append(nullptr, command.c_str());
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  curl_easy_setopt(curl, CURLOPT_QUOTE, quote);
  DWORD error = Performed(*connection, Perform(curl));
  curl_easy_setopt(curl, CURLOPT_QUOTE, nullptr);
  curl_slist_free_all(quote);
  if (error != ERROR_SUCCESS) return Fail(error);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}
