/*
 * Matches a request to a listed connection by cutting both URLs into parts and comparing those
 * parts. FindConnectionIndex walks ConnectionList and asks UrlFitsPrefix about the entries it may
 * choose; UrlFitsPrefix has Split cut both texts and lower their case. A URL that Split refuses
 * fits nothing, so it ends as index -1, as does a missing list.
 */
#include "services/Telvar/url_match.h"

#include <cwctype>
#include <string>

#include "services/putcoord/http_connection.h"
#include "services/Telvar/request_logs.h"

namespace {

struct UrlParts {
  std::wstring scheme, host, port, path;
  bool query = false;
};

std::wstring Lower(std::wstring text) {
  for (wchar_t& c : text) c = static_cast<wchar_t>(std::towlower(c));
  return text;
}

// "scheme://host:port/path?query"; false when a part is missing.
bool Split(const wchar_t* url, UrlParts* parts) {
  if (!url) return false;
  std::wstring text(url);
  size_t scheme_end = text.find(L"://");
  if (scheme_end == std::wstring::npos) return false;
  size_t authority = scheme_end + 3;
  size_t path = text.find(L'/', authority);
  if (path == std::wstring::npos) return false;
  size_t colon = text.rfind(L':', path);
  if (colon == std::wstring::npos || colon < authority) return false;
  parts->scheme = Lower(text.substr(0, scheme_end));
  parts->host = Lower(text.substr(authority, colon - authority));
  parts->port = text.substr(colon + 1, path - colon - 1);
  size_t query = text.find(L'?', path);
  parts->query = query != std::wstring::npos;
  parts->path = Lower(text.substr(path, parts->query ? query - path : std::wstring::npos));
  return !parts->host.empty() && !parts->port.empty();
}

// Ports as numbers, so that "08080" and "8080" are one port.
long PortNumber(const std::wstring& port) {
  // Five digits at most keep the value within 99999, so it cannot overflow.
  if (port.empty() || port.size() > 5) return -1;
  long value = 0;
  for (wchar_t c : port) {
    if (c < L'0' || c > L'9') return -1;
    value = value * 10 + (c - L'0');
  }
  return value;
}

}  // namespace

bool UrlFitsPrefix(const wchar_t* full_url, const wchar_t* prefix) {
  UrlParts request, registered;
  if (!Split(full_url, &request) || !Split(prefix, &registered)) return false;
  if (request.query || registered.query) return false;
  if (request.scheme != registered.scheme) return false;
  long port = PortNumber(request.port);
  // The test for a negative port comes first, or two unreadable ports would match as -1 and -1.
  if (port < 0 || port != PortNumber(registered.port)) return false;
  if (registered.host != L"+" && registered.host != L"*" && registered.host != request.host) return false;
  return request.path == registered.path;
}

int FindConnectionIndex(const wchar_t* full_url, int debug, const SOCKADDR* address) {
  int index = -1;
  if (ConnectionList) {
    for (const PORTNODE* node = ConnectionList->Head(); node; node = node->next) {
      const auto* connection = static_cast<const HTTPCONNECTION*>(node->item.record);
      if (!connection || !connection->AuthTypeKnown || !UrlFitsPrefix(full_url, connection->URL)) continue;
      // The list need not be sorted: matching keys 7, 3, 5 give 3.
      if (index < 0 || node->item.key < index) index = node->item.key;
    }
  }
  // A request that fits no connection is logged too, with index -1.
  if (debug > 0 && address) WriteUrlLogLine(index, full_url, address);
  return index;
}
