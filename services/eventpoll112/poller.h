// One poller thread per event server: GetObjects every few minutes (every
// pass until the first objects are known and this server has given an
// object list, and while a spool reader waits for one), GetEvents every few
// seconds.
#pragma once

#include "params.h"

#include <curl/curl.h>

#include <cstddef>
#include <cstdint>
#include <string>

// Thread routine; arg is the sender's SENDERCLIENT (owned by sendersout).
void* WorkWithVardunServer(void* arg);

// One POST of body to url with the sender's credentials and TLS settings;
// whatever a successful transfer brings (any HTTP status) goes to
// ParseJSONObjects. 0, or -1 without url or handle or when the transfer fails.
// objectList (when given): whether the answer was an object list, that is
// HTTP status 200 and a text the object reader took whole (ParsePollAnswer);
// only such an answer tells which objects the server has.
int GetData(const char* url, const std::string& body, int64_t sender, const char* opname, std::string* response,
            CURL* curl, size_t (*writefn)(char*, size_t, size_t, void*), bool* objectList = nullptr);

// The largest event-server answer taken: a larger one ends its transfer and
// counts as a failed one (nothing spooled, the counter stays).
constexpr size_t kMaxAnswerBytes = 64u * 1024 * 1024;

// libcurl's write callback: appends to the std::string behind userdata; takes
// nothing (ending the transfer) once the answer would pass kMaxAnswerBytes.
size_t curlWriteFuncA(char* data, size_t size, size_t count, void* userdata);

// The GetEvents bodies, built with Jansson so that the server's counter
// text is escaped. Empty without a counter.
std::string geteventsinc(const std::string& counter);
std::string geteventstime(long now);
std::string geteventstimeandinc(long now, const std::string& counter);

// The passes between polls: READFULLOBJECTSTIMEOUT / 1000 or 60, READTIMEOUT / 1000 or 1.
int ObjectPeriod();
int EventPeriod();
