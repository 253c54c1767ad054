#include "frame/http_auth.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>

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

int BuildBasicAuthHeader(const char* user, const char* password, char* out) {
  if (!user || !password || !out) return -1;
  size_t lu = std::strlen(user), lp = std::strlen(password);
  if (((lu + lp + 1) * 4) / 3 + 10 >= 64) return -1;
  char credentials[64];
  int n = std::snprintf(credentials, sizeof credentials, "%s:%s", user, password);
  char encoded[64];
  Base64Encode(reinterpret_cast<const unsigned char*>(credentials), n, encoded);
  size_t length = std::strlen(encoded);  // 56 at most
  std::memcpy(out, "Basic ", 6);
  std::memcpy(out + 6, encoded, length);
  std::memcpy(out + 6 + length, "\r\n", 3);
  return 0;
}

char* BuildDigestAuthHeader(const char* challenge, const char* user, const char* password, const char* uri,
                            const char* method) {
  if (!challenge) return nullptr;
  char* header = static_cast<char*>(std::calloc(kDigestHeaderSize, 1));
  if (!header) return nullptr;

  // username= and response= are not needed here; a challenge that carries
  // them (a whole header block) does not change the answer.
  char* nonce = GetHeaderField(challenge, "nonce=");
  char* qop = GetHeaderField(challenge, "qop=");
  char* algorithm = GetHeaderField(challenge, "algorithm=");
  char* cnonce = GetHeaderField(challenge, "cnonce=");
  char* opaque = GetHeaderField(challenge, "opaque=");
  char* realm = GetHeaderField(challenge, "realm=");
  char* nc = GetHeaderField(challenge, "nc=");

  char fresh_cnonce[31];
  if (!cnonce) RandomAlnumString(fresh_cnonce, 30);
  const char* client_nonce = cnonce ? cnonce : fresh_cnonce;
  const char* nonce_count = nc ? nc : "00000001";

  if (realm) {
    char ha1[33], response[33];
    // The clients' requests carry no body: auth-int covers the empty one.
    ComputeDigestHA1(algorithm, user, realm, password, nonce, client_nonce, ha1);
    ComputeDigestResponse(ha1, nonce, nonce_count, client_nonce, qop, method, uri, kEmptyBodyDigest, response);
    int n = std::snprintf(header, kDigestHeaderSize,
                          "Digest realm=\"%s\",username=\"%s\", qop=\"%s\",algorithm=\"%s\",uri=\"%s\","
                          "nonce=\"%s\",cnonce=\"%s\", nc=\"%s\",response=\"%s\"",
                          realm, OrEmpty(user), OrEmpty(qop), OrEmpty(algorithm), OrEmpty(uri), OrEmpty(nonce),
                          client_nonce, nonce_count, response);
    // RFC 2617 3.2.2: the server's opaque comes back unchanged, or a server
    // that sent one refuses the answer.
    if (n >= 0 && opaque && static_cast<size_t>(n) < kDigestHeaderSize) {
      n += std::snprintf(header + n, kDigestHeaderSize - n, ",opaque=\"%s\"", opaque);
    }
    // An answer that does not fit is no answer: never a cut header.
    if (n < 0 || static_cast<size_t>(n) >= kDigestHeaderSize) std::memset(header, 0, kDigestHeaderSize);
  }

  std::free(nonce);
  std::free(qop);
  std::free(algorithm);
  std::free(cnonce);
  std::free(opaque);
  std::free(realm);
  std::free(nc);
  return header;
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
