// HTTP Basic and Digest (RFC 2617, 7616) authorisation helpers: the client's
// Authorization header values, and the digest computations that the server
// side checks reuse. Texts are zero-terminated byte strings (windows-1251);
// digests are 32 lower-case hex digits.
#pragma once

#include <cstddef>

// Writes the base64 form (RFC 4648, "=" padding) of len bytes and a zero
// byte into out, which holds at least 4 * ceil(len / 3) + 1 bytes. len <= 0
// writes "".
void Base64Encode(const unsigned char* input, int len, char* out);

// H(A1) of RFC 2617 into out (33 bytes); "md5-sess" in any case selects the
// session form when nonce and cnonce are given: the digest of the first
// digest's 32 hex digits, ":", nonce, ":", cnonce. Null texts are skipped.
// Nothing is written when out is null.
void ComputeDigestHA1(const char* algorithm, const char* user, const char* realm, const char* password,
                      const char* nonce, const char* cnonce, char* out);

// The request digest of RFC 2617 into out (33 bytes). ha1 is 32 hex digits;
// hEntity is H(entity-body), the 32 hex digits of the body's MD5, taken only
// for qop "auth-int" (null: the empty body's). Other null texts are
// skipped, their separators still fed. Nothing is written when out is null.
void ComputeDigestResponse(const char* ha1, const char* nonce, const char* nc, const char* cnonce,
                           const char* qop, const char* method, const char* uri, const char* hEntity,
                           char* out);

// The buffer the callers give BuildBasicAuthHeader: user name and password
// of up to 758 characters together fit.
constexpr size_t kBasicAuthHeaderSize = 1024;

// Writes "Basic " + base64("user:password") + "\r\n" and a zero byte into
// out (out_size bytes) and returns 0; returns -1 and leaves out untouched
// when that does not fit, when user or password holds a CR or LF (a header
// whose credentials cannot be what was set), or memory runs out.
int BuildBasicAuthHeader(const char* user, const char* password, char* out, size_t out_size);

// The Digest Authorization header value that answers challenge (the
// WWW-Authenticate value, several joined, or the whole header block), for a
// request without a body (auth-int covers the empty body). Of several
// challenges the first Digest one with MD5 or MD5-sess (or no algorithm)
// is answered; qop "auth" is taken before "auth-int". The form is RFC
// 7616's: qop, nc and algorithm as tokens, fields the challenge did not
// offer left out, its opaque echoed. Every value is hashed as the bytes it
// is written with: the caller sends the header as these bytes.
// Returns a zeroed heap text of 2048 bytes that the caller releases with
// free(); it is empty when no challenge can be answered (no realm, only
// algorithms this client cannot compute, only unknown qop values) or the
// answer would not fit. Null for a null challenge or when memory runs out.
char* BuildDigestAuthHeader(const char* challenge, const char* user, const char* password, const char* uri,
                            const char* method);
// 1 when challenge holds Digest challenges and all of them name an
// algorithm this client cannot compute (e.g. SHA-256): the first such name
// is copied into algorithm (size bytes, cut to fit). 0 otherwise.
int DigestAlgorithmUnsupported(const char* challenge, char* algorithm, size_t size);
// What the HTTP clients call; the same as BuildDigestAuthHeader.
char* CreateDigestAuthHeader(const char* challenge, const char* user, const char* password, const char* uri,
                             const char* method);

// The value of field name (including its "=", e.g. "nonce=") in text: a
// plain, case-sensitive search; one '"' and then one '[' after the name are
// skipped, and the value ends at '"', ',', CR, LF, ']' or the end. Returns a
// heap copy that the caller releases with free(), or null when an argument
// is null, the name does not occur or memory runs out.
char* GetHeaderField(const char* text, const char* name);

// Writes length characters of [0-9A-Za-z] and a zero byte into out (length
// + 1 bytes). Drawn from the system's secure random source: client and
// server nonces must not be predictable.
void RandomAlnumString(char* out, int length);
