// The geo-layer service's client of the school access-control server: the
// day events of one school, over plain HTTP.
#pragma once

#include <string>

// GETs PERIODSCHOOLPATH1 + number + PERIODSCHOOLPATH2 + date from
// SCHOOLSERVER:SCHOOLPORT, answering a Basic or Digest challenge with empty
// credentials, and puts the reply body as received (UTF-8, up to a NUL
// byte) into *reply (also an error page; empty when nothing was received or
// the server kept asking for authorisation). 0 after any exchange, -8 when the path cannot be
// converted to UTF-16 (the header goes as its windows-1251 bytes).
int FetchSchoolData(int number, const std::string& date, std::string* reply);

// How many times one call sends its request: the first send and three more
// after 401 or 407, room for a Basic and a Digest attempt and a renewed nonce.
constexpr int kMaxSchoolSends = 4;

// The request target as it goes on the request line: bytes that may not
// stand there (the blank of the date text among them) percent-escaped, a '%'
// kept. The Digest uri is this same text.
std::string EscapeRequestTarget(const std::string& path);
