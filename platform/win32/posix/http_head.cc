// Request heads: parsing (phr_parse_request), the cooked URL, and the
// request record with its strings in the caller's buffer.
#include <arpa/inet.h>
#include <string.h>
#include <strings.h>

#include <algorithm>

#include "platform/httpparse/picohttpparser.h"
#include "platform/win32/posix/codepage.h"
#include "platform/win32/posix/http_internal.h"
#include "platform/win32/posix/store.h"

namespace korda::win32::http {
namespace {

// A 16 KB head has at most this many header lines ("a:\r\n").
constexpr size_t kMaxHeaderLines = kMaxHeadBytes / 4;

// Indexed by the known header ids, so the order must match the enumeration: KnownRequestHeader
// returns a position in this table as the id, and ParseHead compares it with constants such as
// HttpHeaderHost.
const char* const kRequestHeaderNames[HttpHeaderRequestMaximum] = {
    "Cache-Control", "Connection", "Date", "Keep-Alive", "Pragma", "Trailer", "Transfer-Encoding", "Upgrade", "Via",
    "Warning", "Allow", "Content-Length", "Content-Type", "Content-Encoding", "Content-Language", "Content-Location",
    "Content-MD5", "Content-Range", "Expires", "Last-Modified", "Accept", "Accept-Charset", "Accept-Encoding",
    "Accept-Language", "Authorization", "Cookie", "Expect", "From", "Host", "If-Match", "If-Modified-Since",
    "If-None-Match", "If-Range", "If-Unmodified-Since", "Max-Forwards", "Proxy-Authorization", "Referer", "Range",
    "TE", "Translate", "User-Agent"};

const char* const kResponseHeaderNames[HttpHeaderResponseMaximum] = {
    "Cache-Control", "Connection", "Date", "Keep-Alive", "Pragma", "Trailer", "Transfer-Encoding", "Upgrade", "Via",
    "Warning", "Allow", "Content-Length", "Content-Type", "Content-Encoding", "Content-Language", "Content-Location",
    "Content-MD5", "Content-Range", "Expires", "Last-Modified", "Accept-Ranges", "Age", "ETag", "Location",
    "Proxy-Authenticate", "Retry-After", "Server", "Set-Cookie", "Vary", "WWW-Authenticate"};

struct VerbName {
  const char* name;
  HTTP_VERB verb;
};
const VerbName kVerbs[] = {{"OPTIONS", HttpVerbOPTIONS}, {"GET", HttpVerbGET},           {"HEAD", HttpVerbHEAD},
                           {"POST", HttpVerbPOST},       {"PUT", HttpVerbPUT},           {"DELETE", HttpVerbDELETE},
                           {"TRACE", HttpVerbTRACE},     {"CONNECT", HttpVerbCONNECT},   {"TRACK", HttpVerbTRACK},
                           {"MOVE", HttpVerbMOVE},       {"COPY", HttpVerbCOPY},         {"PROPFIND", HttpVerbPROPFIND},
                           {"PROPPATCH", HttpVerbPROPPATCH}, {"MKCOL", HttpVerbMKCOL},   {"LOCK", HttpVerbLOCK},
                           {"UNLOCK", HttpVerbUNLOCK},   {"SEARCH", HttpVerbSEARCH}};

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool IsUnreserved(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

// Decodes the escapes of unreserved characters and keeps the others as
// they came; false for an escape that is not "%" and two hex digits.
bool DecodeUnreserved(const std::string& raw, std::string* out) {
  out->clear();
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != '%') {
      out->push_back(raw[i]);
      continue;
    }
    if (i + 2 >= raw.size()) return false;
    int high = HexValue(raw[i + 1]), low = HexValue(raw[i + 2]);
    if (high < 0 || low < 0) return false;
    // "%41" gives 4 * 16 + 1 = 65, an "A", which is unreserved and replaces the three characters.
    unsigned char c = static_cast<unsigned char>(high * 16 + low);
    if (IsUnreserved(c)) {
      out->push_back(static_cast<char>(c));
    } else {
      // Kept escapes stay whole, so "%2F" does not become a path separator and "%25" does not
      // start a new escape.
      out->append(raw, i, 3);
    }
    i += 2;
  }
  return true;
}

// RFC 3986 5.2.4: "." and ".." segments go; ".." never climbs above "/".
std::string RemoveDotSegments(const std::string& path) {
  std::vector<std::string> segments;
  size_t pos = 1;  // path starts with '/'
  // Set when the path ends in a dot segment, which stands for a directory: "/a/b/.." becomes
  // "/a/", while "/a/./b" becomes "/a/b".
  bool trailing_slash = false;
  while (pos <= path.size()) {
    size_t end = path.find('/', pos);
    if (end == std::string::npos) end = path.size();
    std::string segment = path.substr(pos, end - pos);
    bool last = end == path.size();
    if (segment == ".") {
      trailing_slash = last;
    } else if (segment == "..") {
      if (!segments.empty()) segments.pop_back();
      trailing_slash = last;
    } else {
      // An empty segment is kept too: "/a/" splits into "a" and "", and joining them restores the
      // final slash.
      segments.push_back(segment);
      trailing_slash = false;
    }
    pos = end + 1;
  }
  std::string out;
  for (size_t i = 0; i < segments.size(); ++i) out += "/" + segments[i];
  if (out.empty() || trailing_slash) out += "/";
  return out;
}

// Strict UTF-8; false for anything else.
bool DecodeUtf8(const std::string& text, std::wstring* out) {
  out->clear();
  for (size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    uint32_t code;
    size_t extra;
    if (c < 0x80) {
      code = c;
      extra = 0;
    } else if (c >= 0xC2 && c <= 0xDF) {
      code = c & 0x1F;
      extra = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      code = c & 0x0F;
      extra = 2;
    } else if (c >= 0xF0 && c <= 0xF4) {
      code = c & 0x07;
      extra = 3;
    } else {
      return false;
    }
    // A sequence cut off by the end of the text fails before its missing bytes are read.
    if (i + extra >= text.size() && extra > 0) return false;
    for (size_t k = 1; k <= extra; ++k) {
      unsigned char next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      // Each continuation byte adds six bits: E2 82 AC gives 2, then 0x82, then 0x20AC, the euro
      // sign.
      code = (code << 6) | (next & 0x3F);
    }
    // Overlong forms, surrogates and values past 0x10FFFF can pass the lead byte test and are
    // caught here.
    if ((extra == 2 && (code < 0x800 || (code >= 0xD800 && code <= 0xDFFF))) || (extra == 3 && (code < 0x10000 || code > 0x10FFFF)))
      return false;
    // One wide character per code point, with no surrogate pairs, so wchar_t has to hold 21 bits.
    out->push_back(static_cast<wchar_t>(code));
    i += extra + 1;
  }
  return true;
}

// UTF-8 as the kernel reads URLs, else the ANSI code page.
std::wstring Widen(const std::string& text) {
  std::wstring wide;
  if (DecodeUtf8(text, &wide)) return wide;
  // Room for one wide character per byte. Empty text never gets here, because it decodes as UTF-8;
  // a conversion that fails gives an empty string.
  wide.assign(text.size(), L'\0');
  int n = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), &wide[0],
                              static_cast<int>(wide.size()));
  wide.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return wide;
}

// Looks for token in a comma-separated list, ignoring case and the blanks around each item:
// "Keep-Alive, close" has both "keep-alive" and "close". Items must match whole, so "closed" is
// not "close".
bool HasToken(const std::string& value, const char* token) {
  size_t pos = 0;
  while (pos <= value.size()) {
    size_t end = value.find(',', pos);
    if (end == std::string::npos) end = value.size();
    std::string item = value.substr(pos, end - pos);
    size_t first = item.find_first_not_of(" \t"), last = item.find_last_not_of(" \t");
    if (first != std::string::npos && strcasecmp(item.substr(first, last - first + 1).c_str(), token) == 0)
      return true;
    pos = end + 1;
  }
  return false;
}

// Accepts the characters of an RFC 3986 host, with brackets and colon for IPv6 literals. An empty
// host passes; ParseHead then puts the local address in its place.
bool ValidHost(const std::string& host) {
  for (unsigned char c : host) {
    if (!(IsUnreserved(c) || c == '[' || c == ']' || c == ':' || c == '%' || c == '!' || c == '$' || c == '&' ||
          c == '\'' || c == '(' || c == ')' || c == '*' || c == '+' || c == ',' || c == ';' || c == '='))
      return false;
  }
  return true;
}

// "host[:port]" without the port.
std::string HostWithoutPort(const std::string& authority) {
  // In "[::1]:8080" the colons inside the brackets belong to the address, so the cut is after ']'
  // and gives "[::1]".
  if (!authority.empty() && authority[0] == '[') {
    size_t end = authority.find(']');
    return end == std::string::npos ? authority : authority.substr(0, end + 1);
  }
  size_t colon = authority.rfind(':');
  return colon == std::string::npos ? authority : authority.substr(0, colon);
}

// Rounds up to a multiple of alignment: 41 with alignment 8 is (41 + 7) / 8 * 8 = 48.
size_t AlignUp(size_t offset, size_t alignment) { return (offset + alignment - 1) / alignment * alignment; }

// The record's layout: where each part goes inside the caller's buffer.
struct Layout {
  // Byte offsets from the start of the buffer. The parts that need alignment come first; the
  // narrow strings, which need none, fill the end.
  size_t unknown_at, addresses_at, url_at, strings_at, total;
};

// Gathers the values by header id and joins repeats with ", ": two Accept lines "a" and "b" become
// "a, b". Headers without an id are only listed in *unknown, by their index in head.headers and in
// arrival order.
std::vector<std::string> KnownValues(const RequestHead& head, std::vector<size_t>* unknown) {
  std::vector<std::string> known(HttpHeaderRequestMaximum);
  std::vector<bool> seen(HttpHeaderRequestMaximum, false);
  for (size_t i = 0; i < head.headers.size(); ++i) {
    int id = KnownRequestHeader(head.headers[i].first);
    if (id < 0) {
      unknown->push_back(i);
      continue;
    }
    if (seen[id]) known[id] += ", ";
    known[id] += head.headers[i].second;
    seen[id] = true;
  }
  return known;
}

// Serves both the sizing and the writing, so the two agree on every offset. The string total has
// to count exactly what FillRecord puts: a change to one needs the same change in the other, or
// strings run past the size that RecordSize gave.
Layout LayoutOf(const RequestHead& head, const std::vector<std::string>& known, const std::vector<size_t>& unknown) {
  Layout layout;
  layout.unknown_at = AlignUp(sizeof(HTTP_REQUEST), alignof(HTTP_UNKNOWN_HEADER));
  layout.addresses_at = AlignUp(layout.unknown_at + unknown.size() * sizeof(HTTP_UNKNOWN_HEADER), 8);
  layout.url_at = AlignUp(layout.addresses_at + 2 * sizeof(sockaddr_in), alignof(wchar_t));
  layout.strings_at = layout.url_at + (head.full_url.size() + 1) * sizeof(wchar_t);
  size_t strings = head.raw_url.size() + 1;
  if (head.verb == HttpVerbUnknown) strings += head.method.size() + 1;
  for (const std::string& value : known) {
    if (!value.empty()) strings += value.size() + 1;
  }
  for (size_t i : unknown) strings += head.headers[i].first.size() + head.headers[i].second.size() + 2;
  layout.total = layout.strings_at + strings;
  return layout;
}

}  // namespace

int KnownRequestHeader(const std::string& name) {
  for (int i = 0; i < HttpHeaderRequestMaximum; ++i) {
    if (strcasecmp(name.c_str(), kRequestHeaderNames[i]) == 0) return i;
  }
  return -1;
}

// id must be in 0..HttpHeaderResponseMaximum - 1, as it indexes the table directly.
const char* ResponseHeaderName(int id) { return kResponseHeaderNames[id]; }

// Parses the lines, settles the framing, then cooks the URL, all in a local RequestHead that is
// moved out at the very end: *head keeps its old contents unless the result is kComplete. The
// header slots are kept per thread, so repeated parses share one allocation.
HeadResult ParseHead(const char* data, size_t size, const sockaddr_in& local, RequestHead* head) {
  static thread_local std::vector<phr_header> lines(kMaxHeaderLines);
  size_t window = std::min(size, kMaxHeadBytes);
  const char* method;
  const char* target;
  size_t method_len, target_len, count = lines.size();
  int minor = 0;
  int parsed = phr_parse_request(data, window, &method, &method_len, &target, &target_len, &minor, lines.data(),
                                 &count, 0);
  // -2 means that the head has not ended yet. With 16 KB or more received the window was already
  // full, so more bytes could not help.
  if (parsed == -2) return size >= kMaxHeadBytes ? HeadResult::kBad : HeadResult::kIncomplete;
  if (parsed < 0) return HeadResult::kBad;

  RequestHead h;
  h.head_bytes = static_cast<size_t>(parsed);
  h.method.assign(method, method_len);
  h.verb = HttpVerbUnknown;
  for (const VerbName& v : kVerbs) {
    if (h.method == v.name) h.verb = v.verb;
  }
  h.minor_version = minor;
  h.raw_url.assign(target, target_len);
  h.port = ntohs(local.sin_port);
  int hosts = 0;
  std::string host_value;
  std::string content_length;
  bool has_length = false, has_chunked = false, close_token = false, keep_alive_token = false;
  for (size_t i = 0; i < count; ++i) {
    if (lines[i].name == nullptr) return HeadResult::kBad;  // obsolete line folding
    std::string name(lines[i].name, lines[i].name_len), value(lines[i].value, lines[i].value_len);
    if (value.find('\0') != std::string::npos) return HeadResult::kBad;
    int id = KnownRequestHeader(name);
    if (id == HttpHeaderHost) {
      ++hosts;
      host_value = value;
    } else if (id == HttpHeaderConnection) {
      close_token = close_token || HasToken(value, "close");
      keep_alive_token = keep_alive_token || HasToken(value, "keep-alive");
    } else if (id == HttpHeaderExpect) {
      if (strcasecmp(value.c_str(), "100-continue") == 0 && minor >= 1) h.expect_continue = true;
    } else if (id == HttpHeaderTransferEncoding) {
      // Only a single "chunked" is understood; a list such as "gzip, chunked" or a second header
      // is refused.
      if (strcasecmp(value.c_str(), "chunked") != 0 || has_chunked) return HeadResult::kBad;
      has_chunked = true;
    } else if (id == HttpHeaderContentLength) {
      // Digits only, and at most 18 of them: the largest, 10^18 - 1, fits in 64 bits with or
      // without a sign, so stoull below cannot throw and KnownRest can return it as a long long.
      if (value.empty() || value.size() > 18 || value.find_first_not_of("0123456789") != std::string::npos)
        return HeadResult::kBad;
      // Repeats must agree as text: "5" twice is accepted, "5" and "05" are not.
      if (has_length && value != content_length) return HeadResult::kBad;
      has_length = true;
      content_length = value;
    }
    h.headers.emplace_back(std::move(name), std::move(value));
  }
  // HTTP/1.1 keeps the connection unless told; HTTP/1.0 only when asked.
  h.keep_alive = !close_token && (minor >= 1 || keep_alive_token);
  // Two hosts or two framings would leave it open whom the request is for or where its body ends.
  if (hosts > 1 || (has_chunked && has_length)) return HeadResult::kBad;
  if (has_chunked) {
    h.body = BodyKind::kChunked;
  } else if (has_length && std::stoull(content_length) > 0) {
    // A length of 0 leaves body at kNone, so the record does not announce an entity body.
    h.body = BodyKind::kLength;
    h.content_length = std::stoull(content_length);
  }

  // The target: "/path?query", or an absolute "http://authority/path?query".
  std::string target_text = h.raw_url, authority;
  if (target_text.size() > 7 && strncasecmp(target_text.c_str(), "http://", 7) == 0) {
    size_t slash = target_text.find('/', 7);
    authority = target_text.substr(7, slash == std::string::npos ? std::string::npos : slash - 7);
    target_text = slash == std::string::npos ? "/" : target_text.substr(slash);
  }
  // Other forms of target, such as "*" or "host:port", are refused.
  if (target_text.empty() || target_text[0] != '/') return HeadResult::kBad;
  size_t question = target_text.find('?');
  std::string raw_path = target_text.substr(0, question);
  if (question != std::string::npos) h.query = target_text.substr(question);
  std::string decoded;
  // Escapes are decoded before dot segments are removed, so "/a/%2E%2E/b" becomes "/a/../b" and
  // then "/b". In the other order the ".." would be left in the path.
  if (!DecodeUnreserved(raw_path, &decoded)) return HeadResult::kBad;
  h.path = RemoveDotSegments(decoded);

  std::string host = authority.empty() ? HostWithoutPort(host_value) : HostWithoutPort(authority);
  if (!ValidHost(host)) return HeadResult::kBad;
  // With neither an authority nor a Host value, the local address that the client reached stands
  // in, so the cooked URL has a host in any case.
  if (host.empty()) {
    char text[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &local.sin_addr, text, sizeof(text));
    host = text;
  }
  h.host = host;

  std::wstring wide_host = Widen(host), wide_path = Widen(h.path), wide_query = Widen(h.query);
  h.full_url = L"http://";
  h.host_at = h.full_url.size();
  h.full_url += wide_host + L":" + std::to_wstring(h.port);
  h.path_at = h.full_url.size();
  h.full_url += wide_path;
  h.query_at = h.full_url.size();
  h.full_url += wide_query;
  // Lengths are 16-bit byte counts.
  if ((h.full_url.size() + 1) * sizeof(wchar_t) > 0xFFFF) return HeadResult::kBad;
  *head = std::move(h);
  return HeadResult::kComplete;
}

ULONG RecordSize(const RequestHead& head) {
  std::vector<size_t> unknown;
  std::vector<std::string> known = KnownValues(head, &unknown);
  return static_cast<ULONG>(LayoutOf(head, known, unknown).total);
}

// Repeats the KnownValues and LayoutOf calls of RecordSize, so it fills exactly the size reported
// there. The pointers in the record lead into the same buffer: they end with it, and a byte copy
// elsewhere would still point back here. The buffer must be aligned for HTTP_REQUEST, because the
// offsets are aligned only relative to its start.
void FillRecord(const RequestHead& head, const sockaddr_in& remote, const sockaddr_in& local, HTTP_REQUEST_ID id,
                HTTP_CONNECTION_ID connection, PHTTP_REQUEST record) {
  std::vector<size_t> unknown;
  std::vector<std::string> known = KnownValues(head, &unknown);
  Layout layout = LayoutOf(head, known, unknown);
  char* base = reinterpret_cast<char*>(record);
  memset(record, 0, sizeof(*record));
  char* strings = base + layout.strings_at;
  // Appends text and a zero at the strings cursor and returns where it went; it uses text.size() +
  // 1 bytes, as LayoutOf counts for each string.
  auto put = [&strings](const std::string& text) {
    char* at = strings;
    memcpy(at, text.data(), text.size());
    at[text.size()] = '\0';
    strings += text.size() + 1;
    return static_cast<PCSTR>(at);
  };

  record->Flags = head.body == BodyKind::kNone ? 0 : HTTP_REQUEST_FLAG_MORE_ENTITY_BODY_EXISTS;
  record->ConnectionId = connection;
  record->RequestId = id;
  record->Version.MajorVersion = 1;
  record->Version.MinorVersion = static_cast<USHORT>(head.minor_version);
  record->Verb = head.verb;
  // The method text is stored only for an unknown verb; LayoutOf counts it under the same
  // condition.
  if (head.verb == HttpVerbUnknown) {
    record->UnknownVerbLength = static_cast<USHORT>(head.method.size());
    record->pUnknownVerb = put(head.method);
  }
  record->RawUrlLength = static_cast<USHORT>(head.raw_url.size());
  record->pRawUrl = put(head.raw_url);

  wchar_t* url = reinterpret_cast<wchar_t*>(base + layout.url_at);
  memcpy(url, head.full_url.data(), head.full_url.size() * sizeof(wchar_t));
  url[head.full_url.size()] = L'\0';
  HTTP_COOKED_URL& cooked = record->CookedUrl;
  cooked.pFullUrl = url;
  cooked.FullUrlLength = static_cast<USHORT>(head.full_url.size() * sizeof(wchar_t));
  cooked.pHost = url + head.host_at;
  cooked.HostLength = static_cast<USHORT>((head.path_at - head.host_at) * sizeof(wchar_t));
  cooked.pAbsPath = url + head.path_at;
  cooked.AbsPathLength = static_cast<USHORT>((head.query_at - head.path_at) * sizeof(wchar_t));
  // Without a query the pointer and the length stay zero from the memset.
  if (head.query_at < head.full_url.size()) {
    cooked.pQueryString = url + head.query_at;
    cooked.QueryStringLength = static_cast<USHORT>((head.full_url.size() - head.query_at) * sizeof(wchar_t));
  }

  sockaddr_in* addresses = reinterpret_cast<sockaddr_in*>(base + layout.addresses_at);
  addresses[0] = remote;
  addresses[1] = local;
  record->Address.pRemoteAddress = reinterpret_cast<PSOCKADDR>(&addresses[0]);
  record->Address.pLocalAddress = reinterpret_cast<PSOCKADDR>(&addresses[1]);

  for (int i = 0; i < HttpHeaderRequestMaximum; ++i) {
    // A known header that came with an empty value is left out, in step with LayoutOf.
    if (known[i].empty()) continue;
    record->Headers.KnownHeaders[i].RawValueLength = static_cast<USHORT>(known[i].size());
    record->Headers.KnownHeaders[i].pRawValue = put(known[i]);
  }
  HTTP_UNKNOWN_HEADER* unknown_headers = reinterpret_cast<HTTP_UNKNOWN_HEADER*>(base + layout.unknown_at);
  for (size_t k = 0; k < unknown.size(); ++k) {
    const auto& header = head.headers[unknown[k]];
    unknown_headers[k].NameLength = static_cast<USHORT>(header.first.size());
    unknown_headers[k].pName = put(header.first);
    unknown_headers[k].RawValueLength = static_cast<USHORT>(header.second.size());
    unknown_headers[k].pRawValue = put(header.second);
  }
  record->Headers.UnknownHeaderCount = static_cast<USHORT>(unknown.size());
  record->Headers.pUnknownHeaders = unknown.empty() ? nullptr : unknown_headers;
  record->BytesReceived = head.head_bytes;
}

}  // namespace korda::win32::http
