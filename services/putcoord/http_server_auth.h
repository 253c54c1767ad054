// Server-side checks of a request's Authorization header against the
// settings of its URL (HTTPCONNECTION): none, Basic or Digest (RFC 2617).
#pragma once

#include "platform/win32/win32.h"
#include "services/putcoord/http_connection.h"

// Decisions of CheckAuthorization.
constexpr int kAuthNoDecision = 0;  // answer with the challenge
constexpr int kAuthOpen = 1;
constexpr int kAuthAccepted = 2;
constexpr int kAuthRefused = 3;     // answer with the challenge
// A right Digest answer over a nonce this process does not know (any more):
// answer with a new challenge that says stale=true (RFC 7616 3.3).
constexpr int kAuthStale = 4;

// header: the raw Authorization value, null when the request has none;
// verb: the request's verb (the digest's method is "POST" for POST, else
// "GET");
// target: the request's path and query as the client sent them, which a
// Digest header's uri must equal. Returns 0 without a connection, for Basic
// or Digest without a header and for an unknown AuthType; 1 for AuthType 0;
// 2 accepted; 3 refused; 4 a stale Digest nonce. Basic compares the credentials after the first
// blank (the scheme word is not examined); user name and password above 39
// characters together cannot log in.
int CheckAuthorization(const char* header, const HTTPCONNECTION* connection, HTTP_VERB verb, const char* target);

// 0 when the Digest header is accepted, 1 when it is right but its nonce is
// unknown (issued before a restart, dropped or expired), else -1. Its nonce
// must have been issued for this connection (IssueDigestNonce) at most
// 300 s ago, with a nonce count above every one accepted with it before;
// its username must equal AuthName, its realm Realm, its uri the target,
// and its response the digest computed over the connection's credentials
// (RFC 2617 / 7616: md5-sess over the hex first digest). qop auth-int is
// refused: the body is not at hand here.
int CheckDigestAuthHeader(const char* text, const HTTPCONNECTION* connection, const char* method,
                          const char* target);
