#include "services/putcoord/http_server_auth.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "frame/http_auth.h"
#include "services/putcoord/digest_nonces.h"

namespace {

// Equal texts, in a time that does not depend on where they differ.
bool SameSecret(const char* a, size_t a_length, const char* b, size_t b_length) {
  if (a_length != b_length) return false;
  unsigned char difference = 0;
  for (size_t i = 0; i < a_length; ++i) {
    difference |= static_cast<unsigned char>(a[i] ^ b[i]);
  }
  return difference == 0;
}

bool SameText(const char* a, const char* b) { return a && b && std::strcmp(a, b) == 0; }

bool EqualsNoCaseAscii(const char* a, const char* b) {
  for (; *a && *b; ++a, ++b) {
    char x = (*a >= 'A' && *a <= 'Z') ? static_cast<char>(*a + 32) : *a;
    char y = (*b >= 'A' && *b <= 'Z') ? static_cast<char>(*b + 32) : *b;
    if (x != y) return false;
  }
  return *a == *b;
}

// The copies of the header's fields, released together.
struct DigestFields {
  char* username;
  char* response;
  char* nonce;
  char* uri;
  char* qop;
  char* algorithm;
  char* cnonce;
  char* nc;
  explicit DigestFields(const char* text)
      : username(GetHeaderField(text, "username=")),
        response(GetHeaderField(text, "response=")),
        nonce(GetHeaderField(text, "nonce=")),
        uri(GetHeaderField(text, "uri=")),
        qop(GetHeaderField(text, "qop=")),
        algorithm(GetHeaderField(text, "algorithm=")),
        cnonce(GetHeaderField(text, "cnonce=")),
        nc(GetHeaderField(text, "nc=")) {}
  ~DigestFields() {
    for (char* field : {username, response, nonce, uri, qop, algorithm, cnonce, nc}) std::free(field);
  }
  DigestFields(const DigestFields&) = delete;
  DigestFields& operator=(const DigestFields&) = delete;
};

bool IsNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// The header's realm field as a quoted-string is read (commas and brackets
// inside the quotes belong to it); false when the header has none.
bool ReadRealm(const char* text, std::string* realm) {
  const char* at = std::strstr(text, "realm=");
  while (at && at > text && IsNameChar(at[-1])) at = std::strstr(at + 1, "realm=");
  if (!at) return false;
  const char* value = at + 6;
  realm->clear();
  if (*value != '"') {
    realm->assign(value, std::strcspn(value, ", \t\r\n"));
    return true;
  }
  for (++value; *value && *value != '"'; ++value) {
    if (*value == '\\' && value[1]) ++value;
    *realm += *value;
  }
  return *value == '"';
}

int CheckBasic(const char* header, const HTTPCONNECTION* connection) {
  char expected[kBasicAuthHeaderSize] = {};
  if (BuildBasicAuthHeader(connection->AuthName, connection->Password, expected, sizeof expected) != 0)
    return kAuthRefused;
  const char* expected_token = std::strchr(expected, ' ');
  size_t expected_length = std::strcspn(expected_token, "\r\n");
  const char* received = std::strchr(header, ' ');
  if (!received) received = header + std::strlen(header);
  return SameSecret(received, std::strlen(received), expected_token, expected_length) ? kAuthAccepted
                                                                                      : kAuthRefused;
}

}  // namespace

int CheckDigestAuthHeader(const char* text, const HTTPCONNECTION* connection, const char* method,
                          const char* target) {
  if (!text || !connection || !target) return -1;
  if (!connection->AuthName || !connection->Realm || !connection->Password) return -1;
  DigestFields fields(text);
  if (!fields.response || !fields.nonce) return -1;
  // auth-int covers the request body, which is read only after this check:
  // such an answer cannot be verified (and the challenge offers "auth" only).
  if (fields.qop && EqualsNoCaseAscii(fields.qop, "auth-int")) return -1;
  const char* nonce_count = fields.nc ? fields.nc : "1";

  char ha1[33];
  char digest[33];
  ComputeDigestHA1(fields.algorithm, connection->AuthName, connection->Realm, connection->Password, fields.nonce,
                   fields.cnonce, ha1);
  ComputeDigestResponse(ha1, fields.nonce, nonce_count, fields.cnonce, fields.qop, method, fields.uri, nullptr,
                        digest);
  if (!SameSecret(fields.response, std::strlen(fields.response), digest, 32)) return -1;
  if (!SameText(fields.username, connection->AuthName) || !SameText(fields.uri, target)) return -1;
  // The digest was checked over the connection's realm: a header naming
  // another one answered another challenge.
  std::string realm;
  if (!ReadRealm(text, &realm) || realm != connection->Realm) return -1;
  // The digest covers the nonce count only in the qop form (the same test
  // the digest computation makes).
  bool qop_form = fields.qop && std::strlen(fields.qop) >= 2;
  switch (UseDigestNonce(connection, fields.nonce, qop_form, fields.nc)) {
    case DigestNonceUse::kAccepted:
      return 0;
    case DigestNonceUse::kUnknown:
      return 1;
    default:
      return -1;
  }
}

int CheckAuthorization(const char* header, const HTTPCONNECTION* connection, HTTP_VERB verb, const char* target) {
  if (!connection) return kAuthNoDecision;
  switch (connection->AuthType) {
    case 0:
      return kAuthOpen;
    case 1:
      return header ? CheckBasic(header, connection) : kAuthNoDecision;
    case 2:
      if (!header) return kAuthNoDecision;
      switch (CheckDigestAuthHeader(header, connection, verb == HttpVerbPOST ? "POST" : "GET", target)) {
        case 0:
          return kAuthAccepted;
        case 1:
          return kAuthStale;
        default:
          return kAuthRefused;
      }
    default:
      return kAuthNoDecision;
  }
}
