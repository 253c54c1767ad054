// The server nonces of Digest challenges: each is remembered with the
// connection it was issued for, so that a header is accepted only with a
// nonce this process issued for that URL, while it is fresh, and never
// twice with the same nonce count.
#pragma once

#include <cstddef>
#include <cstdint>

struct HTTPCONNECTION;

constexpr int kDigestNonceLength = 30;
constexpr int64_t kDigestNonceLifetimeSeconds = 300;
constexpr size_t kDigestNonceLimit = 1024;  // the oldest is dropped beyond it

// Writes a fresh nonce (30 letters and digits from the secure source) and a
// zero byte into out (31 bytes) and remembers it for connection.
void IssueDigestNonce(const HTTPCONNECTION* connection, char* out);

// What UseDigestNonce made of a nonce.
enum class DigestNonceUse {
  kAccepted,
  kUnknown,  // never issued by this process, dropped or expired: stale
  kRefused,  // issued for another connection, or a count that does not rise
};

// Takes one use of a remembered nonce: accepted when it was issued for
// connection, is at most 300 s old and, for a header in the qop form, its
// nonce count (hexadecimal) is higher than every one accepted before with
// it. A header without qop has no protected count: its nonce is used once.
// Refused uses change nothing.
DigestNonceUse UseDigestNonce(const HTTPCONNECTION* connection, const char* nonce, bool qop_form, const char* nc);

// Drops every nonce issued for connection (its record is being freed).
void ForgetDigestNonces(const HTTPCONNECTION* connection);

// The clock of the store in seconds; null puts back the monotonic clock.
// For tests.
void SetDigestNonceClock(int64_t (*now_seconds)());
