#include "services/TavrelVostan/school_client.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "frame/http_auth.h"
#include "frame/trace_line.h"
#include "platform/win32/win32.h"
#include "services/TavrelVostan/cp1251_upper.h"
#include "services/TavrelVostan/settings.h"
#include "services/common/text_helpers.h"

namespace {

constexpr DWORD kChallengeBuffer = 2048;
constexpr DWORD kMaxChallengeLines = 8;

// text (windows-1251) as UTF-16; false when the conversion fails.
bool ToWide(const std::string& text, std::vector<WCHAR>* wide) {
  int length = MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, nullptr, 0);
  if (length <= 0) return false;
  wide->assign(static_cast<size_t>(length), 0);
  return MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, wide->data(), length) > 0;
}

// The Authorization header text for the state: 0 none, 1 Basic, 2 Digest.
// This service has no credentials for the school server: both values are
// built from an empty user and password.
std::string AuthorizationHeader(int state, const std::string& challenge, const std::string& uri,
                                HINTERNET request) {
  if (state == 1) {
    char basic[128] = "";
    BuildBasicAuthHeader("", "", basic, sizeof basic);  // its value ends in CR LF
    return std::string("Authorization: ") + basic;
  }
  if (state != 2) return std::string();
  char method[32] = "";
  DWORD length = sizeof method;
  std::string verb = "GET";
  if (HttpQueryInfoA(request, HTTP_QUERY_REQUEST_METHOD | HTTP_QUERY_FLAG_REQUEST_HEADERS, method, &length,
                     nullptr) &&
      UpperCp1251(method).find("POST") != std::string::npos)
    verb = "POST";
  char* digest = CreateDigestAuthHeader(challenge.c_str(), "", "", uri.c_str(), verb.c_str());
  std::string header;
  // An empty value (a challenge without realm) counts as none.
  if (digest && *digest) header = std::string("Authorization: ") + digest;
  free(digest);
  return header;
}

DWORD StatusCode(HINTERNET request) {
  DWORD status = 0, length = sizeof status;
  if (!HttpQueryInfoW(request, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &length, nullptr))
    return 0;
  return status;
}

// Every WWW-Authenticate line of the reply, one per text line (a server may
// offer several challenges); kept only when each fits the buffer whole.
void KeepChallenge(HINTERNET request, std::string* challenge) {
  std::string lines;
  for (DWORD index = 0; index < kMaxChallengeLines;) {
    std::vector<char> text(kChallengeBuffer, 0);
    DWORD length = kChallengeBuffer, before = index;
    if (!HttpQueryInfoA(request, HTTP_QUERY_WWW_AUTHENTICATE, text.data(), &length, &index)) {
      if (GetLastError() != ERROR_HTTP_HEADER_NOT_FOUND) return;
      break;
    }
    if (index == before) break;
    if (length >= kChallengeBuffer) return;
    if (!lines.empty()) lines += "\r\n";
    lines.append(text.data(), length);
  }
  if (!lines.empty()) *challenge = lines;
}

// The whole body as the UTF-8 it is: its texts are converted to
// windows-1251 after the parse, so a character reference gives the letter
// its raw character gives. A NUL byte ends the body.
std::string ReadBody(HINTERNET request) {
  std::string body;
  for (;;) {
    DWORD available = 0;
    if (!InternetQueryDataAvailable(request, &available, 0, 0) || available == 0) break;
    std::vector<char> chunk(available);
    DWORD read = 0;
    if (!InternetReadFile(request, chunk.data(), available, &read) || read == 0) break;
    body.append(chunk.data(), read);
  }
  body.resize(std::strlen(body.c_str()));
  return body;
}

}  // namespace

std::string EscapeRequestTarget(const std::string& path) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out = path.empty() || path[0] != '/' ? "/" : "";
  for (unsigned char c : path) {
    if (c <= 0x20 || c >= 0x7f || strchr("\"#<>\\^`{|}", c) != nullptr) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

int FetchSchoolData(int number, const std::string& date, std::string* reply) {
  reply->clear();
  std::string target =
      EscapeRequestTarget(std::string(Settings.PERIODSCHOOLPATH1) + std::to_string(number) + Settings.PERIODSCHOOLPATH2 + date);

  HINTERNET internet = InternetOpenW(L"clientsender", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
  if (!internet) return 0;
  // 0 leaves the client's own finite default.
  DWORD receive = static_cast<DWORD>(Settings.RECEIVETIMEOUT), connect = static_cast<DWORD>(Settings.CONNECTTIMEOUT),
        send = static_cast<DWORD>(Settings.SENDTIMEOUT);
  InternetSetOptionW(internet, INTERNET_OPTION_RECEIVE_TIMEOUT, &receive, sizeof receive);
  InternetSetOptionW(internet, INTERNET_OPTION_CONNECT_TIMEOUT, &connect, sizeof connect);
  InternetSetOptionW(internet, INTERNET_OPTION_SEND_TIMEOUT, &send, sizeof send);

  int result = 0;
  HINTERNET connection = nullptr, request = nullptr;
  wchar_t* server = AnsiToWide(Settings.SCHOOLSERVER);
  std::vector<WCHAR> wide_target;
  if (server)
    connection = InternetConnectW(internet, server, Settings.SCHOOLPORT, nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 0);
  delete[] server;
  if (connection) {
    if (!ToWide(target, &wide_target)) {
      result = -8;
    } else {
      request = HttpOpenRequestW(connection, L"GET", wide_target.data(), nullptr, nullptr, nullptr,
                                 INTERNET_FLAG_KEEP_CONNECTION, 0);
    }
  }

  if (request) {
    std::string challenge;
    int state = 0;
    for (int sends = 0;; ++sends) {
      if (sends == kMaxSchoolSends) break;  // still refused: a failed request, no reply
      std::string header = AuthorizationHeader(state, challenge, target, request);
      // The header goes as its bytes: a Digest answer names the challenge's
      // realm and nonce exactly as it hashed them.
      if (!HttpSendRequestA(request, header.empty() ? nullptr : header.c_str(), static_cast<DWORD>(-1), nullptr, 0))
        break;
      DWORD status = StatusCode(request);
      KeepChallenge(request, &challenge);
      if (status == HTTP_STATUS_DENIED || status == HTTP_STATUS_PROXY_AUTH_REQ) {
        state = UpperCp1251(challenge).find("DIGEST") != std::string::npos ? 2 : 1;
        char algorithm[64] = "";
        if (state == 2 && DigestAlgorithmUnsupported(challenge.c_str(), algorithm, sizeof algorithm)) {
          // A response by another algorithm than its header names is a
          // wrong answer: none goes, and the request fails.
          TraceLine(Settings.DBGLEVEL, "School client: ",
                    "[%s] asks for Digest algorithm %s, which this client cannot compute\n", target.c_str(),
                    algorithm);
          break;
        }
        Sleep(1);
        continue;
      }
      *reply = ReadBody(request);
      break;
    }
  }

  if (request) InternetCloseHandle(request);
  if (connection) InternetCloseHandle(connection);
  InternetCloseHandle(internet);
  return result;
}
