// WinINet's HTTP client calls on libcurl: one easy handle per request, one
// whole exchange per HttpSendRequestW, the final response held here.
#include <openssl/ssl.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "platform/win32/posix/codepage.h"
#include "platform/win32/posix/wininet_objects.h"

namespace korda::win32::inet {
namespace {

// 16 MiB, enforced twice: libcurl turns down a larger declared length through
// CURLOPT_MAXFILESIZE_LARGE, and OnBody stops a body whose length was not declared.
constexpr size_t kMaxBody = 16u << 20;
// Caps both InternetQueryDataAvailable and InternetReadFile, so the size one announces is a size
// the other can deliver in one call.
constexpr size_t kPiece = 8192;
constexpr long kMaxRedirects = 10;

// HttpOpenRequestW fills in the target and publishes the handle, SendRequest runs the exchange and
// stores the response, and the query and read calls then work from memory alone. Each call holds a
// shared_ptr, so closing the handle under it does not free the request.
class HttpRequest : public InternetObject {
 public:
  // Either pointer may be null here: HttpOpenRequestW drops a half-built request when one of the
  // two inits fails.
  ~HttpRequest() override {
    if (multi) curl_multi_cleanup(multi);
    if (curl) curl_easy_cleanup(curl);
  }
  // Keeps the host and the session alive for later sends, even after the program has closed the
  // connection's handle.
  std::shared_ptr<Connection> connection;
  std::string verb;
  std::string url;  // scheme://host:port + the escaped target
  bool follow_redirects = true;

  // The fields above are filled before AddHandle and not changed afterwards, which is why
  // SendRequest may read url before it takes this lock.
  std::mutex call;  // serialises the calls on this request; guards the rest
  CURL* curl = nullptr;
  CURLM* multi = nullptr;  // runs every send; its pool keeps the connection between them
  // True only after a complete transfer; a failed resend leaves it false, so the earlier response
  // is gone too.
  bool answered = false;
  long status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // of the final response
  std::string body;
  // Offset of the next unread byte of body. It must not pass body.size(), as the unsigned
  // difference of the two is the number of bytes left.
  size_t read = 0;
  // Lets SendRequest tell OnBody's refusal from other write errors, which libcurl reports with the
  // same code.
  bool too_large = false;
  // A member because libcurl keeps only the pointer given as CURLOPT_SSL_CTX_DATA, so the text
  // must outlive the transfer.
  std::string ca_file;  // KORDA_WINPORT_CA_FILE as the send saw it
};

// Only what may not stand in a request line is escaped; a '%' stays, so a
// target the program escaped itself goes out as it is. '#' is escaped too:
// in a URL it would end the path and what follows it would not be sent.
std::string EscapeTarget(const std::string& path) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Unsigned, so that UTF-8 bytes compare as 0x80 and up and the shift below gives an index from 0
  // to 15. The bytes C3 A9 become "%C3%A9", a space "%20".
  for (unsigned char c : path) {
    if (c <= 0x20 || c >= 0x7f || strchr("\"#<>\\^`{|}", c) != nullptr) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += (char)c;
    }
  }
  return out;
}

// libcurl calls this once per header line, status lines included, for every response of the
// exchange. After a 302 and then a 200, only the headers of the 200 are left.
size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* request = static_cast<HttpRequest*>(user);
  size_t total = size * count;
  // The data has no terminating zero, so the length must be passed.
  std::string line(data, total);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  if (line.compare(0, 5, "HTTP/") == 0) {
    request->headers.clear();  // an interim or redirect response ends here
  } else if (!line.empty() && (line[0] == ' ' || line[0] == '\t')) {
    if (!request->headers.empty()) request->headers.back().second += " " + line.substr(line.find_first_not_of(" \t"));
  } else if (size_t colon = line.find(':'); colon != std::string::npos) {
    std::string value = line.substr(colon + 1);
    size_t start = value.find_first_not_of(" \t");
    // An empty value finds no start, and substr would throw on npos.
    value = start == std::string::npos ? "" : value.substr(start);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.pop_back();
    // Repeated names stay separate and in order of arrival; QueryText's index counts on that.
    request->headers.emplace_back(line.substr(0, colon), value);
  }
  return total;
}

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* request = static_cast<HttpRequest*>(user);
  size_t total = size * count;
  // Tested before the append, so body never exceeds the limit, while exactly 16 MiB still passes.
  // Returning 0 for a non-empty piece makes libcurl end the transfer with a write error.
  if (request->body.size() + total > kMaxBody) {
    request->too_large = true;
    return 0;
  }
  request->body.append(data, total);
  return total;
}

// libcurl runs this after loading its own certificates, so the file adds to the trusted ones and
// does not replace them.
CURLcode AddCaFile(CURL*, void* ssl_context, void* file) {
  if (SSL_CTX_load_verify_locations(static_cast<SSL_CTX*>(ssl_context), static_cast<const char*>(file), nullptr) != 1)
    return CURLE_SSL_CACERT_BADFILE;
  return CURLE_OK;
}

// The header text split into lines; a line with an empty value is sent
// with an empty value ("Name;" is libcurl's form for that). False for a
// line that is not a header.
bool HeaderList(const std::string& text, curl_slist** list) {
  size_t start = 0;
  while (start < text.size()) {
    // Either character ends a line. "A: 1\r\nB: 2" gives "A: 1", an empty line between \r and \n
    // that the blank test skips, then "B: 2".
    size_t end = text.find_first_of("\r\n", start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    if (line.find_first_not_of(" \t") == std::string::npos) continue;
    size_t colon = line.find(':');
    // The lines accepted so far remain in *list on failure, and the caller frees them.
    if (colon == std::string::npos || colon == 0) return false;
    std::string name = line.substr(0, colon);
    if (name.find_first_of(" \t") != std::string::npos) return false;
    std::string value = line.substr(colon + 1);
    // libcurl reads "Accept:" without a value as an order to leave out its own Accept header,
    // hence the other form.
    if (value.find_first_not_of(" \t") == std::string::npos) line = name + ";";
    *list = curl_slist_append(*list, line.c_str());
  }
  return true;
}

const char* HeaderName(DWORD query) {
  switch (query) {
    case HTTP_QUERY_CONTENT_TYPE:
      return "Content-Type";
    case HTTP_QUERY_CONTENT_LENGTH:
      return "Content-Length";
    case HTTP_QUERY_WWW_AUTHENTICATE:
      return "WWW-Authenticate";
    case HTTP_QUERY_PROXY_AUTHENTICATE:
      return "Proxy-Authenticate";
    default:
      return nullptr;
  }
}

// The text that a query asks for; false with the last error set.
bool QueryText(HttpRequest& request, DWORD level, LPDWORD index, std::string* text) {
  // The low 16 bits name the item; the flags lie above them and are tested on level itself.
  DWORD query = level & 0xFFFF;
  if (level & HTTP_QUERY_FLAG_REQUEST_HEADERS) {
    if (query != HTTP_QUERY_REQUEST_METHOD) {
      SetLastError(ERROR_HTTP_HEADER_NOT_FOUND);
      return false;
    }
    *text = request.verb;
    return true;
  }
  // The verb is known from the start, so this comes before the test for a response.
  if (query == HTTP_QUERY_REQUEST_METHOD) {
    *text = request.verb;
    return true;
  }
  if (!request.answered) {
    SetLastError(ERROR_INTERNET_INCORRECT_HANDLE_STATE);
    return false;
  }
  if (query == HTTP_QUERY_STATUS_CODE) {
    *text = std::to_string(request.status);
    return true;
  }
  const char* name = HeaderName(query);
  if (name == nullptr) {
    SetLastError(ERROR_HTTP_INVALID_QUERY_REQUEST);
    return false;
  }
  // With two WWW-Authenticate headers, index 0 gives the first and becomes 1, then gives the
  // second and becomes 2, and the next call finds nothing. A null index means the first match.
  DWORD wanted = index ? *index : 0, seen = 0;
  for (const auto& header : request.headers) {
    if (strcasecmp(header.first.c_str(), name) != 0) continue;
    if (seen++ == wanted) {
      *text = header.second;
      if (index) *index = wanted + 1;
      return true;
    }
  }
  SetLastError(ERROR_HTTP_HEADER_NOT_FOUND);
  return false;
}

BOOL QueryInfo(HINTERNET handle, DWORD level, LPVOID buffer, LPDWORD length, LPDWORD index, bool wide) {
  std::shared_ptr<HttpRequest> request = FindInternet<HttpRequest>(handle);
  if (!request) return FALSE;
  if (length == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Held to the end, so the text comes from one response even when another thread sends again;
  // that thread waits, or this one does.
  std::lock_guard<std::mutex> hold(request->call);
  std::string text;
  if (!QueryText(*request, level, index, &text)) return FALSE;
  if (level & HTTP_QUERY_FLAG_NUMBER) {
    char* end = nullptr;
    unsigned long number = strtoul(text.c_str(), &end, 10);
    // The whole text must be a number: "200" passes, "text/html" does not. strtoul would accept a
    // minus sign and wrap the value, so it is refused here.
    if (text.empty() || *end != 0 || text[0] == '-') {
      SetLastError(ERROR_HTTP_INVALID_HEADER);
      return FALSE;
    }
    if (buffer == nullptr || *length < sizeof(DWORD)) {
      *length = sizeof(DWORD);
      SetLastError(ERROR_INSUFFICIENT_BUFFER);
      return FALSE;
    }
    *static_cast<DWORD*>(buffer) = (DWORD)number;
    *length = sizeof(DWORD);
    SetLastError(ERROR_SUCCESS);
    return TRUE;
  }
  // Lengths are in bytes; on success without the terminating zero, when the
  // buffer is short the size that would hold the text and its zero.
  std::wstring wide_text;
  size_t unit = 1, count = text.size();
  if (wide) {
    // The first call only counts. The explicit length leaves the terminating zero out of n, and an
    // n of 0 skips the conversion.
    int n = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), (int)text.size(), nullptr, 0);
    wide_text.resize((size_t)std::max(n, 0));
    if (n > 0) MultiByteToWideChar(CP_UTF8, 0, text.c_str(), (int)text.size(), &wide_text[0], n);
    unit = sizeof(WCHAR);
    count = wide_text.size();
  }
  // For the status text "200", needed is 4 units, and the length reported on success is 3 units.
  DWORD needed = (DWORD)((count + 1) * unit);
  if (buffer == nullptr || *length < needed) {
    *length = needed;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  if (wide) {
    memcpy(buffer, wide_text.c_str(), needed);
  } else {
    memcpy(buffer, text.c_str(), needed);
  }
  *length = needed - (DWORD)unit;
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

}  // namespace
}  // namespace korda::win32::inet

using namespace korda::win32;
using namespace korda::win32::inet;

HINTERNET HttpOpenRequestW(HINTERNET connect, LPCWSTR verb, LPCWSTR object_name, LPCWSTR version, LPCWSTR,
                           LPCWSTR*, DWORD flags, DWORD_PTR) {
  std::shared_ptr<Connection> connection = FindInternet<Connection>(connect);
  if (!connection) return nullptr;
  // FTP connections are Connection objects too, so the type check in FindInternet does not tell
  // them apart.
  if (connection->service != INTERNET_SERVICE_HTTP) {
    SetLastError(ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
    return nullptr;
  }
  std::string method = verb && *verb ? Utf8(verb) : "GET";
  std::string path = Utf8(object_name);
  // A null or empty name becomes "/", and "a b" becomes "/a b", escaped later to "/a%20b".
  if (path.empty() || path[0] != '/') path = "/" + path;
  // Only GET is built: the programs send no body.
  if (method != "GET" || (version && *version && Utf8(version) != "HTTP/1.1")) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (FaultInjected("HttpOpenRequestW", path)) return nullptr;
  auto request = std::make_shared<HttpRequest>();
  request->curl = curl_easy_init();
  request->multi = curl_multi_init();
  if (request->curl == nullptr || request->multi == nullptr) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  bool secure = (flags & INTERNET_FLAG_SECURE) != 0;
  // A port set on the connection wins even over the secure flag; only 0 falls back to the scheme's
  // default.
  unsigned port = connection->port ? connection->port : secure ? INTERNET_DEFAULT_HTTPS_PORT : INTERNET_DEFAULT_HTTP_PORT;
  request->connection = connection;
  // The request gets its own copy, which SendRequest reads. No lock is needed before AddHandle
  // makes the request visible to other threads.
  request->timeouts = connection->GetTimeouts();
  request->verb = method;
  request->url = (secure ? "https://" : "http://") + UrlHost(connection->host, port) + EscapeTarget(path);
  request->follow_redirects = (flags & INTERNET_FLAG_NO_AUTO_REDIRECT) == 0;
  HINTERNET handle = AddHandle(request);
  if (handle) SetLastError(ERROR_SUCCESS);
  return handle;
}

namespace korda::win32::inet {
namespace {

// One send of either form; header_text holds the header bytes to send.
BOOL SendRequest(HINTERNET handle, const std::string& header_text, DWORD optional_length, const char* function) {
  std::shared_ptr<HttpRequest> request = FindInternet<HttpRequest>(handle);
  if (!request) return FALSE;
  if (optional_length != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);  // GET requests carry no body
    return FALSE;
  }
  if (FaultInjected(function, request->url)) return FALSE;
  curl_slist* list = nullptr;
  // Parsed before the lock and the reset below, so a bad header leaves an earlier response
  // readable.
  if (!HeaderList(header_text, &list)) {
    curl_slist_free_all(list);
    SetLastError(ERROR_HTTP_INVALID_HEADER);
    return FALSE;
  }
  // Held for the whole transfer: queries and reads on other threads wait for it. OnClose sets only
  // an atomic flag, so closing the handle can still cancel the transfer.
  std::lock_guard<std::mutex> hold(request->call);
  CURL* curl = request->curl;
  // Every option is cleared here, so each one, callbacks included, must be set again below.
  curl_easy_reset(curl);  // keeps the live connection for the next send
  ApplyCommonOptions(curl, request->GetTimeouts(), *request->connection->session, request->connection->host,
                     request.get());
  curl_easy_setopt(curl, CURLOPT_URL, request->url.c_str());
  // Without this libcurl would shorten "/a/../b" to "/b" before sending.
  curl_easy_setopt(curl, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, request->follow_redirects ? 1L : 0L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, kMaxRedirects);
  // libcurl does not copy the list; it has to live until the transfer ends.
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, request.get());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, request.get());
  curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, (curl_off_t)kMaxBody);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  const char* ca_file = getenv("KORDA_WINPORT_CA_FILE");
  request->ca_file = ca_file ? ca_file : "";
  if (!request->ca_file.empty()) {
    curl_easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, AddCaFile);
    curl_easy_setopt(curl, CURLOPT_SSL_CTX_DATA, (void*)request->ca_file.c_str());
  }
  // Cleared before the transfer, so that a failure cannot leave the previous answer in place.
  request->answered = false;
  request->status = 0;
  request->headers.clear();
  request->body.clear();
  request->read = 0;
  request->too_large = false;
  // OnHeader and OnBody run inside this call with request->call already held, so they must not
  // lock it.
  CURLcode code = PerformUntilIdle(curl, request->multi, request.get(), request->GetTimeouts().receive_ms);
  // Detached before the list is freed, as the handle lives on with its options until the next
  // reset.
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
  curl_slist_free_all(list);
  if (code != CURLE_OK) {
    request->headers.clear();
    request->body.clear();
    // too_large is checked first because the libcurl code alone would only say that writing
    // failed.
    SetLastError(request->too_large ? ERROR_NOT_ENOUGH_MEMORY : CodeFromCurl(code, Protocol::kHttp, curl));
    return FALSE;
  }
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &request->status);
  request->answered = true;
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

}  // namespace
}  // namespace korda::win32::inet

BOOL HttpSendRequestW(HINTERNET handle, LPCWSTR headers, DWORD headers_length, LPVOID, DWORD optional_length) {
  std::string header_text;
  if (headers != nullptr) {
    // -1 means zero-terminated text; any other length counts wide characters, not bytes.
    if (headers_length == (DWORD)-1) {
      header_text = Utf8(headers);
    } else {
      // Utf8 reads up to a zero, which the counted text need not have; the copy supplies one.
      header_text = Utf8(std::wstring(headers, headers_length).c_str());
    }
  }
  return SendRequest(handle, header_text, optional_length, "HttpSendRequestW");
}

// The header bytes go out as they are given.
BOOL HttpSendRequestA(HINTERNET handle, LPCSTR headers, DWORD headers_length, LPVOID, DWORD optional_length) {
  std::string header_text;
  if (headers != nullptr) {
    header_text = headers_length == (DWORD)-1 ? std::string(headers) : std::string(headers, headers_length);
  }
  return SendRequest(handle, header_text, optional_length, "HttpSendRequestA");
}

BOOL HttpQueryInfoA(HINTERNET request, DWORD info_level, LPVOID buffer, LPDWORD buffer_length, LPDWORD index) {
  return QueryInfo(request, info_level, buffer, buffer_length, index, false);
}

BOOL HttpQueryInfoW(HINTERNET request, DWORD info_level, LPVOID buffer, LPDWORD buffer_length, LPDWORD index) {
  return QueryInfo(request, info_level, buffer, buffer_length, index, true);
}

// The whole body is already in memory, so this reports at most one piece without network traffic,
// and 0 once everything is read.
BOOL InternetQueryDataAvailable(HINTERNET file, LPDWORD bytes_available, DWORD, DWORD_PTR) {
  std::shared_ptr<HttpRequest> request = FindInternet<HttpRequest>(file);
  if (!request) return FALSE;
  if (bytes_available == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard<std::mutex> hold(request->call);
  if (!request->answered) {
    SetLastError(ERROR_INTERNET_INCORRECT_HANDLE_STATE);
    return FALSE;
  }
  *bytes_available = (DWORD)std::min(kPiece, request->body.size() - request->read);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL InternetReadFile(HINTERNET file, LPVOID buffer, DWORD bytes_to_read, LPDWORD bytes_read) {
  std::shared_ptr<HttpRequest> request = FindInternet<HttpRequest>(file);
  if (!request) return FALSE;
  if (bytes_read == nullptr || (buffer == nullptr && bytes_to_read > 0)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard<std::mutex> hold(request->call);
  if (!request->answered) {
    SetLastError(ERROR_INTERNET_INCORRECT_HANDLE_STATE);
    return FALSE;
  }
  // Reading a 20000-byte body with a large buffer gives 8192, 8192, 3616 and then 0 bytes; TRUE
  // with 0 bytes marks the end.
  size_t n = std::min({(size_t)bytes_to_read, kPiece, request->body.size() - request->read});
  // A null buffer is allowed when no bytes are asked for, so the copy is skipped then.
  if (n) memcpy(buffer, request->body.data() + request->read, n);
  request->read += n;
  *bytes_read = (DWORD)n;
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}
