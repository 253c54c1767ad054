// Which connection of the list a request belongs to: the one whose
// registered URL prefix routes exactly the request's URL.
#pragma once

#include "platform/win32/win32.h"

// True when the request's cooked URL ("http://host:port/path[?query]") is
// the connection's URL prefix itself: the same scheme, the same port, a
// host the prefix's host rule fits ("+" and "*" fit every host, a name
// fits itself) and the same path, with no query; case is ignored.
bool UrlFitsPrefix(const wchar_t* full_url, const wchar_t* prefix);

// The key of the connection with the lowest key whose URL the request's URL
// fits, or -1. Connections whose AuthType was not understood are never
// registered and never chosen. With debug above 0 and a client address,
// also orders the request's URL-log line.
int FindConnectionIndex(const wchar_t* full_url, int debug, const SOCKADDR* address);
