// The objects behind HINTERNET handles and the libcurl set-up that the FTP
// and HTTP halves share. Internal to the layer.
#pragma once

#include <curl/curl.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/win32/posix/handle_table.h"
#include "platform/win32/posix/wininet.h"

namespace korda::win32::inet {

// Time-outs in milliseconds as InternetSetOption set them; 0 is the default.
struct Timeouts {
  DWORD connect_ms = 0;
  DWORD receive_ms = 0;
  DWORD send_ms = 0;
};

class InternetObject : public KernelObject {
 public:
  // A handle closed under a running call cancels that call at its next
  // progress report.
  void OnClose() override { closed = true; }
  std::atomic<bool> closed{false};

  Timeouts GetTimeouts() {
    std::lock_guard<std::mutex> hold(timeouts_mutex);
    return timeouts;
  }
  std::mutex timeouts_mutex;  // guards timeouts
  Timeouts timeouts;
};

class Session : public InternetObject {
 public:
  std::string agent;
  bool direct = false;  // INTERNET_OPEN_TYPE_DIRECT: never a proxy
};

class Connection : public InternetObject {
 public:
  ~Connection() override {
    if (curl) curl_easy_cleanup(curl);
  }
  std::shared_ptr<Session> session;
  DWORD service = 0;
  std::string host;  // as given; bracketed in URLs when it is an IPv6 literal
  unsigned port = 0;
  std::string user, password;  // empty user: anonymous

  // FTP: one easy handle keeps the control connection and its login for
  // every call on this connection; `call` serialises the calls.
  std::mutex call;
  CURL* curl = nullptr;
  std::string entry_path;  // the login folder ("/..."), empty when unknown
  // The server's reply lines so far in the running call; guarded by `call`.
  std::string reply;
  bool reply_open = false;  // inside a reply of several lines
  // Guarded by `call` too: the login of InternetConnectA went through; the
  // running call is opening a control connection, greeting and logging in
  // (libcurl does so again inside any call, even between the listing and
  // the matching of a wildcard, when the server has closed the last one).
  bool logged_in = false;
  bool logging_in = false;
};

// The reply that the connection's call received last becomes this
// thread's InternetGetLastResponseInfoA text, with the call's code.
void KeepLastResponse(const Connection& connection, DWORD code);

// Logs in on a new FTP connection (wininet_ftp.cc); false with the last
// error set when the server cannot be reached or refuses the login.
bool FtpLogin(Connection& connection);

// Brings libcurl up once per process (also run before main).
void EnsureCurl();

// A time-out in whole seconds: 0 is the default of 60 s, and 1..999 ms
// count as one second (libcurl's time-outs here take whole seconds).
long TimeoutSeconds(DWORD ms);

// "http://host:port" style prefix; IPv6 literals get brackets.
std::string UrlHost(const std::string& host, unsigned port);

// Options every easy handle gets: no signals, the connect time-out, proxy rules,
// and the progress callback that is the call's suspension point and cancels
// it when `owner`'s handle is closed. `owner` must outlive the perform.
void ApplyCommonOptions(CURL* curl, const Timeouts& timeouts, const Session& session, const std::string& host,
                        InternetObject* owner);

// curl_easy_perform between two suspension points.
CURLcode Perform(CURL* curl);

// The transfer on `multi` (which keeps the connection for the next one),
// ended as CURLE_OPERATION_TIMEDOUT when no byte has come or gone for
// receive_ms (0: 60 s) since the connection was made or the last byte. It
// installs its own progress callback, which still cancels the transfer when
// `owner`'s handle is closed.
CURLcode PerformUntilIdle(CURL* curl, CURLM* multi, InternetObject* owner, DWORD receive_ms);

enum class Protocol { kFtp, kHttp };
// The WinINet code for a failed transfer.
DWORD CodeFromCurl(CURLcode code, Protocol protocol, CURL* curl);

// Wide text to UTF-8 (NULL gives "").
std::string Utf8(LPCWSTR text);

// True for a fault rule that matched; the last error is then set.
bool FaultInjected(const char* function, const std::string& subject);

template <class T>
std::shared_ptr<T> FindInternet(HINTERNET handle) {
  std::shared_ptr<InternetObject> object = FindHandleAs<InternetObject>(handle);
  if (!object) return nullptr;
  std::shared_ptr<T> typed = std::dynamic_pointer_cast<T>(object);
  if (!typed) SetLastError(ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
  return typed;
}

}  // namespace korda::win32::inet
