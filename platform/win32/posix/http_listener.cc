// The listener: the registered prefixes, a listening socket per address and
// port they need, and one I/O thread that accepts connections, reads
// request heads, routes them to request queues, drains unread bodies and
// closes connections. While a request is with the program, the program's
// calls use its connection and the I/O thread leaves it alone.
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <future>
#include <set>
#include <thread>

#include "platform/win32/posix/error_map.h"
#include "platform/win32/posix/http_internal.h"
#include "platform/win32/posix/store.h"
#include "platform/win32/posix/wait.h"

namespace korda::win32::http {
namespace {

// A closing connection waits this long at most for the client's end, so
// that unread bytes never turn the close into a reset that loses the reply.
constexpr long long kLingerMs = 2000;

std::atomic<HTTP_REQUEST_ID> next_request_id{0x100000001ull};
std::atomic<HTTP_CONNECTION_ID> next_connection_id{0x200000001ull};

bool LoopbackOnly() {
  const char* value = std::getenv("KORDA_WINPORT_HTTP_LOOPBACK");
  return value != nullptr && strcmp(value, "1") == 0;
}

// One prefix of one queue. queue is weak, so a registration does not keep a queue alive; owner is
// only compared, never followed, so it still identifies the queue when the weak pointer has
// expired.
struct Registration {
  Prefix prefix;
  std::weak_ptr<RequestQueue> queue;
  const RequestQueue* owner = nullptr;
  std::vector<in_addr_t> addresses;  // where it listens (network order)
};

struct Listening {
  int fd = -1;
  in_addr_t address = 0;
  int port = 0;
};

// kHead waits for a request head, kDrain discards the rest of a body to get to the next head, and
// kClose has shut the sending side and discards input until the client closes too.
enum class Phase { kHead, kDrain, kClose };

// A connection the I/O thread owns.
struct Watched {
  std::shared_ptr<Connection> connection;
  Phase phase = Phase::kHead;
  BodyReader body;  // kDrain
  size_t drained = 0;
  long long deadline = 0;  // monotonic ms
  bool done = false;       // dropped at the end of the loop pass
};

// Program threads change registrations_, returned_ and tasks_ under mutex_ and then wake the I/O
// thread; listeners_ and watched_ are touched on the I/O thread alone and need no lock. mutex_ is
// not held while a task runs or is waited for, since SyncListeners takes it itself.
class Server {
 public:
  static Server& Get() {
    static Server* server = new Server;  // never destroyed: the I/O thread runs until exit
    return *server;
  }

  ULONG Register(const Prefix& prefix, const std::shared_ptr<RequestQueue>& queue);
  ULONG Unregister(const Prefix& prefix, const RequestQueue* queue);
  void UnregisterAll(const RequestQueue* queue);
  void Return(std::shared_ptr<Connection> connection, After after, const BodyReader& body);

 private:
  Server();
  void Wake();
  // Runs task on the I/O thread and returns its result.
  ULONG OnIoThread(std::function<ULONG()> task);
  std::vector<in_addr_t> AddressesFor(const Prefix& prefix);
  ULONG SyncListeners(int port);  // I/O thread
  std::shared_ptr<RequestQueue> Route(const RequestHead& head);

  void Run();
  void Accept(const Listening& listening);
  void ReadHead(Watched& w);
  void TakeHeads(Watched& w, bool eof);
  void ReadDrain(Watched& w);
  void ReadClosing(Watched& w);
  void StartClose(Watched& w, const std::string& reply);
  void Hand(Watched& w, const RequestHead& head);
  void Take(Watched w);

  std::mutex mutex_;  // guards registrations_, returned_ and tasks_
  std::vector<Registration> registrations_;
  std::vector<Watched> returned_;
  std::vector<std::packaged_task<ULONG()>> tasks_;

  int wake_fd_ = -1;
  // The I/O thread's own.
  std::vector<Listening> listeners_;
  std::vector<Watched> watched_;
};

Server::Server() {
  wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  std::thread([this] { Run(); }).detach();
}

// Adds 1 to the eventfd counter, which makes poll return. Several wakes before a pass merge into
// one, which is enough, because Run takes the whole lists each time.
void Server::Wake() {
  uint64_t one = 1;
  ssize_t ignored = write(wake_fd_, &one, sizeof(one));
  (void)ignored;
}

// Blocks until the task has run, which lets callers capture their arguments by reference. It must
// not be called on the I/O thread, which would wait for itself, nor with mutex_ held.
ULONG Server::OnIoThread(std::function<ULONG()> task) {
  std::packaged_task<ULONG()> packaged(std::move(task));
  std::future<ULONG> result = packaged.get_future();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    tasks_.push_back(std::move(packaged));
  }
  Wake();
  return result.get();
}

// Runs on the caller's thread, before Register takes the lock, so a slow name lookup holds up
// neither the I/O thread nor routing.
std::vector<in_addr_t> Server::AddressesFor(const Prefix& prefix) {
  if (LoopbackOnly()) return {htonl(INADDR_LOOPBACK)};
  if (prefix.rule != HostRule::kExplicit) return {htonl(INADDR_ANY)};
  std::vector<in_addr_t> addresses;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  std::string host = prefix.host;
  if (host.size() > 2 && host.front() == '[') host = host.substr(1, host.size() - 2);
  if (getaddrinfo(host.c_str(), nullptr, &hints, &found) == 0) {
    for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
      in_addr_t address = reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr.s_addr;
      if (std::find(addresses.begin(), addresses.end(), address) == addresses.end()) addresses.push_back(address);
    }
    freeaddrinfo(found);
  }
  // A name that gives no address of its own is still routed by its Host
  // header, so it listens everywhere.
  if (addresses.empty()) addresses.push_back(htonl(INADDR_ANY));
  return addresses;
}

// The registration goes in first, because SyncListeners derives the sockets from registrations_;
// if opening fails it is taken out again and a second sync closes what is no longer needed. The
// duplicate check covers all queues and shares one lock with the insertion, so of two threads with
// the same prefix only one succeeds.
ULONG Server::Register(const Prefix& prefix, const std::shared_ptr<RequestQueue>& queue) {
  Registration registration;
  registration.prefix = prefix;
  registration.queue = queue;
  registration.owner = queue.get();
  registration.addresses = AddressesFor(prefix);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const Registration& r : registrations_) {
      if (r.prefix.SameAs(prefix)) return ERROR_ALREADY_EXISTS;
    }
    registrations_.push_back(registration);
  }
  ULONG result = OnIoThread([this, &prefix] { return SyncListeners(prefix.port); });
  if (result != NO_ERROR) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      registrations_.erase(std::remove_if(registrations_.begin(), registrations_.end(),
                                          [&](const Registration& r) {
                                            return r.owner == queue.get() && r.prefix.SameAs(prefix);
                                          }),
                           registrations_.end());
    }
    OnIoThread([this, &prefix] { return SyncListeners(prefix.port); });
  }
  return result;
}

// Removes the prefix only if this queue registered it. Requests already offered to the queue stay
// there.
ULONG Server::Unregister(const Prefix& prefix, const RequestQueue* queue) {
  size_t removed = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    size_t before = registrations_.size();
    registrations_.erase(std::remove_if(registrations_.begin(), registrations_.end(),
                                        [&](const Registration& r) {
                                          return r.owner == queue && r.prefix.SameAs(prefix);
                                        }),
                         registrations_.end());
    removed = before - registrations_.size();
  }
  if (removed == 0) return ERROR_FILE_NOT_FOUND;
  OnIoThread([this, &prefix] { return SyncListeners(prefix.port); });
  return NO_ERROR;
}

// Ports are collected before the registrations go, then synced once each. This waits for the I/O
// thread, so the caller must not hold WaitMutex(): that thread may be waiting for it in Offer.
void Server::UnregisterAll(const RequestQueue* queue) {
  std::set<int> ports;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const Registration& r : registrations_) {
      if (r.owner == queue) ports.insert(r.prefix.port);
    }
    registrations_.erase(std::remove_if(registrations_.begin(), registrations_.end(),
                                        [&](const Registration& r) { return r.owner == queue; }),
                         registrations_.end());
  }
  for (int port : ports) OnIoThread([this, port] { return SyncListeners(port); });
}

// Opens and closes listening sockets until they match the registrations;
// returns the error of opening one for `port`.
ULONG Server::SyncListeners(int port) {
  std::set<std::pair<in_addr_t, int>> needed;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Ports that some prefix needs on every address. One any-address socket then serves them all,
    // since a single address on the same port could not be bound beside it: "+" and a named host
    // on port 80 share one socket.
    std::set<int> any_ports;
    for (const Registration& r : registrations_) {
      for (in_addr_t a : r.addresses) {
        if (a == htonl(INADDR_ANY)) any_ports.insert(r.prefix.port);
      }
    }
    for (const Registration& r : registrations_) {
      if (any_ports.count(r.prefix.port)) {
        needed.insert({htonl(INADDR_ANY), r.prefix.port});
      } else {
        for (in_addr_t a : r.addresses) needed.insert({a, r.prefix.port});
      }
    }
  }
  for (auto it = listeners_.begin(); it != listeners_.end();) {
    if (needed.count({it->address, it->port})) {
      // What is open already is taken off the list, so needed ends up with only the sockets still
      // to open. Unneeded ones are closed before that, which frees a port that moves between one
      // address and all.
      needed.erase({it->address, it->port});
      ++it;
    } else {
      close(it->fd);
      it = listeners_.erase(it);
    }
  }
  ULONG result = NO_ERROR;
  for (const auto& [address, listen_port] : needed) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_addr.s_addr = address;
    where.sin_port = htons(static_cast<uint16_t>(listen_port));
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&where), sizeof(where)) != 0 || listen(fd, SOMAXCONN) != 0) {
      int error = errno;
      if (fd >= 0) close(fd);
      // A failure on another port is not this caller's error; that socket is tried again at the
      // next sync, as it is still missing from listeners_.
      if (listen_port == port && result == NO_ERROR) {
        result = error == EADDRINUSE ? ERROR_SHARING_VIOLATION
                 : error == EACCES   ? ERROR_ACCESS_DENIED
                                     : Win32CodeFromErrno(error);
      }
      continue;
    }
    listeners_.push_back({fd, address, listen_port});
  }
  return result;
}

// The highest score wins and, on a tie, the earlier registration. A queue that is already gone
// does not raise best, so a weaker match with a live queue can still take the request. Null when
// nothing matches.
std::shared_ptr<RequestQueue> Server::Route(const RequestHead& head) {
  std::lock_guard<std::mutex> lock(mutex_);
  long best = -1;
  std::shared_ptr<RequestQueue> queue;
  for (const Registration& r : registrations_) {
    long score = MatchScore(r.prefix, head.host, head.port, head.path);
    if (score <= best) continue;
    if (std::shared_ptr<RequestQueue> q = r.queue.lock()) {
      best = score;
      queue = q;
    }
  }
  return queue;
}

// Once w is in returned_ the connection belongs to the I/O thread, so the shutdown and the
// deadline come before that. A closing connection gets min(2000, TimeoutMs()) ms: 2000 by default,
// 500 with a time-out of 500.
void Server::Return(std::shared_ptr<Connection> connection, After after, const BodyReader& body) {
  Watched w;
  w.connection = std::move(connection);
  w.body = body;
  w.phase = after == After::kNextRequest ? Phase::kHead : after == After::kDrain ? Phase::kDrain : Phase::kClose;
  w.deadline = store::MonotonicMs() + TimeoutMs();
  if (w.phase == Phase::kClose) {
    shutdown(w.connection->fd, SHUT_WR);
    w.deadline = store::MonotonicMs() + std::min(kLingerMs, TimeoutMs());
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    returned_.push_back(std::move(w));
  }
  Wake();
}

// Tries the send only once, so the I/O thread never blocks on it. The shutdown has to follow, as
// nothing can be sent after it. reply is empty when a drain is given up, because the program has
// already answered.
void Server::StartClose(Watched& w, const std::string& reply) {
  if (!reply.empty()) {
    ssize_t ignored = (::send)(w.connection->fd, reply.data(), reply.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    (void)ignored;
  }
  shutdown(w.connection->fd, SHUT_WR);
  w.phase = Phase::kClose;
  w.deadline = store::MonotonicMs() + std::min(kLingerMs, TimeoutMs());
}

// A routed head goes to its queue; the connection is the request's until
// the program has answered.
void Server::Hand(Watched& w, const RequestHead& head) {
  std::shared_ptr<RequestQueue> queue = Route(head);
  if (!queue) {
    StartClose(w, LayerResponse(404, "Not Found"));
    return;
  }
  auto request = std::make_shared<Request>();
  request->id = next_request_id++;
  request->connection = w.connection;
  request->head = head;
  // Everything is set before Offer, since a receiver may take the request the moment it is queued.
  // Body bytes that came with the head are still in connection->in.
  request->body.Start(head.body, head.content_length);
  if (!queue->Offer(request)) {
    StartClose(w, LayerResponse(503, "Service Unavailable"));
    return;
  }
  // Dropping the entry does not close the socket: the request holds the connection now, and it
  // comes back through Return as a new Watched.
  w.done = true;  // no longer watched
}

// Handles at most one head from the buffered bytes. Without a whole head it waits for more, or
// drops the connection at end of input. A whole head is served even then, so a client that has
// only shut its sending side can still get an answer.
void Server::TakeHeads(Watched& w, bool eof) {
  Connection& c = *w.connection;
  if (c.in.empty()) {
    if (eof) w.done = true;
    return;
  }
  // Parse only once the head can be whole, so that a head sent a byte at
  // a time costs one parse, not one per byte.
  if (c.in.size() < kMaxHeadBytes && c.in.find("\r\n\r\n") == std::string::npos &&
      c.in.find("\n\n") == std::string::npos) {
    if (eof) w.done = true;
    return;
  }
  RequestHead head;
  switch (ParseHead(c.in.data(), c.in.size(), c.local, &head)) {
    case HeadResult::kIncomplete:
      if (eof) w.done = true;  // a head that never completes: closed without reply
      return;
    case HeadResult::kBad:
      StartClose(w, LayerResponse(400, "Bad Request"));
      return;
    case HeadResult::kComplete:
      c.in.erase(0, head.head_bytes);
      Hand(w, head);
      return;
  }
}

// Reads until the socket is empty, ends or fails, or until more than kMaxHeadBytes are held. That
// limits the buffer to about 32 KB: just under 16 KB from before plus one read of 16 KB.
void Server::ReadHead(Watched& w) {
  Connection& c = *w.connection;
  char buffer[16384];
  bool eof = false;
  for (;;) {
    ssize_t got = (::recv)(c.fd, buffer, sizeof(buffer), MSG_DONTWAIT);
    if (got > 0) {
      c.in.append(buffer, static_cast<size_t>(got));
      if (c.in.size() > kMaxHeadBytes) break;
      continue;
    }
    if (got == 0) {
      eof = true;
    } else if (errno == EINTR) {
      continue;
    } else if (errno != EAGAIN && errno != EWOULDBLOCK) {
      w.done = true;
      return;
    }
    break;
  }
  TakeHeads(w, eof);
}

// Discards a body so that the connection can be used again. Buffered bytes are decoded before the
// first recv, because poll does not report what was read earlier. An empty socket leaves the
// reader's state for the next call.
void Server::ReadDrain(Watched& w) {
  Connection& c = *w.connection;
  char buffer[16384];
  for (;;) {
    if (!c.in.empty()) {
      size_t used = 0;
      // Room for one byte more than the limit allows, so that going over shows: with 65536
      // drained, one more body byte makes 65537 and ends the drain. It also keeps the room above
      // 0, without which Decode would stop at the payload.
      size_t dropped = w.body.Decode(c.in.data(), c.in.size(), &used, nullptr, kDrainLimit - w.drained + 1);
      c.in.erase(0, used);
      w.drained += dropped;
      if (w.body.bad() || w.drained > kDrainLimit) {
        StartClose(w, "");
        return;
      }
      if (w.body.done()) {
        w.phase = Phase::kHead;
        w.deadline = store::MonotonicMs() + TimeoutMs();
        TakeHeads(w, false);
        return;
      }
    }
    ssize_t got = (::recv)(c.fd, buffer, sizeof(buffer), MSG_DONTWAIT);
    if (got > 0) {
      c.in.append(buffer, static_cast<size_t>(got));
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    w.done = true;
    return;
  }
}

void Server::ReadClosing(Watched& w) {
  char buffer[16384];
  for (;;) {
    ssize_t got = (::recv)(w.connection->fd, buffer, sizeof(buffer), MSG_DONTWAIT);
    if (got > 0) continue;
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    w.done = true;
    return;
  }
}

// Takes connections until none is waiting. push_back can move the elements of watched_, so no
// reference into it may be held across this call; Run accepts before it takes one.
void Server::Accept(const Listening& listening) {
  for (;;) {
    sockaddr_in remote{};
    socklen_t length = sizeof(remote);
    int fd = accept4(listening.fd, reinterpret_cast<sockaddr*>(&remote), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;  // EAGAIN, or out of descriptors: the next pass tries again
    }
    int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
    auto connection = std::make_shared<Connection>();
    connection->fd = fd;
    connection->remote = remote;
    length = sizeof(connection->local);
    // The address the client reached, even on an any-address socket; ParseHead takes the port and
    // a missing host from it.
    getsockname(fd, reinterpret_cast<sockaddr*>(&connection->local), &length);
    connection->id = next_connection_id++;
    Watched w;
    w.connection = std::move(connection);
    w.deadline = store::MonotonicMs() + TimeoutMs();
    watched_.push_back(std::move(w));
  }
}

// A connection coming back from the program: bytes it holds already (a
// pipelined head, the start of a body to drain) are used at once.
void Server::Take(Watched w) {
  if (w.phase == Phase::kHead) {
    TakeHeads(w, false);
  } else if (w.phase == Phase::kDrain) {
    ReadDrain(w);
  }
  if (!w.done) watched_.push_back(std::move(w));
}

// Each pass takes the queued work, builds the poll list, waits, then serves sockets by index. Slot
// 0 is the wake descriptor, then come listeners, then connections: with 2 listeners the first
// connection is polls[3]. While the list is in use listeners_ must not change and watched_ may
// only grow, so tasks run first and finished entries are erased last.
void Server::Run() {
  std::vector<pollfd> polls;
  for (;;) {
    std::vector<std::packaged_task<ULONG()>> tasks;
    std::vector<Watched> returned;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      tasks.swap(tasks_);
      returned.swap(returned_);
    }
    for (auto& task : tasks) task();
    for (Watched& w : returned) Take(std::move(w));

    polls.clear();
    polls.push_back({wake_fd_, POLLIN, 0});
    for (const Listening& l : listeners_) polls.push_back({l.fd, POLLIN, 0});
    long long now = store::MonotonicMs(), next = -1;
    for (const Watched& w : watched_) {
      polls.push_back({w.connection->fd, POLLIN, 0});
      if (next < 0 || w.deadline < next) next = w.deadline;
    }
    // Sleeps until the nearest deadline, without limit if nothing is watched. A passed deadline
    // gives 0, and one 120000 ms away gives 60000, after which the loop just comes round again.
    int wait_ms = next < 0 ? -1 : static_cast<int>(std::max(0LL, std::min(next - now, 60000LL)));
    int ready = poll(polls.data(), polls.size(), wait_ms);
    if (ready < 0 && errno != EINTR) continue;

    if (polls[0].revents & POLLIN) {
      uint64_t count;
      // Resets the counter to 0; otherwise poll would return at once in every pass.
      ssize_t ignored = read(wake_fd_, &count, sizeof(count));
      (void)ignored;
    }
    size_t listener_count = listeners_.size();
    size_t watched_count = watched_.size();  // Accept appends to watched_
    for (size_t i = 0; i < listener_count; ++i) {
      if (polls[1 + i].revents & POLLIN) Accept(listeners_[i]);
    }
    now = store::MonotonicMs();
    for (size_t i = 0; i < watched_count; ++i) {
      Watched& w = watched_[i];
      short events = polls[1 + listener_count + i].revents;
      if (events & (POLLIN | POLLHUP | POLLERR)) {
        switch (w.phase) {
          case Phase::kHead:
            ReadHead(w);
            break;
          case Phase::kDrain:
            ReadDrain(w);
            break;
          case Phase::kClose:
            ReadClosing(w);
            break;
        }
      }
      // Checked after the handler, so the new deadline of a phase change counts. Arriving bytes do
      // not move a deadline: a head has to be complete in time, however steadily it trickles in.
      if (!w.done && w.deadline <= now) w.done = true;  // idle, slow head, stalled drain, linger over
    }
    watched_.erase(std::remove_if(watched_.begin(), watched_.end(), [](const Watched& w) { return w.done; }),
                   watched_.end());
  }
}

}  // namespace

long long TimeoutMs() {
  if (const char* text = std::getenv("KORDA_WINPORT_HTTP_TIMEOUT_MS")) {
    long long ms = std::atoll(text);
    if (ms > 0) return ms;
  }
  return 120000;
}

Connection::~Connection() {
  if (fd >= 0) close(fd);
}

// broken is set before the shutdown, so a WriteAll that the shutdown wakes sees it. The descriptor
// stays open: closing it here could let a new socket take its number while another thread still
// uses it.
void Connection::Abort() {
  broken = true;
  shutdown(fd, SHUT_RDWR);
}

// closed is tested under the lock that OnClose sets it under, so no request enters the queue after
// it has been emptied. Only waiting requests count towards the limit, not those in taken.
bool RequestQueue::Offer(std::shared_ptr<Request> request) {
  {
    std::lock_guard<std::mutex> lock(WaitMutex());
    if (closed || waiting.size() >= kMaxWaitingRequests) return false;
    waiting.push_back(std::move(request));
  }
  NotifyWaiters();
  return true;
}

// The prefixes go first, so routing stops finding the queue, and outside the lock, because the I/O
// thread may need WaitMutex() before it gets to the sync. Requests are swapped out under the lock
// and aborted after it; their clients see the connection end.
void RequestQueue::OnClose() {
  UnregisterAll(this);
  std::deque<std::shared_ptr<Request>> dropped;
  std::map<HTTP_REQUEST_ID, std::shared_ptr<Request>> answered_never;
  {
    std::lock_guard<std::mutex> lock(WaitMutex());
    closed = true;
    dropped.swap(waiting);
    answered_never.swap(taken);
  }
  NotifyWaiters();
  for (auto& request : dropped) request->connection->Abort();
  for (auto& entry : answered_never) entry.second->connection->Abort();
}

ULONG Register(const Prefix& prefix, const std::shared_ptr<RequestQueue>& queue) {
  return Server::Get().Register(prefix, queue);
}

ULONG Unregister(const Prefix& prefix, const RequestQueue* queue) { return Server::Get().Unregister(prefix, queue); }

void UnregisterAll(const RequestQueue* queue) { Server::Get().UnregisterAll(queue); }

void ReturnConnection(std::shared_ptr<Connection> connection, After after, const BodyReader& body) {
  Server::Get().Return(std::move(connection), after, body);
}

std::string LayerResponse(int status, const char* reason) {
  return "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
}

// The deadline is set once for all of data and checked when the socket is full; progress does not
// extend it.
bool WriteAll(Connection& connection, const char* data, size_t size) {
  long long deadline = store::MonotonicMs() + TimeoutMs();
  while (size > 0) {
    if (connection.broken) return false;
    ssize_t sent = (::send)(connection.fd, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent > 0) {
      data += sent;
      size -= static_cast<size_t>(sent);
      continue;
    }
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      long long left = deadline - store::MonotonicMs();
      if (left <= 0) break;
      pollfd p{connection.fd, POLLOUT, 0};
      SuspensionPoint();
      poll(&p, 1, static_cast<int>(std::min(left, 60000LL)));
      SuspensionPoint();
      continue;
    }
    break;
  }
  if (size == 0) return true;
  // After a partial write the stream cannot be picked up again, so the connection is given up.
  connection.Abort();
  return false;
}

}  // namespace korda::win32::http
