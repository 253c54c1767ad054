/*
 * Keeps the issued nonces in one store for the whole process, guarded by a single lock.
 * IssueDigestNonce adds an entry, UseDigestNonce finds it by its text and updates its use state,
 * and ForgetDigestNonces removes the entries of one connection. A list holds the entries by age
 * and a map finds them by text, so every change must touch both.
 */
#include "services/putcoord/digest_nonces.h"

#include <cstdlib>
#include <cstring>
#include <list>
#include <mutex>
#include <string>
#include <unordered_map>

#include "frame/http_auth.h"
#include "platform/win32/win32.h"

namespace {

struct Nonce {
  std::string text;
  // Compared as an address only, never followed.
  const HTTPCONNECTION* connection;
  int64_t issued;
  uint64_t last_count;  // 0: none accepted yet
  bool spent;           // used once in the form without qop
};

int64_t MonotonicSeconds() { return static_cast<int64_t>(GetTickCount64() / 1000); }

struct Store {
  std::mutex lock;
  std::list<Nonce> order;  // oldest first
  // List iterators stay valid while other entries come and go, so the map can hold them.
  std::unordered_map<std::string, std::list<Nonce>::iterator> by_text;
  int64_t (*now)() = MonotonicSeconds;
};

Store& TheStore() {
  static Store* store = new Store();  // never destroyed: threads may still ask at exit
  return *store;
}

// A nonce count of 1 to 8 hex digits.
bool ReadCount(const char* nc, uint64_t* value) {
  if (!nc) return false;
  size_t length = std::strlen(nc);
  // Eight hex digits fit in 32 bits, so the sum below cannot overflow.
  if (length == 0 || length > 8) return false;
  uint64_t v = 0;
  for (size_t i = 0; i < length; ++i) {
    char c = nc[i];
    int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (digit < 0) return false;
    v = v * 16 + static_cast<uint64_t>(digit);
  }
  *value = v;
  return true;
}

}  // namespace

void IssueDigestNonce(const HTTPCONNECTION* connection, char* out) {
  if (!out) return;
  RandomAlnumString(out, kDigestNonceLength);
  Store& store = TheStore();
  std::lock_guard<std::mutex> hold(store.lock);
  if (store.by_text.count(out)) return;  // 62^30 values: never in practice
  // Room is made before the new entry goes in, so the store never holds more than 1024.
  while (store.order.size() >= kDigestNonceLimit) {
    store.by_text.erase(store.order.front().text);
    store.order.pop_front();
  }
  store.order.push_back(Nonce{out, connection, store.now(), 0, false});
  store.by_text[out] = std::prev(store.order.end());
}

DigestNonceUse UseDigestNonce(const HTTPCONNECTION* connection, const char* nonce, bool qop_form, const char* nc) {
  if (!connection || !nonce) return DigestNonceUse::kRefused;
  Store& store = TheStore();
  std::lock_guard<std::mutex> hold(store.lock);
  auto found = store.by_text.find(nonce);
  if (found == store.by_text.end()) return DigestNonceUse::kUnknown;
  Nonce& entry = *found->second;
  // An age of exactly 300 s still passes; at 301 the entry is dropped.
  if (store.now() - entry.issued > kDigestNonceLifetimeSeconds) {
    // The list node goes first, because its iterator is read from the map entry erased next; entry
    // is dangling from here on.
    store.order.erase(found->second);
    store.by_text.erase(found);
    return DigestNonceUse::kUnknown;
  }
  // The entry stays as it is, so a wrong connection cannot use up a nonce that belongs to another.
  if (entry.connection != connection || entry.spent) return DigestNonceUse::kRefused;
  if (!qop_form) {
    // This shuts out later uses in both forms, as spent is tested before the form is.
    entry.spent = true;
    return DigestNonceUse::kAccepted;
  }
  uint64_t count = 0;
  // last_count starts at 0, so a count of 00000000 is refused. After 00000001 and 00000003 are
  // accepted, 00000002 is refused.
  if (!ReadCount(nc, &count) || count <= entry.last_count) return DigestNonceUse::kRefused;
  entry.last_count = count;
  return DigestNonceUse::kAccepted;
}

// Must run before the record's memory is released: a later record at the same address would
// otherwise inherit these nonces.
void ForgetDigestNonces(const HTTPCONNECTION* connection) {
  Store& store = TheStore();
  std::lock_guard<std::mutex> hold(store.lock);
  for (auto it = store.order.begin(); it != store.order.end();) {
    if (it->connection == connection) {
      // The key is text inside the list node, so the map entry goes before the node.
      store.by_text.erase(it->text);
      it = store.order.erase(it);
    } else {
      ++it;
    }
  }
}

void SetDigestNonceClock(int64_t (*now_seconds)()) {
  Store& store = TheStore();
  std::lock_guard<std::mutex> hold(store.lock);
  store.now = now_seconds ? now_seconds : MonotonicSeconds;
}
