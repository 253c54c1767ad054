#include "services/PelmarkService/school_client.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "frame/failure_notice.h"
#include "frame/http_auth.h"
#include "frame/service_hooks.h"
#include "frame/trace_line.h"
#include "services/PelmarkService/geo_object_writer.h"
#include "services/PelmarkService/load_school_file.h"
#include "services/PelmarkService/reply_parsers.h"
#include "services/PelmarkService/settings.h"
#include "services/common/cp1251_to_utf8.h"
#include "services/common/text_helpers.h"

namespace {

constexpr DWORD kChallengeBytes = 2048;
constexpr DWORD kMaxChallengeLines = 8;
// An announced length above this is not trusted for the reservation.
constexpr DWORD kMaxReservedBody = 64u << 20;

// Schools whose thread runs; a school never has two at once.
CRITICAL_SECTION& RunningLock() {
  static CRITICAL_SECTION* lock = [] {
    auto* created = new CRITICAL_SECTION;
    InitializeCriticalSection(created);
    return created;
  }();
  return *lock;
}
std::set<int>& running_schools = *new std::set<int>;
int peak_threads = 0;

// Claims a thread for the school: false when one runs for it already.
bool ClaimSchool(int id) {
  EnterCriticalSection(&RunningLock());
  bool claimed = running_schools.insert(id).second;
  if (claimed && static_cast<int>(running_schools.size()) > peak_threads) peak_threads = running_schools.size();
  LeaveCriticalSection(&RunningLock());
  return claimed;
}

void ReleaseSchool(int id) {
  EnterCriticalSection(&RunningLock());
  running_schools.erase(id);
  LeaveCriticalSection(&RunningLock());
}

// What went wrong with one exchange: the console's text after the request
// and a key that is the same for the same way of failing (the code, not the
// path).
struct ExchangeFailure {
  std::string what, key;
  bool Failed() const { return !key.empty(); }
  void Set(const std::string& text, const std::string& same) {
    what = "failed: " + text;
    key = same;
  }
  // A 2xx reply without what was asked for (an HTML page, a 204, an empty
  // body): the server answers, but nothing is learnt. One key for both
  // requests: a server that answers every request so is said once, by the
  // stations request, as one that is away.
  void SetNoData(const char* asked) {
    what = std::string("gives no ") + asked;
    key = "no data";
  }
};

// The WinINet codes an exchange meets, named.
const char* InternetErrorName(DWORD code) {
  switch (code) {
    case ERROR_INTERNET_TIMEOUT:
      return " time-out";
    case ERROR_INTERNET_NAME_NOT_RESOLVED:
      return " name not resolved";
    case ERROR_INTERNET_CANNOT_CONNECT:
      return " cannot connect";
    case ERROR_INTERNET_CONNECTION_ABORTED:
      return " connection aborted";
    case ERROR_INTERNET_CONNECTION_RESET:
      return " connection reset";
    case ERROR_INTERNET_INVALID_URL:
      return " invalid URL";
    case ERROR_INTERNET_SEC_CERT_CN_INVALID:
      return " certificate name invalid";
    case ERROR_INTERNET_SEC_CERT_DATE_INVALID:
      return " certificate date invalid";
    case ERROR_INTERNET_INVALID_CA:
      return " certificate issuer not trusted";
    case ERROR_INTERNET_SECURITY_CHANNEL_ERROR:
      return " TLS failure";
    case ERROR_HTTP_INVALID_SERVER_RESPONSE:
      return " invalid server response";
    default:
      return "";
  }
}

// A failed WinINet step with the system's code.
void SetStepFailure(ExchangeFailure* failure, const char* step) {
  DWORD code = GetLastError();
  failure->Set(std::string(step) + " [" + std::to_string(code) + InternetErrorName(code) + "]",
               std::string(step) + " " + std::to_string(code));
}

// Whether each request of the school server works (the stations list, and
// each school's by its path), said once per way it fails and once when that
// request works again: one school that keeps failing is not hidden by the
// stations request working in between. The poll and school threads share
// the map, which holds the stations request and the schools of the last
// stations reply (see ForgetUnlistedSchools).
std::mutex& NoticesLock() {
  static std::mutex* lock = new std::mutex;
  return *lock;
}
std::map<std::string, FailureNotice>& RequestNotices() {
  static auto* notices = new std::map<std::string, FailureNotice>;
  return *notices;
}

// Drops the notices of schools that the stations reply no longer lists:
// nothing asks for them any more (a thread that still finishes one adds it
// back until the next pass).
void ForgetUnlistedSchools(const std::vector<int>& ids) {
  std::set<std::string> listed;
  for (int id : ids) listed.insert(std::string(Settings.InfoSchoolPath) + std::to_string(id));
  std::lock_guard<std::mutex> guard(NoticesLock());
  auto& notices = RequestNotices();
  for (auto it = notices.begin(); it != notices.end();) {
    if (it->first != Settings.ListSchoolPath && !listed.count(it->first)) {
      it = notices.erase(it);
    } else {
      ++it;
    }
  }
}

void SayExchange(const char* path, const ExchangeFailure& failure) {
  const PELMARKSETTINGS& s = Settings;
  // The port asked: SCHOOLPORT 0 (or none) is the protocol's default.
  const unsigned port = s.SchoolPort ? s.SchoolPort
                        : s.UseSsl   ? INTERNET_DEFAULT_HTTPS_PORT
                                     : INTERNET_DEFAULT_HTTP_PORT;
  std::lock_guard<std::mutex> guard(NoticesLock());
  auto& notices = RequestNotices();
  if (failure.Failed() && std::strcmp(path, s.ListSchoolPath) != 0) {
    // A server that is away fails each school as it fails the stations
    // request (said before the fan-out): that request's line and its
    // "answers again" stand for them. A school's failure said before keeps
    // its state, so its own "answers again" still comes.
    auto stations = notices.find(s.ListSchoolPath);
    if (stations != notices.end() && stations->second.Current() == failure.key) return;
  }
  FailureNotice& notice = notices.try_emplace(path).first->second;
  if (!failure.Failed()) {
    if (notice.Worked())
      TraceAlways("server", "school server %s:%u: request [%s] answers again\n", s.SchoolServer, port, path);
    return;
  }
  if (notice.Failed(failure.key))
    TraceAlways("server", "school server %s:%u: request [%s] %s\n", s.SchoolServer, port, path,
                failure.what.c_str());
}

// The three handles of one call, closed on every way out.
struct InternetHandles {
  HINTERNET internet = nullptr, connection = nullptr, request = nullptr;
  ~InternetHandles() {
    if (request) InternetCloseHandle(request);
    if (connection) InternetCloseHandle(connection);
    if (internet) InternetCloseHandle(internet);
  }
};

struct WideText {
  wchar_t* text = nullptr;
  ~WideText() { delete[] text; }
};

void SetTimeout(HINTERNET internet, DWORD option, int ms) {
  DWORD value = static_cast<DWORD>(ms);
  InternetSetOptionW(internet, option, &value, sizeof value);
}

// Every WWW-Authenticate line of the reply, one per text line (a server may
// offer several challenges). A line that does not fit fails here: the
// challenges kept before stay.
void KeepChallenges(HINTERNET request, std::string* challenge) {
  std::string lines;
  for (DWORD index = 0; index < kMaxChallengeLines;) {
    std::vector<char> text(kChallengeBytes, 0);
    DWORD length = kChallengeBytes, before = index;
    if (!HttpQueryInfoA(request, HTTP_QUERY_WWW_AUTHENTICATE, text.data(), &length, &index)) {
      if (GetLastError() != ERROR_HTTP_HEADER_NOT_FOUND) return;
      break;
    }
    if (index == before) break;
    if (!lines.empty()) lines += "\r\n";
    lines.append(text.data(), std::strlen(text.data()));
  }
  if (!lines.empty()) *challenge = lines;
}

// The Authorization header of a state (empty: none).
std::string AuthorizationHeader(int state, const std::string& challenge, const std::string& uri,
                                HINTERNET request) {
  const PELMARKSETTINGS& s = Settings;
  if (state == 1) {
    char basic[kBasicAuthHeaderSize] = {0};
    if (BuildBasicAuthHeader(s.UserName, s.UserPassword, basic, sizeof basic) != 0) basic[0] = '\0';
    return std::string("Authorization: ") + basic;
  }
  if (state == 2) {
    char method[32] = {0};
    DWORD length = sizeof method;
    if (!HttpQueryInfoA(request, HTTP_QUERY_REQUEST_METHOD | HTTP_QUERY_FLAG_REQUEST_HEADERS, method, &length,
                        nullptr)) {
      method[0] = '\0';
    }
    const char* verb = UpperCase(method).find("POST") != std::string::npos ? "POST" : "GET";
    char* digest = CreateDigestAuthHeader(challenge.c_str(), s.UserName, s.UserPassword, uri.c_str(), verb);
    std::string header;
    if (digest && digest[0] != '\0') header = std::string("Authorization: ") + digest;
    std::free(digest);
    return header;
  }
  return std::string();
}

// The exchange: the raw reply body (UTF-8; empty when no reply came, an
// error status's own body otherwise) and what failed. Returns 0 or -8.
int Exchange(const char* path, int mode, std::string* body, ExchangeFailure* failure) {
  const PELMARKSETTINGS& s = Settings;
  InternetHandles handles;
  handles.internet = InternetOpenW(L"clientsender", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
  if (!handles.internet) {
    SetStepFailure(failure, "open");
    return 0;
  }
  SetTimeout(handles.internet, INTERNET_OPTION_RECEIVE_TIMEOUT, s.ReceiveTimeout);
  SetTimeout(handles.internet, INTERNET_OPTION_CONNECT_TIMEOUT, s.ConnectTimeout);
  SetTimeout(handles.internet, INTERNET_OPTION_SEND_TIMEOUT, s.SendTimeout);
  WideText server;
  server.text = AnsiToWide(s.SchoolServer);
  handles.connection = InternetConnectW(handles.internet, server.text ? server.text : L"", s.SchoolPort, nullptr,
                                        nullptr, INTERNET_SERVICE_HTTP, 0, 0);
  if (!handles.connection) {
    SetStepFailure(failure, "connect");
    return 0;
  }
  WideText wide_path;
  wide_path.text = AnsiToWide(path);
  if (!wide_path.text) return -8;
  DWORD flags = INTERNET_FLAG_KEEP_CONNECTION;
  if (s.UseSsl != 0) flags |= INTERNET_FLAG_SECURE;
  handles.request = HttpOpenRequestW(handles.connection, L"GET", wide_path.text, nullptr, nullptr, nullptr, flags, 0);
  if (!handles.request) {
    SetStepFailure(failure, "open request");
    return 0;
  }

  const std::string uri = RequestTarget(path);
  std::string challenge;
  int state = 0;
  for (int sends = 1;; ++sends) {
    std::string header = AuthorizationHeader(state, challenge, uri, handles.request);
    StampSchoolTime(mode == 0 ? kStationsRequest : kWhoIsInRequest);
    // The header goes as its bytes: a Digest answer names the challenge's
    // realm and nonce exactly as it hashed them.
    if (!HttpSendRequestA(handles.request, header.empty() ? nullptr : header.c_str(),
                          header.empty() ? 0 : static_cast<DWORD>(-1), nullptr, 0)) {
      SetStepFailure(failure, "send");
      return 0;
    }
    SetRequestSent();
    DWORD status = 0, length = sizeof status;
    if (!HttpQueryInfoW(handles.request, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &length, nullptr))
      status = 0;
    KeepChallenges(handles.request, &challenge);
    if (status == 401 || status == 407) {
      if (sends >= kMaxSends) {
        TraceLine(s.DbgLevel, "server", "no authorised reply to [%s] after %d requests\n", path, sends);
        failure->Set("no authorised reply [" + std::to_string(status) + "]",
                     "auth " + std::to_string(status));
        return 0;
      }
      state = UpperCase(challenge).find("DIGEST") != std::string::npos ? 2 : 1;
      char algorithm[64] = "";
      if (state == 2 && DigestAlgorithmUnsupported(challenge.c_str(), algorithm, sizeof algorithm)) {
        // A response by another algorithm than its header names is a wrong
        // answer: none goes.
        TraceLine(s.DbgLevel, "server", "[%s] asks for Digest algorithm %s, which this client cannot compute\n",
                  path, algorithm);
        failure->Set(std::string("Digest algorithm ") + algorithm + " asked for", "digest");
        return 0;
      }
      Sleep(1);
      continue;
    }
    // Room for the announced body at once: a large answer is not copied
    // again and again while it grows.
    DWORD announced = 0;
    length = sizeof announced;
    if (HttpQueryInfoW(handles.request, HTTP_QUERY_CONTENT_LENGTH | HTTP_QUERY_FLAG_NUMBER, &announced, &length,
                       nullptr) &&
        announced <= kMaxReservedBody) {
      body->reserve(announced);
    }
    for (;;) {
      DWORD available = 0;
      if (!InternetQueryDataAvailable(handles.request, &available, 0, 0) || available == 0) break;
      std::vector<char> piece(available);
      DWORD read = 0;
      if (!InternetReadFile(handles.request, piece.data(), available, &read) || read == 0) break;
      body->append(piece.data(), read);
    }
    // The body of an error status is not parsed (see FetchSchoolData).
    if (status < 200 || status > 299)
      failure->Set("HTTP status " + std::to_string(status), "status " + std::to_string(status));
    return 0;
  }
}

// Starts one school thread per school of the last stations reply.
void FanOut() {
  const PELMARKSETTINGS& s = Settings;
  std::vector<int> ids;
  EnterCriticalSection(&SchoolsLock);
  try {
    for (const auto& school : gschools) ids.push_back(school.first);
  } catch (...) {
  }
  LeaveCriticalSection(&SchoolsLock);
  ForgetUnlistedSchools(ids);
  int count = 0;
  for (int id : ids) {
    ++count;
    if (StopFlag) return;
    // Bounded: a slow server must not pile threads up pass after pass.
    while (RunningSchoolThreads() >= kMaxSchoolThreads) {
      if (StopFlag) return;
      Sleep(5);
    }
    if (!ClaimSchool(id)) {
      if (s.DbgLevel > 1) TraceAlways("server", "\t%d) school [%d] is still at work: skipped\n", count, id);
      continue;
    }
    if (s.DbgLevel > 1) TraceAlways("server", "\t%d) Work with school [%d]\n", count, id);
    auto* task = new SCHOOLTASK;
    task->path = std::string(s.InfoSchoolPath) + std::to_string(id);
    task->id = id;
    task->mode = 1;
    HANDLE thread = CreateThread(nullptr, 0, SchoolThread, task, 0, nullptr);
    if (thread) {
      CloseHandle(thread);
    } else {
      TraceLine(s.DbgLevel, "server", "school thread for [%d] is not created: %d\n", id,
                static_cast<int>(GetLastError()));
      delete task;
      ReleaseSchool(id);
    }
  }
}

}  // namespace

std::string RequestTarget(const char* path) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string utf8 = Cp1251ToUtf8(path ? path : "");
  if (utf8.empty() || utf8[0] != '/') utf8 = "/" + utf8;
  std::string out;
  for (unsigned char c : utf8) {
    if (c <= 0x20 || c >= 0x7f || std::strchr("\"#<>\\^`{|}", c) != nullptr) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

int RunningSchoolThreads() {
  EnterCriticalSection(&RunningLock());
  int n = static_cast<int>(running_schools.size());
  LeaveCriticalSection(&RunningLock());
  return n;
}

int PeakSchoolThreads() {
  EnterCriticalSection(&RunningLock());
  int n = peak_threads;
  LeaveCriticalSection(&RunningLock());
  return n;
}

int NewRequest() {
  TraceAlways("server", "new request\n");
  if (StopFlag) return -10;
  LoadSchoolFile();
  FetchSchoolData(Settings.ListSchoolPath, 0, 0);
  return 0;
}

int FetchSchoolData(const char* path, int mode, int id, bool* filled, SCHOOLSNAPSHOT* snapshot) {
  if (filled) *filled = false;
  if (!path) return -1;
  if (StopFlag) return -10;
  std::string reply;
  ExchangeFailure failure;
  int result = Exchange(path, mode, &reply, &failure);
  if (result != 0) return result;
  // A failed request is no reply, whatever its body holds (its line says
  // why): an error page may well read as XML, even as a reply of
  // nobody inside. The school keeps its document; the fan-out still runs
  // over the schools of the last stations list, whose notices stay.
  if (failure.Failed()) {
    SayExchange(path, failure);
    if (mode == 0) {
      if (!reply.empty() && Settings.DbgLevel > 1) TraceAlways("", "Parse - FALSE\n");
      FanOut();
    }
    return 0;
  }
  // Parsed as the UTF-8 it is, joined whole (a letter split between two
  // reads stays whole); its texts are converted to windows-1251 after the
  // parse, so a character reference gives the same letter as the raw
  // character. A NUL byte ends the text. The request answers only when its
  // reply is what was asked for: a success status alone tells nothing.
  reply.resize(std::strlen(reply.c_str()));
  if (mode == 0) {
    if (!ParseStations(reply.c_str(), 0)) failure.SetNoData("stations list");
    // Said before the fan-out: a school that fails as this request does is
    // not said on its own.
    SayExchange(path, failure);
    FanOut();
  } else {
    bool took = false, listed = false;
    ParseWhoIsInPlace(&reply, id, &took, snapshot, &listed);
    if (filled) *filled = took;
    // A school the last stations list dropped meanwhile is not judged: its
    // notice is forgotten, and its reply was not looked at.
    if (listed) {
      if (!took) failure.SetNoData("who-is-inside reply");
      SayExchange(path, failure);
    }
  }
  return 0;
}

DWORD WINAPI SchoolThread(LPVOID parameter) {
  std::unique_ptr<SCHOOLTASK> task(static_cast<SCHOOLTASK*>(parameter));
  if (!task) return 0;
  int id = task->id;
  try {
    bool filled = false;
    // The document is built from what this thread's parse took, never from
    // the map again: a stations pass may rebuild it in between.
    FetchSchoolData(task->path.c_str(), 1, id, &filled, &task->school);
    TraceAlways("school thread: ", "finish analyse [%d] and sending to database\n", id);
    if (filled) {
      UpdateGeoObject(task.release());
    } else {
      // No reply of this pass for the school: its document keeps the last
      // data rather than showing nobody inside.
      TraceLine(Settings.DbgLevel, "school thread: ", "no reply for school [%d]: its document is not changed\n",
                id);
    }
  } catch (...) {
  }
  ReleaseSchool(id);
  return 0;
}
