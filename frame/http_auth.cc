#include "frame/http_auth.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "frame/md5.h"

namespace {

constexpr size_t kDigestHeaderSize = 2048;
// H(entity-body) of an empty body.
const char kEmptyBodyDigest[] = "d41d8cd98f00b204e9800998ecf8427e";

const char kBase64Table[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
const char kAlnumTable[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

void Feed(Md5& md5, const char* text) {
  if (text) md5.Update(text, static_cast<unsigned>(std::strlen(text)));
}

void CopyHex(const Md5& md5, char* out) {
  std::memcpy(out, md5.HexDigest().c_str(), 33);
}

// ASCII comparison without regard to case (the values are protocol tokens).
bool EqualsNoCase(const char* text, const char* expected) {
  if (!text) return false;
  for (; *text && *expected; text++, expected++) {
    char a = (*text >= 'A' && *text <= 'Z') ? static_cast<char>(*text + 32) : *text;
    char b = (*expected >= 'A' && *expected <= 'Z') ? static_cast<char>(*expected + 32) : *expected;
    if (a != b) return false;
  }
  return *text == *expected;
}

// A character that can be part of a field name: an occurrence of "nonce="
// right after one is the tail of another field ("cnonce=").
bool IsNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

const char* OrEmpty(const char* text) { return text ? text : ""; }

}  // namespace

void Base64Encode(const unsigned char* input, int len, char* out) {
  if (!out) return;
  int o = 0;
  for (int i = 0; input && i < len; i += 3) {
    unsigned b0 = input[i];
    unsigned b1 = i + 1 < len ? input[i + 1] : 0;
    unsigned b2 = i + 2 < len ? input[i + 2] : 0;
    out[o++] = kBase64Table[b0 >> 2];
    out[o++] = kBase64Table[((b0 & 0x03) << 4) | (b1 >> 4)];
    out[o++] = i + 1 < len ? kBase64Table[((b1 & 0x0f) << 2) | (b2 >> 6)] : '=';
    out[o++] = i + 2 < len ? kBase64Table[b2 & 0x3f] : '=';
  }
  out[o] = '\0';
}

void ComputeDigestHA1(const char* algorithm, const char* user, const char* realm, const char* password,
                      const char* nonce, const char* cnonce, char* out) {
  if (!out) return;
  Md5 md5;
  Feed(md5, user);
  Feed(md5, ":");
  Feed(md5, realm);
  Feed(md5, ":");
  Feed(md5, password);
  md5.Finalize();
  if (EqualsNoCase(algorithm, "md5-sess") && nonce && cnonce) {
    // The session key hashes the 32 hex digits of the first digest (RFC 2617
    // 3.2.2.2 with its errata, RFC 7616 3.4.2), not its 16 binary bytes as
    // RFC 2617's sample code does: servers that follow the text refuse those.
    Md5 session;
    session.Update(md5.HexDigest().data(), 32);
    Feed(session, ":");
    Feed(session, nonce);
    Feed(session, ":");
    Feed(session, cnonce);
    session.Finalize();
    CopyHex(session, out);
    return;
  }
  CopyHex(md5, out);
}

void ComputeDigestResponse(const char* ha1, const char* nonce, const char* nc, const char* cnonce,
                           const char* qop, const char* method, const char* uri, const char* hEntity,
                           char* out) {
  if (!out) return;
  Md5 a2;
  Feed(a2, method);
  Feed(a2, ":");
  Feed(a2, uri);
  if (EqualsNoCase(qop, "auth-int")) {
    Feed(a2, ":");
    a2.Update(hEntity ? hEntity : kEmptyBodyDigest, 32);
  }
  a2.Finalize();
  std::string ha2 = a2.HexDigest();

  Md5 response;
  if (ha1) response.Update(ha1, 32);
  Feed(response, ":");
  Feed(response, nonce);
  Feed(response, ":");
  if (qop && std::strlen(qop) >= 2) {
    Feed(response, nc);
    Feed(response, ":");
    Feed(response, cnonce);
    Feed(response, ":");
    Feed(response, qop);
    Feed(response, ":");
  }
  response.Update(ha2.data(), 32);
  response.Finalize();
  CopyHex(response, out);
}

int BuildBasicAuthHeader(const char* user, const char* password, char* out, size_t out_size) {
  if (!user || !password || !out) return -1;
  if (std::strpbrk(user, "\r\n") || std::strpbrk(password, "\r\n")) return -1;
  try {
    std::string credentials = std::string(user) + ":" + password;
    const size_t encoded_length = (credentials.size() + 2) / 3 * 4;
    if (6 + encoded_length + 3 > out_size) return -1;  // "Basic ", the base64 text, CR LF and the zero
    std::vector<char> encoded(encoded_length + 1);
    Base64Encode(reinterpret_cast<const unsigned char*>(credentials.data()), static_cast<int>(credentials.size()),
                 encoded.data());
    std::memcpy(out, "Basic ", 6);
    std::memcpy(out + 6, encoded.data(), encoded_length);
    std::memcpy(out + 6 + encoded_length, "\r\n", 3);
    return 0;
  } catch (...) {
    return -1;
  }
}

namespace {

// One challenge of a WWW-Authenticate text: its scheme word and its
// parameters, quoted values unquoted.
struct Challenge {
  std::string scheme;
  std::vector<std::pair<std::string, std::string>> params;
  const std::string* Find(const char* name) const {
    for (const auto& p : params)
      if (EqualsNoCase(p.first.c_str(), name)) return &p.second;
    return nullptr;
  }
};

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The challenges of text (RFC 7235 2.1: a list of schemes, each with its
// parameters; several WWW-Authenticate lines may be joined). A word not
// followed by "=" starts a challenge; parameters before any scheme word
// belong to one without a scheme. Lenient: a quote left open runs to the end.
std::vector<Challenge> ParseChallenges(const char* text) {
  std::vector<Challenge> list;
  size_t i = 0, n = std::strlen(text);
  while (i < n) {
    if (IsBlank(text[i]) || text[i] == ',') {
      i++;
      continue;
    }
    size_t start = i;
    while (i < n && !IsBlank(text[i]) && text[i] != ',' && text[i] != '=' && text[i] != '"') i++;
    if (i == start) {  // a stray quote or "="
      i++;
      continue;
    }
    std::string word(text + start, i - start);
    size_t after = i;
    while (after < n && (text[after] == ' ' || text[after] == '\t')) after++;
    if (after >= n || text[after] != '=') {
      list.push_back(Challenge{word, {}});
      continue;
    }
    i = after + 1;
    while (i < n && (text[i] == ' ' || text[i] == '\t')) i++;
    std::string value;
    if (i < n && text[i] == '"') {
      for (i++; i < n && text[i] != '"'; i++) {
        if (text[i] == '\\' && i + 1 < n) i++;
        value += text[i];
      }
      if (i < n) i++;  // the closing quote
    } else {
      while (i < n && !IsBlank(text[i]) && text[i] != ',') value += text[i++];
      // token68 padding ("abc==") is no parameter of ours
      while (i < n && text[i] == '=') i++;
    }
    if (list.empty()) list.push_back(Challenge{std::string(), {}});
    list.back().params.emplace_back(word, value);
  }
  return list;
}

bool IsDigestScheme(const Challenge& c) { return c.scheme.empty() || EqualsNoCase(c.scheme.c_str(), "digest"); }

// An algorithm this client computes: MD5 (also when none is named) and its
// session form.
bool ComputableAlgorithm(const std::string* algorithm) {
  return !algorithm || EqualsNoCase(algorithm->c_str(), "md5") || EqualsNoCase(algorithm->c_str(), "md5-sess");
}

// The Digest challenge to answer: the first whose algorithm is computable.
const Challenge* ChooseDigestChallenge(const std::vector<Challenge>& list) {
  for (const Challenge& c : list)
    if (IsDigestScheme(c) && ComputableAlgorithm(c.Find("algorithm"))) return &c;
  return nullptr;
}

// The qop to answer with: "auth" when offered, else "auth-int"; "" when the
// challenge offers none; null when it offers only values unknown here.
const char* ChooseQop(const std::string* offered) {
  if (!offered) return "";
  bool auth = false, auth_int = false, any = false;
  size_t start = 0;
  while (start <= offered->size()) {
    size_t end = offered->find(',', start);
    if (end == std::string::npos) end = offered->size();
    size_t a = start, b = end;
    while (a < b && IsBlank((*offered)[a])) a++;
    while (b > a && IsBlank((*offered)[b - 1])) b--;
    std::string item = offered->substr(a, b - a);
    if (!item.empty()) any = true;
    if (EqualsNoCase(item.c_str(), "auth")) auth = true;
    if (EqualsNoCase(item.c_str(), "auth-int")) auth_int = true;
    start = end + 1;
  }
  if (auth) return "auth";
  if (auth_int) return "auth-int";
  return any ? nullptr : "";
}

// value as a quoted-string.
std::string Quoted(const std::string& value) {
  std::string out = "\"";
  for (char c : value) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace

char* BuildDigestAuthHeader(const char* challenge, const char* user, const char* password, const char* uri,
                            const char* method) {
  if (!challenge) return nullptr;
  char* header = static_cast<char*>(std::calloc(kDigestHeaderSize, 1));
  if (!header) return nullptr;
  try {
    std::vector<Challenge> list = ParseChallenges(challenge);
    const Challenge* chosen = ChooseDigestChallenge(list);
    const std::string* realm = chosen ? chosen->Find("realm") : nullptr;
    const char* qop = chosen ? ChooseQop(chosen->Find("qop")) : nullptr;
    if (!realm || !qop) return header;
    const std::string* nonce = chosen->Find("nonce");
    const std::string* algorithm = chosen->Find("algorithm");
    const std::string* opaque = chosen->Find("opaque");
    // A challenge that carries cnonce and nc (a whole header block) keeps
    // them.
    const std::string* given_cnonce = chosen->Find("cnonce");
    const std::string* given_nc = chosen->Find("nc");
    char fresh_cnonce[31];
    if (!given_cnonce) RandomAlnumString(fresh_cnonce, 30);
    const std::string cnonce = given_cnonce ? *given_cnonce : fresh_cnonce;
    const std::string nc = given_nc ? *given_nc : "00000001";
    bool with_qop = *qop != '\0';
    bool session = algorithm && EqualsNoCase(algorithm->c_str(), "md5-sess");
    const char* nonce_text = nonce ? nonce->c_str() : "";

    char ha1[33], response[33];
    // The clients' requests carry no body: auth-int covers the empty one.
    ComputeDigestHA1(session ? "md5-sess" : nullptr, user, realm->c_str(), password, nonce_text, cnonce.c_str(),
                     ha1);
    ComputeDigestResponse(ha1, nonce_text, nc.c_str(), cnonce.c_str(), with_qop ? qop : nullptr, method, uri,
                          kEmptyBodyDigest, response);
    // RFC 7616 3.4: qop, nc and algorithm are tokens; what the challenge did
    // not offer stays out; the opaque comes back unchanged.
    std::string text = "Digest username=" + Quoted(OrEmpty(user)) + ", realm=" + Quoted(*realm) +
                       ", uri=" + Quoted(OrEmpty(uri));
    if (algorithm) text += ", algorithm=" + *algorithm;
    text += ", nonce=" + Quoted(nonce_text);
    if (with_qop) text += ", nc=" + nc + ", cnonce=" + Quoted(cnonce) + ", qop=" + qop;
    else if (session) text += ", cnonce=" + Quoted(cnonce);  // the session key is made with it
    text += ", response=" + Quoted(response);
    if (opaque) text += ", opaque=" + Quoted(*opaque);
    // An answer that does not fit is no answer: never a cut header. Nor one
    // that would carry a control character from the challenge's values
    // (a CR or LF would end the header line and start another).
    bool controls = std::any_of(text.begin(), text.end(),
                                [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
    if (!controls && text.size() < kDigestHeaderSize) std::memcpy(header, text.c_str(), text.size() + 1);
  } catch (...) {
    std::memset(header, 0, kDigestHeaderSize);
  }
  return header;
}

int DigestAlgorithmUnsupported(const char* challenge, char* algorithm, size_t size) {
  if (!challenge) return 0;
  try {
    std::vector<Challenge> list = ParseChallenges(challenge);
    if (ChooseDigestChallenge(list)) return 0;
    for (const Challenge& c : list) {
      if (!IsDigestScheme(c)) continue;
      if (algorithm && size > 0) std::snprintf(algorithm, size, "%s", c.Find("algorithm")->c_str());
      return 1;
    }
  } catch (...) {
  }
  return 0;
}

char* CreateDigestAuthHeader(const char* challenge, const char* user, const char* password, const char* uri,
                             const char* method) {
  return BuildDigestAuthHeader(challenge, user, password, uri, method);
}

char* GetHeaderField(const char* text, const char* name) {
  if (!text || !name || !*name) return nullptr;
  const char* at = std::strstr(text, name);
  while (at && at > text && IsNameChar(at[-1]) && IsNameChar(name[0])) at = std::strstr(at + 1, name);
  if (!at) return nullptr;
  const char* value = at + std::strlen(name);
  if (*value == '"') value++;
  if (*value == '[') value++;
  size_t length = std::strcspn(value, "\",\r\n]");
  char* copy = static_cast<char*>(std::malloc(length + 1));
  if (!copy) return nullptr;
  std::memcpy(copy, value, length);
  copy[length] = '\0';
  return copy;
}

void RandomAlnumString(char* out, int length) {
  if (!out) return;
  int i = 0;
  try {
    std::random_device source;  // the operating system's secure generator
    // 62 does not divide 2^32: draws from the top partial range are
    // rejected so that every character is equally likely.
    constexpr uint32_t kLimit = 0xFFFFFFFFu - (0xFFFFFFFFu % 62u);
    while (i < length) {
      uint32_t draw = source();
      if (draw >= kLimit) continue;
      out[i++] = kAlnumTable[draw % 62];
    }
  } catch (...) {
    // No secure source: still a nonce, from the runtime's generator.
    for (; i < length; i++) out[i] = kAlnumTable[std::rand() % 62];
  }
  out[length > 0 ? length : 0] = '\0';
}
