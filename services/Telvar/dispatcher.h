// A small readiness loop over non-blocking sockets: one `dispatcher` per
// socket, a global map from socket to handler, and a select pass that calls
// the handlers' callbacks. Nothing in Telvar runs it; it is kept for
// programs that want an event-driven socket.
#pragma once

#include <cstdint>
#include <map>

#include "platform/win32/win32.h"

class dispatcher {
 public:
  dispatcher() = default;
  // Closes the socket when it is still open and leaves the map, so that no
  // pass calls a handler that no longer exists.
  virtual ~dispatcher();
  dispatcher(const dispatcher&) = delete;
  dispatcher& operator=(const dispatcher&) = delete;

  // Whether the loop watches the socket for reading / writing.
  virtual bool Readable() { return true; }
  virtual bool Writable() { return !connected || write_pending; }
  virtual void OnConnect() {}
  virtual void OnRead() {}
  virtual void OnWrite() {}
  virtual void OnClose() {}
  virtual void OnAccept() {}
  // A socket call failed with an error other than the retry codes; error
  // is the failing call's result, or the pending socket error of a connect.
  virtual void OnError(int /*error*/) {}

  // Makes the socket and enters the handler into the map; false, entering
  // nothing, when no socket could be made. The socket stays blocking.
  bool Create(int family, int type, int protocol);
  void Attach(SOCKET socket, bool is_connected);
  int SetNonBlocking(uint8_t on);
  int Bind(const sockaddr* address, int length);
  SOCKET Accept(sockaddr* address, int* length);
  int Listen(int backlog);
  // 0 when connected (OnConnect called) or pending (reported by a later
  // pass), -1 on failure.
  int Connect(const sockaddr* address, int length);
  // Bytes received; 0 when the peer closed (OnClose called) or on a retry
  // code; -1 after an error (OnError, OnClose, socket closed).
  int Recv(char* buffer, int size, int flags);
  // Bytes taken (write pending set when not all); 0 on a retry code; -1
  // after an error (OnError, OnClose, socket closed).
  int Send(const char* data, int length, int flags);
  void Close();

  void HandleRead();
  void HandleWrite();

  SOCKET socket_handle() const { return socket_; }

  uint8_t listening = 0;
  uint8_t connected = 0;
  uint8_t closed = 0;
  uint8_t write_pending = 0;

 private:
  friend void DispatchOnce(const timeval* timeout);
  void Fail(int error);

  SOCKET socket_ = INVALID_SOCKET;
  bool connecting_ = false;  // a non-blocking connect not yet completed
};

// Socket number -> handler; the handlers are not owned by the map.
std::map<SOCKET, dispatcher*>& DispatcherMap();

// True when the last socket error is WSAEWOULDBLOCK, WSAEINPROGRESS or
// WSAEALREADY: the call is to be tried again later.
bool IsRetryError();
// Passes of DispatchOnce until the map is empty (timeout per wait; null
// waits without limit).
void RunDispatchers(const timeval* timeout);
// One pass: drops closed handlers, waits for readiness of at most 64
// sockets per set, then calls the ready handlers, from a list taken before
// the first callback. A handler closed or removed by a callback is not
// called again in the pass; one created in a callback waits for the next.
// A connect that failed gives OnError and OnClose, never OnConnect.
void DispatchOnce(const timeval* timeout);
// "[" the sockets in map order joined by ":" "]\n" on standard output.
void DumpDispatchers();
