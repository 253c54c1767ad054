// URL prefixes of HttpAddUrl and the kernel's rules for choosing one.
#include "platform/win32/posix/http_internal.h"
#include "platform/win32/posix/store.h"

namespace korda::win32::http {

// Turns the text of a URL prefix into a Prefix record and scores how well such a record fits a
// request. ParsePrefix writes its result only on success, so a rejected text leaves the caller's
// record as it was. It stores host and path folded, and MatchScore depends on that: it folds only
// the request's side before comparing.
bool ParsePrefix(const std::string& url, Prefix* prefix) {
  static const std::string kScheme = "http://";
  if (url.size() <= kScheme.size() || store::Fold(url.substr(0, kScheme.size())) != kScheme) return false;
  size_t host_start = kScheme.size();
  size_t host_end;
  // A bracketed host is read up to its ']', since the colons inside "[::1]" would otherwise pass
  // for the start of the port.
  if (url[host_start] == '[') {
    host_end = url.find(']', host_start);
    if (host_end == std::string::npos) return false;
    ++host_end;
  } else {
    host_end = url.find_first_of(":/", host_start);
  }
  if (host_end == std::string::npos || host_end == host_start || url[host_end] != ':') return false;
  size_t port_end = url.find('/', host_end + 1);
  // At most five digits, so the sum below stays at 99999 or less and cannot overflow before the
  // range test.
  if (port_end == std::string::npos || port_end == host_end + 1 || port_end - host_end - 1 > 5) return false;
  int port = 0;
  for (size_t i = host_end + 1; i < port_end; ++i) {
    if (url[i] < '0' || url[i] > '9') return false;
    port = port * 10 + (url[i] - '0');
  }
  if (port < 1 || port > 65535) return false;
  std::string path = url.substr(port_end);
  // The final '/' makes matching stop at whole path segments: "/app/" does not take "/apple".
  if (path.back() != '/' || path.find_first_of("?#") != std::string::npos) return false;
  for (unsigned char c : path) {
    if (c <= ' ' || c == 0x7f) return false;
  }
  std::string host = url.substr(host_start, host_end - host_start);
  for (unsigned char c : host) {
    if (c <= ' ' || c == 0x7f || c == '/' || c == '?' || c == '#' || c == '@') return false;
  }
  Prefix parsed;
  if (host == "+") {
    parsed.rule = HostRule::kStrong;
  } else if (host == "*") {
    parsed.rule = HostRule::kWeak;
  } else {
    parsed.rule = HostRule::kExplicit;
    parsed.host = store::Fold(host);
  }
  parsed.port = port;
  parsed.path = store::Fold(path);
  parsed.text = url;
  *prefix = parsed;
  return true;
}

// Returns -1 for no match; otherwise the host rule counts first and the length of the prefix path
// second.
long MatchScore(const Prefix& prefix, const std::string& host, int port, const std::string& path) {
  if (prefix.port != port) return -1;
  long rank = 0;
  switch (prefix.rule) {
    case HostRule::kStrong:
      rank = 3;
      break;
    case HostRule::kExplicit:
      if (store::Fold(host) != prefix.host) return -1;
      rank = 2;
      break;
    case HostRule::kWeak:
      rank = 1;
      break;
  }
  std::string folded = store::Fold(path);
  // "/app" is taken by the prefix "/app/" too, as the kernel does.
  bool under = folded.compare(0, prefix.path.size(), prefix.path) == 0 || folded + "/" == prefix.path;
  if (!under) return -1;
  // A strong "/" gives 3000001 and an explicit "/app/" 2000005, so path length decides only
  // between equal ranks, as long as paths stay below a million characters.
  return rank * 1000000L + static_cast<long>(prefix.path.size());
}

}  // namespace korda::win32::http
