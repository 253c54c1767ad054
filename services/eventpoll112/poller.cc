#include "poller.h"

#include "globals.h"
#include "linux-common/guarded.h"
#include "linux-common/helpers.h"
#include "linux-common/hostconnect.h"
#include "log.h"
#include "object_polls.h"
#include "replies.h"
#include "spool_files.h"
#include "terminals.h"

#include <jansson.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>

namespace {

// Used when a sender leaves its time-outs at 0: a silent server must not hold
// its poller for good.
constexpr long kDefaultConnectTimeoutMs = 10000;
constexpr long kDefaultTransferTimeoutMs = 60000;
// After an answer this large, freed memory goes back to the system at once.
constexpr size_t kTrimAfterBytes = 1u * 1024 * 1024;

// Set by curlWriteFuncA when the answer of this thread's transfer passed the limit.
thread_local bool answer_too_large = false;

// Empties the buffer and gives its memory back, not only its content.
void Release(std::string* response) {
  if (!response) return;
  bool large = response->capacity() >= kTrimAfterBytes;
  std::string().swap(*response);
  if (large) malloc_trim(0);
}

std::string Dump(json_t* j) {
  std::string out;
  if (!j) return out;
  if (char* s = json_dumps(j, JSON_COMPACT | JSON_PRESERVE_ORDER)) {
    out = s;
    free(s);
  }
  json_decref(j);
  return out;
}

std::string Url(const SENDERCLIENT& s, const char* op) {
  return std::string(GetHTTP(s.USESSL)) + s.SERVERADDRESS + ":" + std::to_string(s.SERVERPORT) + "/" + op;
}

bool Reachable(const SENDERCLIENT& s) {
  if (gp.CHECKHOSTINSECONDS <= 0) return true;
  if (hostconnect(s.SERVERADDRESS, s.SERVERPORT, gp.CHECKHOSTINSECONDS)) return true;
  MyLogFunction("Not connect to server [%s:%d]!\n", s.SERVERADDRESS, s.SERVERPORT);
  return false;
}

void Poll(const SENDERCLIENT& s, CURL* curl) {
  const int objectPeriod = ObjectPeriod();
  const int eventPeriod = EventPeriod();
  int objectTicks = 0;
  // StartData is shared: once another sender's objects are known it is set,
  // and without this a sender whose first poll came later would wait a whole
  // object period for its own objects, its events dropped as unknown objects.
  bool ownObjectsAnswered = false;
  int eventTicks = 0;
  std::string response;
  if (!s.USESSL && (s.AUTHUSERNAME[0] || s.AUTHUSERPASSWORD[0])) {
    MyLogFunction("%lld) Warning: credentials go to [%s] over plain HTTP!\n", static_cast<long long>(s.sender_number),
                  s.SERVERADDRESS);
  }
  while (!terminated) {
    Release(&response);
    ++objectTicks;
    ++eventTicks;
    do {
      // A spool reader that met an object not listed yet waits for this poll.
      if (objectTicks >= objectPeriod || !StartData || !ownObjectsAnswered || ObjectPollAsked(s.sender_number)) {
        if (!Reachable(s)) {
          ObjectPollFailed(s.sender_number, BeginObjectPoll(s.sender_number));
          break;
        }
        MyLogFunction("%s!\n", "request [get objects]");
        const uint64_t asks = BeginObjectPoll(s.sender_number);
        // Only an object list says which objects the server has: an error
        // page or a refused answer leaves the waiting events waiting.
        bool listed = false;
        GetData(Url(s, "GetObjects").c_str(), "", s.sender_number, "GetObjects", &response, curl, curlWriteFuncA,
                &listed);
        if (listed) {
          ownObjectsAnswered = true;
          ObjectPollAnswered(s.sender_number, asks);
        } else {
          ObjectPollFailed(s.sender_number, asks);
        }
        objectTicks = 0;
        if (!StartData && TerminalCount() > 0) StartData = true;
      }
      if (eventTicks < eventPeriod) break;
      if (!Reachable(s)) break;
      std::string counter = GetID(GetClientFileName(s.sender_number));
      MyLogFunction("%s!\n", "request [get events]");
      GetData(Url(s, "GetEvents").c_str(), geteventsinc(counter), s.sender_number, "GetEvents", &response, curl,
              curlWriteFuncA);
      eventTicks = 0;
    } while (false);
    sleep(1);
  }
}

}  // namespace

int ObjectPeriod() {
  int p = gp.READFULLOBJECTSTIMEOUT / 1000;
  return p == 0 ? 60 : p;
}

int EventPeriod() {
  int p = gp.READTIMEOUT / 1000;
  return p == 0 ? 1 : p;
}

std::string geteventsinc(const std::string& counter) {
  if (counter.empty()) return "";
  return Dump(json_pack("{s:s%}", "inc_counter", counter.data(), counter.size()));
}

std::string geteventstime(long now) { return Dump(json_pack("{s:s}", "events_date", std::to_string(now).c_str())); }

std::string geteventstimeandinc(long now, const std::string& counter) {
  if (counter.empty()) return "";
  return Dump(json_pack("{s:s, s:s%}", "events_date", std::to_string(now).c_str(), "inc_counter", counter.data(),
                        counter.size()));
}

size_t curlWriteFuncA(char* data, size_t size, size_t count, void* userdata) {
  if (!userdata) return 0;
  auto* response = static_cast<std::string*>(userdata);
  size_t n = size * count;
  if (n > kMaxAnswerBytes - std::min(response->size(), kMaxAnswerBytes)) {
    answer_too_large = true;
    return 0;
  }
  response->append(data, n);
  return n;
}

int GetData(const char* url, const std::string& body, int64_t sender, const char* opname, std::string* response,
            CURL* curl, size_t (*writefn)(char*, size_t, size_t, void*), bool* objectList) {
  if (objectList) *objectList = false;
  if (!url || !curl) return -1;
  char error[CURL_ERROR_SIZE] = "";
  curl_easy_reset(curl);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);

  auto* s = sendersout ? static_cast<const SENDERCLIENT*>(sendersout->GetBySIndex(static_cast<uint64_t>(sender)).pointer)
                       : nullptr;
  long connectMs = kDefaultConnectTimeoutMs;
  long transferMs = kDefaultTransferTimeoutMs;
  if (s) {
    if (s->AUTHUSERNAME[0] || s->AUTHUSERPASSWORD[0]) {
      curl_easy_setopt(curl, CURLOPT_USERNAME, s->AUTHUSERNAME);
      curl_easy_setopt(curl, CURLOPT_PASSWORD, s->AUTHUSERPASSWORD);
    }
    if (s->USESSL) {
      curl_easy_setopt(curl, CURLOPT_SSLCERTTYPE, "PEM");
      if (s->PEMCACERTIFICATE[0]) curl_easy_setopt(curl, CURLOPT_CAINFO, s->PEMCACERTIFICATE);
      // The certificate file holds the key too.
      if (s->PEMCLIENTCERTIFICATE[0]) curl_easy_setopt(curl, CURLOPT_SSLCERT, s->PEMCLIENTCERTIFICATE);
      // Never follow a redirect off TLS.
      curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    }
    if (s->CONNECTTIMEOUT > 0) connectMs = s->CONNECTTIMEOUT;
    if (s->RECEIVETIMEOUT > 0) transferMs = s->RECEIVETIMEOUT;
  }
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, connectMs);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, transferMs);
  curl_easy_setopt(curl, CURLOPT_URL, url);
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_POST, 1L);
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, writefn);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, response);
  // An answer that announces its size is refused before its body comes.
  curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kMaxAnswerBytes));

  answer_too_large = false;
  CURLcode rc = curl_easy_perform(curl);
  if (rc != CURLE_OK) {
    if (answer_too_large || rc == CURLE_FILESIZE_EXCEEDED)
      MyLogFunction("%lld) The answer of [%s] is larger than %zu bytes: transfer ended, answer dropped!\n",
                    static_cast<long long>(sender), url, kMaxAnswerBytes);
    MyLogFunction("%s [%d]!\n", error[0] ? error : curl_easy_strerror(rc), static_cast<int>(rc));
    Release(response);
    return -1;
  }
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  bool list = false;
  ParsePollAnswer(response ? response->c_str() : nullptr, sender, opname, &list);
  if (objectList) *objectList = status == 200 && list;
  Release(response);
  return 0;
}

void* WorkWithVardunServer(void* arg) {
  auto* s = static_cast<const SENDERCLIENT*>(arg);
  CURL* curl = curl_easy_init();
  if (!curl) {
    printf("Curl lib is not initialized !\n");
    return nullptr;
  }
  RunGuarded([&] {
    if (s) Poll(*s, curl);
  });
  curl_easy_cleanup(curl);
  return nullptr;
}
