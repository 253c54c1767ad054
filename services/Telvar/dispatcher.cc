/*
 * Drives sockets by readiness: a pass builds select sets from a global map, waits, and reaches the
 * handlers' virtual callbacks through HandleRead, HandleWrite or Fail. Create and Attach enter a
 * handler into the map; Close only nulls its entry, which the next pass erases. The handlers'
 * flags decide which sets a socket joins and whether a connect is still to be reported. The map
 * has no lock, so handlers and passes belong on one thread.
 */
#include "services/Telvar/dispatcher.h"

#include <cstdio>
#include <vector>

// Built on first use, so handlers made during static initialisation in another file find it ready.
std::map<SOCKET, dispatcher*>& DispatcherMap() {
  static std::map<SOCKET, dispatcher*> map;
  return map;
}

namespace {

void Enter(SOCKET socket, dispatcher* handler) { DispatcherMap()[socket] = handler; }

// accept's length is an int on Windows and a socklen_t on POSIX: the
// type is taken from the function itself.
template <typename Socket, typename Address, typename Length>
SOCKET CallAccept(Socket (*accept_call)(Socket, Address, Length*), SOCKET socket, sockaddr* address, int* length) {
  // The length travels in and out through a variable of accept's own type; a null length is passed
  // on as null.
  Length size = length ? static_cast<Length>(*length) : 0;
  SOCKET accepted = accept_call(socket, reinterpret_cast<Address>(address), length ? &size : nullptr);
  if (length) *length = static_cast<int>(size);
  return accepted;
}

// The pending error of a socket (SO_ERROR), 0 when there is none.
int PendingSocketError(SOCKET socket) {
  int error = 0;
  int length = sizeof error;
  if (getsockopt(socket, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length) != 0) return WSAGetLastError();
  return error;
}

}  // namespace

dispatcher::~dispatcher() {
  auto& map = DispatcherMap();
  auto it = map.find(socket_);
  // The number may meanwhile belong to another handler, whose entry must stay.
  if (it != map.end() && it->second == this) map.erase(it);
  if (socket_ != INVALID_SOCKET && !closed) closesocket(socket_);
}

bool dispatcher::Create(int family, int type, int protocol) {
  SOCKET made = socket(family, type, protocol);
  if (made == INVALID_SOCKET) return false;
  socket_ = made;
  closed = 0;
  Enter(socket_, this);
  return true;
}

// Takes over a socket made elsewhere, such as one returned by Accept: from here on Close or the
// destructor closes it. A handler the map held under this number is replaced.
void dispatcher::Attach(SOCKET socket, bool is_connected) {
  socket_ = socket;
  connected = is_connected ? 1 : 0;
  closed = 0;
  Enter(socket_, this);
}

int dispatcher::SetNonBlocking(uint8_t on) {
  u_long mode = on;
  return ioctlsocket(socket_, FIONBIO, &mode);
}

int dispatcher::Bind(const sockaddr* address, int length) { return bind(socket_, address, length); }

SOCKET dispatcher::Accept(sockaddr* address, int* length) {
  return CallAccept(&accept, socket_, address, length);
}

int dispatcher::Listen(int backlog) {
  listening = 1;
  return listen(socket_, backlog);
}

int dispatcher::Connect(const sockaddr* address, int length) {
  if (connect(socket_, address, length) == 0) {
    // Set before the callback, so that a later HandleRead or HandleWrite does not report the
    // connect a second time.
    connected = 1;
    connecting_ = false;
    OnConnect();
    return 0;
  }
  if (IsRetryError()) {
    // Puts the socket into the error set as well and makes DispatchOnce check the outcome before
    // it calls the handler.
    connecting_ = true;
    return 0;
  }
  return -1;
}

void dispatcher::Fail(int error) {
  // Both callbacks run while the socket number is still valid. They must not delete the handler,
  // since Close works on its members afterwards.
  OnError(error);
  OnClose();
  Close();
}

int dispatcher::Recv(char* buffer, int size, int flags) {
  int got = recv(socket_, buffer, size, flags);
  if (got > 0) return got;
  if (got == 0) {
    closed = 1;
    OnClose();
    // The peer is gone: nothing more can come, so the descriptor goes too.
    Close();
    return 0;
  }
  if (IsRetryError()) return 0;
  Fail(got);
  return -1;
}

int dispatcher::Send(const char* data, int length, int flags) {
  int sent = send(socket_, data, length, flags);
  if (sent >= 0) {
    // If 300 of 1000 bytes are taken, the flag keeps the socket in the write set; the other 700
    // are not stored here, so the caller has to offer them again from OnWrite.
    write_pending = sent < length ? 1 : 0;
    return sent;
  }
  if (IsRetryError()) {
    write_pending = 1;
    return 0;
  }
  Fail(sent);
  return -1;
}

void dispatcher::Close() {
  if (socket_ != INVALID_SOCKET) closesocket(socket_);
  closed = 1;
  connecting_ = false;
  // The number may be handed out again at once; keep no claim on it.
  auto& map = DispatcherMap();
  auto it = map.find(socket_);
  // The null no longer equals the handler, so the running pass treats it as gone.
  if (it != map.end() && it->second == this) it->second = nullptr;
  socket_ = INVALID_SOCKET;
}

void dispatcher::HandleRead() {
  // A listening socket becomes readable when a connection waits, so this leads to OnAccept and not
  // to OnRead.
  if (listening) {
    if (!connected) connected = 1;
    OnAccept();
    return;
  }
  if (!connected) {
    connecting_ = false;
    OnConnect();
    connected = 1;
  }
  OnRead();
}

void dispatcher::HandleWrite() {
  if (!connected) {
    connecting_ = false;
    OnConnect();
    connected = 1;
  }
  // Cleared before the callback, so that a short Send inside OnWrite can set it again.
  write_pending = 0;
  OnWrite();
}

bool IsRetryError() {
  int error = WSAGetLastError();
  return error == WSAEWOULDBLOCK || error == WSAEINPROGRESS || error == WSAEALREADY;
}

void DispatchOnce(const timeval* timeout) {
  auto& map = DispatcherMap();
  if (map.empty()) return;
  // Dead entries go first, because the loop that fills the sets dereferences each handler.
  for (auto it = map.begin(); it != map.end();) {
    if (!it->second || it->second->closed)
      it = map.erase(it);
    else
      ++it;
  }

  fd_set read_set, write_set, error_set;
  FD_ZERO(&read_set);
  FD_ZERO(&write_set);
  FD_ZERO(&error_set);
  bool any = false;
  for (auto& [socket, handler] : map) {
    if (handler->Readable()) {
      FD_SET(socket, &read_set);
      any = true;
    }
    if (handler->Writable()) {
      FD_SET(socket, &write_set);
      any = true;
    }
    // A failed non-blocking connect is reported only in the error set.
    if (handler->connecting_) {
      FD_SET(socket, &error_set);
      any = true;
    }
  }
  // Windows refuses a select on three empty sets, so a pass with nothing to watch returns without
  // waiting.
  if (!any) return;
  // A copy: not every Windows header takes the time-out as const.
  timeval wait = timeout ? *timeout : timeval{};
  int ready = select(0, &read_set, &write_set, &error_set, timeout ? &wait : nullptr);
  if (ready <= 0) return;

  struct Ready {
    SOCKET socket;
    dispatcher* handler;
    bool read, write, error;
  };
  std::vector<Ready> list;
  for (auto& [socket, handler] : map) {
    Ready r = {socket, handler, FD_ISSET(socket, &read_set) != 0, FD_ISSET(socket, &write_set) != 0,
               FD_ISSET(socket, &error_set) != 0};
    if (r.read || r.write || r.error) list.push_back(r);
  }
  // Calls a handler only while the map still holds it, open.
  auto live = [&map](const Ready& r) {
    auto it = map.find(r.socket);
    return it != map.end() && it->second == r.handler && !r.handler->closed;
  };
  for (const Ready& r : list) {
    if (!live(r)) continue;
    dispatcher* handler = r.handler;
    // A pending connect becomes ready on failure as well as on success; the socket's pending error
    // tells the two apart.
    if (handler->connecting_) {
      int error = r.error ? PendingSocketError(r.socket) : 0;
      if (!r.error && (r.read || r.write)) error = PendingSocketError(r.socket);
      if (r.error || error != 0) {
        handler->Fail(error != 0 ? error : SOCKET_ERROR);
        continue;
      }
    }
    if (r.read) handler->HandleRead();
    // The read callback may have closed or removed the handler, so it is looked up again.
    if (r.write && live(r)) handler->HandleWrite();
  }
}

void RunDispatchers(const timeval* timeout) {
  while (!DispatcherMap().empty()) DispatchOnce(timeout);
}

void DumpDispatchers() {
  std::printf("[");
  bool first = true;
  // A closed socket is still listed until the next pass erases its entry.
  for (auto& entry : DispatcherMap()) {
    std::printf(first ? "%d" : ":%d", static_cast<int>(entry.first));
    first = false;
  }
  std::printf("]\n");
  std::fflush(stdout);
}
