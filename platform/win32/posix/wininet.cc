// WinINet handles, options and connections, and the libcurl set-up that the
// FTP (wininet_ftp.cc) and HTTP (wininet_http.cc) calls share.
#include "platform/win32/posix/wininet.h"

#include <arpa/inet.h>
#include <openssl/x509_vfy.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>

#include "platform/win32/posix/codepage.h"
#include "platform/win32/posix/faults.h"
#include "platform/win32/posix/wait.h"
#include "platform/win32/posix/wininet_objects.h"

namespace korda::win32::inet {
namespace {

// Compares text only, with no name lookup. inet_pton takes a complete dotted address, so a name
// such as 127.example.com does not count as loopback.
bool IsLoopback(const std::string& host) {
  if (host == "localhost" || host == "::1" || host == "[::1]") return true;
  in_addr address;
  return inet_pton(AF_INET, host.c_str(), &address) == 1 && (ntohl(address.s_addr) >> 24) == 127;
}

// Runs on the transferring thread, so a suspended thread parks here in mid-transfer. A return of 1
// makes libcurl stop with CURLE_ABORTED_BY_CALLBACK, which CodeFromCurl turns into
// ERROR_INTERNET_OPERATION_CANCELLED.
int OnProgress(void* owner, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  SuspensionPoint();
  return static_cast<InternetObject*>(owner)->closed ? 1 : 0;
}

// What PerformUntilIdle's progress callback knows of its transfer.
struct IdleWatch {
  InternetObject* owner = nullptr;
  CURL* curl = nullptr;
  bool connected = false;
  // Starting at -1 makes even a first total of 0 count as a change.
  curl_off_t bytes = -1;  // head and body bytes received and body bytes sent so far
  // Means nothing until a callback stamps it; the idle check reads it only after `connected` is
  // set, and OnConnected stamps it as well.
  std::chrono::steady_clock::time_point last;  // when `bytes` last changed
};

// libcurl calls it once a connection is made or taken from the pool, before
// the request goes out: from here on silence counts.
int OnConnected(void* data, char*, char*, int, int) {
  auto* watch = static_cast<IdleWatch*>(data);
  watch->connected = true;
  // Without this stamp the time spent on resolving and connecting, which has its own time-out,
  // would count against the receive time-out.
  watch->last = std::chrono::steady_clock::now();
  return CURL_PREREQFUNC_OK;
}

int OnWatchedProgress(void* data, curl_off_t, curl_off_t received, curl_off_t, curl_off_t sent) {
  auto* watch = static_cast<IdleWatch*>(data);
  long head = 0;
  curl_easy_getinfo(watch->curl, CURLINFO_HEADER_SIZE, &head);
  // libcurl's progress figures cover bodies only. Adding the header size lets a response whose
  // headers arrive slowly, say 120 bytes and then 180, count as active.
  curl_off_t bytes = received + sent + head;
  // Tests for a difference and not for growth, so a total that restarts lower also counts as
  // activity.
  if (bytes != watch->bytes) {
    watch->bytes = bytes;
    watch->last = std::chrono::steady_clock::now();
  }
  return OnProgress(watch->owner, 0, 0, 0, 0);
}

// Host names and addresses only: nothing that could change what the URL
// built from it means.
bool PlausibleHost(const std::string& host) {
  if (host.empty()) return false;
  for (unsigned char c : host) {
    // Brackets are refused too, so an IPv6 address must come bare; UrlHost adds them. The loop
    // variable is unsigned because isalnum is undefined for negative values.
    if (!(isalnum(c) || c == '.' || c == '-' || c == '_' || c == ':')) return false;
  }
  return true;
}

// What InternetGetLastResponseInfoA gives this thread.
struct LastResponse {
  DWORD code = ERROR_SUCCESS;
  std::string text;
};
// One per thread, so no lock is needed, and an FTP call on another thread cannot replace the reply
// before this thread fetches it.
thread_local LastResponse last_response;

struct CurlStart {
  CurlStart() { EnsureCurl(); }
} curl_start;  // before main: before any thread of the program exists

// Looks for CR and LF alone; other control characters pass. Null counts as having none.
bool HasControl(const char* text) {
  for (; text && *text; ++text) {
    if (*text == '\r' || *text == '\n') return true;
  }
  return false;
}

HINTERNET OpenSession(const std::string& agent, DWORD access_type, DWORD flags, const char* function) {
  EnsureCurl();
  if (FaultInjected(function, agent)) return nullptr;
  const DWORD kAsync = 0x10000000;  // INTERNET_FLAG_ASYNC: callbacks are not built
  // The proxy arguments are dropped by both callers, so an access type that needs a named proxy is
  // refused here instead of being quietly ignored.
  if ((access_type != INTERNET_OPEN_TYPE_PRECONFIG && access_type != INTERNET_OPEN_TYPE_DIRECT &&
       access_type != INTERNET_OPEN_TYPE_PRECONFIG_WITH_NO_AUTOPROXY) ||
      (flags & kAsync)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto session = std::make_shared<Session>();
  session->agent = agent;
  session->direct = access_type == INTERNET_OPEN_TYPE_DIRECT;
  HINTERNET handle = AddHandle(session);
  if (handle) SetLastError(ERROR_SUCCESS);
  return handle;
}

// Handle, option and buffer are checked in that order, and nothing is stored unless all three
// pass.
BOOL SetOption(HINTERNET internet, DWORD option, LPVOID buffer, DWORD buffer_length) {
  std::shared_ptr<InternetObject> object = FindInternet<InternetObject>(internet);
  if (!object) return FALSE;
  if (option != INTERNET_OPTION_CONNECT_TIMEOUT && option != INTERNET_OPTION_RECEIVE_TIMEOUT &&
      option != INTERNET_OPTION_SEND_TIMEOUT) {
    SetLastError(ERROR_INTERNET_INVALID_OPTION);
    return FALSE;
  }
  if (buffer == nullptr || buffer_length < sizeof(DWORD)) {
    SetLastError(ERROR_INTERNET_BAD_OPTION_LENGTH);
    return FALSE;
  }
  // A longer buffer is accepted but only its first DWORD is read. Zero is stored as it is;
  // TimeoutSeconds and PerformUntilIdle read it as 60 seconds.
  DWORD value = *static_cast<const DWORD*>(buffer);
  {
    std::lock_guard<std::mutex> hold(object->timeouts_mutex);
    if (option == INTERNET_OPTION_CONNECT_TIMEOUT) object->timeouts.connect_ms = value;
    if (option == INTERNET_OPTION_RECEIVE_TIMEOUT) object->timeouts.receive_ms = value;
    if (option == INTERNET_OPTION_SEND_TIMEOUT) object->timeouts.send_ms = value;
  }
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

// The handle is published last, after every check and the FTP login, so a failed connect leaves
// nothing for the caller to close. For HTTP nothing goes over the network here.
HINTERNET Connect(HINTERNET internet, const std::string& server, INTERNET_PORT port, const char* user,
                  const char* password, DWORD service, const char* function) {
  std::shared_ptr<Session> session = FindInternet<Session>(internet);
  if (!session) return nullptr;
  if (service != INTERNET_SERVICE_FTP && service != INTERNET_SERVICE_HTTP) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // A CR or LF in the login would add an FTP command.
  if (HasControl(user) || HasControl(password)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // FTP without a port gets the default 21. HTTP without one keeps 0, for which UrlHost writes no
  // port at all.
  unsigned effective_port = port != INTERNET_INVALID_PORT_NUMBER ? port
                            : service == INTERNET_SERVICE_FTP     ? INTERNET_DEFAULT_FTP_PORT
                                                                  : 0;  // HTTP: by the request's scheme
  // The subject has the form host:port, such as "example.com:21"; HTTP without a port gives
  // "example.com:0". This precedes the host check, so a fault can be set for a name that would be
  // refused.
  if (FaultInjected(function, server + ":" + std::to_string(effective_port ? effective_port : port))) return nullptr;
  if (!PlausibleHost(server)) {
    SetLastError(ERROR_INTERNET_NAME_NOT_RESOLVED);
    return nullptr;
  }
  auto connection = std::make_shared<Connection>();
  connection->session = session;
  // A copy: a time-out set on the session later does not reach this connection. No lock is needed,
  // as no other thread can see the new object yet.
  connection->timeouts = session->GetTimeouts();
  connection->service = service;
  connection->host = server;
  connection->port = effective_port;
  // A std::string must not be built from null. With an empty user, the FTP set-up leaves the
  // credentials unset and libcurl logs in as anonymous.
  connection->user = user ? user : "";
  connection->password = password ? password : "";
  // FtpLogin has already set the last error, so it must not be overwritten here.
  if (service == INTERNET_SERVICE_FTP && !FtpLogin(*connection)) return nullptr;
  HINTERNET handle = AddHandle(connection);
  if (handle) SetLastError(ERROR_SUCCESS);
  return handle;
}

}  // namespace

// Copies the text, so the reply stays readable after the connection is closed or reused. It must
// run on the thread that made the call.
void KeepLastResponse(const Connection& connection, DWORD code) {
  last_response.code = code;
  last_response.text = connection.reply;
}

long TimeoutSeconds(DWORD ms) {
  const DWORD kDefaultMs = 60000;
  if (ms == 0) ms = kDefaultMs;
  // Rounds up: 1500 ms gives 2 s and 1 ms gives 1 s, never 0, which libcurl would not take as a
  // short limit. The 64-bit sum matters for INFINITE: in 32 bits 0xFFFFFFFF + 999 wraps to 998 and
  // would give 0.
  return (long)(((uint64_t)ms + 999) / 1000);
}

void EnsureCurl() {
  // Both the static object above and every InternetOpen come through here, in whatever order
  // static objects are built; call_once makes the global set-up run once.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string UrlHost(const std::string& host, unsigned port) {
  // A colon marks a bare IPv6 address: "::1" with port 8080 gives "[::1]:8080", while
  // "example.com" with port 0 stays "example.com". host[0] is read only after a colon was found,
  // so the string is not empty.
  std::string name = host.find(':') != std::string::npos && host[0] != '[' ? "[" + host + "]" : host;
  return port ? name + ":" + std::to_string(port) : name;
}

// The handle keeps `owner` as a raw pointer, so the caller must keep that object alive during the
// transfer. After curl_easy_reset these options are gone and must be applied again.
void ApplyCommonOptions(CURL* curl, const Timeouts& timeouts, const Session& session, const std::string& host,
                        InternetObject* owner) {
  // Keeps libcurl from using signals for its time-outs, which would not suit a program with many
  // threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, TimeoutSeconds(timeouts.connect_ms));
  // An empty string turns every proxy off, including those named in environment variables; with
  // the option unset libcurl would use them.
  if (session.direct || IsLoopback(host)) curl_easy_setopt(curl, CURLOPT_PROXY, "");
  if (!session.agent.empty()) curl_easy_setopt(curl, CURLOPT_USERAGENT, session.agent.c_str());
  // Progress reporting is off by default, and OnProgress would then never be called.
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, OnProgress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, owner);
}

// Stalls are left to the limits set on the handle, as the FTP set-up does. The second suspension
// point parks a thread suspended meanwhile before it acts on the result.
CURLcode Perform(CURL* curl) {
  SuspensionPoint();
  CURLcode code = curl_easy_perform(curl);
  SuspensionPoint();
  return code;
}

// Call it after ApplyCommonOptions, whose progress callback it replaces; the new one still passes
// on to OnProgress, so closing and suspension keep working.
CURLcode PerformUntilIdle(CURL* curl, CURLM* multi, InternetObject* owner, DWORD receive_ms) {
  // libcurl's own stall check averages the speed over some 5 s, so a peer
  // that stops after a burst was given seconds more than the time-out; here
  // the loop wakes for the moment the time-out runs out.
  const std::chrono::milliseconds limit(receive_ms ? receive_ms : 60000);
  const std::chrono::milliseconds kLongestWait(200);  // suspension and closing are seen this soon
  SuspensionPoint();
  // The handle is given pointers to this local, which ends with the call, so these options must be
  // set anew before the handle performs again.
  IdleWatch watch;
  watch.owner = owner;
  watch.curl = curl;
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, OnWatchedProgress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &watch);
  curl_easy_setopt(curl, CURLOPT_PREREQFUNCTION, OnConnected);
  curl_easy_setopt(curl, CURLOPT_PREREQDATA, &watch);
  if (curl_multi_add_handle(multi, curl) != CURLM_OK) return CURLE_FAILED_INIT;
  // Stays the answer if libcurl has nothing running but left no completion message.
  CURLcode result = CURLE_FAILED_INIT;
  for (;;) {
    int running = 0;
    CURLMcode code = curl_multi_perform(multi, &running);
    if (code != CURLM_OK) {
      result = code == CURLM_OUT_OF_MEMORY ? CURLE_OUT_OF_MEMORY : CURLE_FAILED_INIT;
      break;
    }
    bool done = false;
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
      if (message->msg == CURLMSG_DONE && message->easy_handle == curl) {
        result = message->data.result;
        done = true;
      }
    }
    // Comes before the idle check, so a transfer that has just finished is reported with its own
    // result even if the limit has passed.
    if (done || running == 0) break;
    std::chrono::milliseconds wait = kLongestWait;
    // Until a connection exists only libcurl's connect time-out applies.
    if (watch.connected) {
      auto idle = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - watch.last);
      if (idle >= limit) {
        result = CURLE_OPERATION_TIMEDOUT;
        break;
      }
      // With a limit of 1000 ms, 300 ms of silence waits the full 200 ms and 900 ms waits 100. As
      // idle is below the limit here, the wait is at least 1 ms and the loop does not spin.
      wait = std::min(wait, limit - idle);
    }
    // Returns early on socket activity, and sleeps for the time given even when libcurl has no
    // socket to watch yet.
    curl_multi_poll(multi, nullptr, 0, static_cast<int>(wait.count()), nullptr);
  }
  curl_multi_remove_handle(multi, curl);  // a cut transfer's connection is closed, a whole one kept
  SuspensionPoint();
  return result;
}

// `curl` is read only for a failed certificate check, so call this before the handle is reset or
// used again.
DWORD CodeFromCurl(CURLcode code, Protocol protocol, CURL* curl) {
  bool ftp = protocol == Protocol::kFtp;
  switch (code) {
    case CURLE_OK:
      return ERROR_SUCCESS;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return ERROR_INTERNET_NAME_NOT_RESOLVED;
    case CURLE_COULDNT_CONNECT:
      return ERROR_INTERNET_CANNOT_CONNECT;
    case CURLE_OPERATION_TIMEDOUT:
      return ERROR_INTERNET_TIMEOUT;
    case CURLE_LOGIN_DENIED:
      return ERROR_INTERNET_LOGIN_FAILURE;
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
      return ERROR_INTERNET_INVALID_URL;
    case CURLE_ABORTED_BY_CALLBACK:
      return ERROR_INTERNET_OPERATION_CANCELLED;
    case CURLE_OUT_OF_MEMORY:
    case CURLE_FILESIZE_EXCEEDED:
      return ERROR_NOT_ENOUGH_MEMORY;
    case CURLE_TOO_MANY_REDIRECTS:
      return ERROR_HTTP_REDIRECT_FAILED;
    // The server refused a command: WinINet's "see the server's response".
    case CURLE_REMOTE_ACCESS_DENIED:
    case CURLE_REMOTE_FILE_NOT_FOUND:
    case CURLE_QUOTE_ERROR:
    case CURLE_FTP_COULDNT_RETR_FILE:
    case CURLE_FTP_COULDNT_SET_TYPE:
    case CURLE_FTP_WEIRD_PASV_REPLY:
    case CURLE_FTP_WEIRD_227_FORMAT:
    case CURLE_FTP_WEIRD_PASS_REPLY:
    case CURLE_FTP_CANT_GET_HOST:
    case CURLE_FTP_ACCEPT_FAILED:
      // Performed changes this code to ERROR_INTERNET_LOGIN_FAILURE when the refusal came while an
      // established connection was logging in again.
      return ERROR_INTERNET_EXTENDED_ERROR;
    case CURLE_WEIRD_SERVER_REPLY:
      return ftp ? ERROR_INTERNET_EXTENDED_ERROR : ERROR_HTTP_INVALID_SERVER_RESPONSE;
    case CURLE_GOT_NOTHING:
      return ftp ? ERROR_FTP_DROPPED : ERROR_HTTP_INVALID_SERVER_RESPONSE;
    case CURLE_PARTIAL_FILE:
    case CURLE_SEND_ERROR:
      return ftp ? ERROR_FTP_DROPPED : ERROR_INTERNET_CONNECTION_ABORTED;
    case CURLE_RECV_ERROR:
      return ftp ? ERROR_FTP_DROPPED : ERROR_INTERNET_CONNECTION_RESET;
    case CURLE_PEER_FAILED_VERIFICATION: {
      long verify = X509_V_OK;
      curl_easy_getinfo(curl, CURLINFO_SSL_VERIFYRESULT, &verify);
      if (verify == X509_V_ERR_CERT_HAS_EXPIRED || verify == X509_V_ERR_CERT_NOT_YET_VALID)
        return ERROR_INTERNET_SEC_CERT_DATE_INVALID;
      // A chain that verified fails on the name, which libcurl checks after
      // it (and then reports as "unspecified").
      if (verify == X509_V_OK || verify == X509_V_ERR_UNSPECIFIED || verify == X509_V_ERR_HOSTNAME_MISMATCH)
        return ERROR_INTERNET_SEC_CERT_CN_INVALID;
      // Other chain failures end here, such as a self-signed certificate.
      return ERROR_INTERNET_INVALID_CA;
    }
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_USE_SSL_FAILED:
      return ERROR_INTERNET_SECURITY_CHANNEL_ERROR;
    default:
      // A failed local write also lands here, but FtpGetFileA reports the saved errno in its
      // place.
      return ERROR_INTERNET_INTERNAL_ERROR;
  }
}

std::string Utf8(LPCWSTR text) {
  if (text == nullptr || *text == 0) return "";
  // A length of -1 makes the count include the terminating zero: "abc" gives 4, the buffer takes 4
  // bytes, and the resize below cuts it back to 3. A failed conversion gives an empty string, just
  // as null does.
  int length = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (length <= 0) return "";
  std::string out((size_t)length, '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, &out[0], length, nullptr, nullptr);
  out.resize((size_t)length - 1);
  return out;
}

// On true the last error is already set, and the caller must return its failure value at once.
bool FaultInjected(const char* function, const std::string& subject) {
  uint32_t error = 0;
  if (!faults::Injected(function, subject.c_str(), &error)) return false;
  SetLastError(error);
  return true;
}

}  // namespace korda::win32::inet

using namespace korda::win32;
using namespace korda::win32::inet;

HINTERNET InternetOpenA(LPCSTR agent, DWORD access_type, LPCSTR, LPCSTR, DWORD flags) {
  return OpenSession(agent ? agent : "", access_type, flags, "InternetOpenA");
}

HINTERNET InternetOpenW(LPCWSTR agent, DWORD access_type, LPCWSTR, LPCWSTR, DWORD flags) {
  return OpenSession(Utf8(agent), access_type, flags, "InternetOpenW");
}

BOOL InternetSetOptionA(HINTERNET internet, DWORD option, LPVOID buffer, DWORD buffer_length) {
  // The value is a binary DWORD and not text, so the A and W forms need no conversion.
  return SetOption(internet, option, buffer, buffer_length);
}

BOOL InternetSetOptionW(HINTERNET internet, DWORD option, LPVOID buffer, DWORD buffer_length) {
  return SetOption(internet, option, buffer, buffer_length);
}

HINTERNET InternetConnectA(HINTERNET internet, LPCSTR server, INTERNET_PORT port, LPCSTR user, LPCSTR password,
                           DWORD service, DWORD, DWORD_PTR) {
  return Connect(internet, server ? server : "", port, user, password, service, "InternetConnectA");
}

HINTERNET InternetConnectW(HINTERNET internet, LPCWSTR server, INTERNET_PORT port, LPCWSTR user, LPCWSTR password,
                           DWORD service, DWORD, DWORD_PTR) {
  // Named locals, because Connect receives pointers into them. A null login stays null instead of
  // becoming a pointer to an empty string.
  std::string narrow_user = Utf8(user), narrow_password = Utf8(password);
  return Connect(internet, Utf8(server), port, user ? narrow_user.c_str() : nullptr,
                 password ? narrow_password.c_str() : nullptr, service, "InternetConnectW");
}

BOOL InternetCloseHandle(HINTERNET internet) {
  // Checks the kind first, so that a handle of another kind stays in the table it shares with
  // these.
  if (!FindHandleAs<InternetObject>(internet)) return FALSE;
  std::shared_ptr<KernelObject> object = RemoveHandle(internet);
  // Another thread may have closed the handle since the check; only the one that removed it goes
  // on to OnClose. Calls still running hold their own reference to the object.
  if (!object) return FALSE;
  object->OnClose();
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL InternetGetLastResponseInfoA(LPDWORD error, LPSTR buffer, LPDWORD buffer_length) {
  if (buffer_length == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Set even when the buffer proves too small, so a first call made only to learn the size already
  // gives the code.
  if (error) *error = last_response.code;
  const std::string& text = last_response.text;
  // Equality is too short because of the terminating zero: a 5-character reply needs 6 bytes, so a
  // buffer of 5 fails and reports 6, while success reports 5. The reply is kept, so the caller can
  // retry.
  if (buffer == nullptr || *buffer_length <= text.size()) {
    *buffer_length = (DWORD)text.size() + 1;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  memcpy(buffer, text.c_str(), text.size() + 1);
  *buffer_length = (DWORD)text.size();
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}
