// Winsock on BSD sockets: the errno-to-WSA table, the Windows select, and
// the send/receive differences the programs meet. Peers are sockets on
// 127.0.0.1 made by the test itself.
#include <gtest/gtest.h>

#include <errno.h>
#include <string.h>

#include <chrono>

#include "platform/win32/win32.h"
#include "testsupport.h"

namespace {

// Pins the places where the Winsock calls must act differently from the BSD sockets under them,
// mostly by making a real loopback socket fail, time out or fill a set. Listener supplies a port,
// StartConnect begins a non-blocking connect to it, and SelectLikeTheProbe waits for the outcome;
// the refused and accepted tests run these in that order. Error codes are read through
// WSAGetLastError straight after the failing call, because it translates the current errno. The
// last test compares two helper values with system constants.
TEST(Winsock, ErrnoMapsToTheWsaCodesProgramsTest) {
  struct Case {
    int error;
    int wsa;
  } cases[] = {{EWOULDBLOCK, 10035}, {EAGAIN, 10035},       {EINPROGRESS, 10035}, {EALREADY, 10037},
               {ECONNREFUSED, 10061}, {ETIMEDOUT, 10060},    {ECONNRESET, 10054},  {EPIPE, 10054},
               {ENOTSOCK, 10038},     {EADDRINUSE, 10048},   {EHOSTUNREACH, 10065}, {ENETUNREACH, 10051},
               {EISCONN, 10056},      {ENOTCONN, 10057},     {EINTR, 10004},       {ECONNABORTED, 10053},
               {EMSGSIZE, 10040},     {0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    // Set after SCOPED_TRACE, since building the trace message could itself change errno.
    errno = c.error;
    EXPECT_EQ(WSAGetLastError(), c.wsa);
  }
  // A code stored by the program is already a WSA code and must come back untranslated.
  WSASetLastError(WSAECONNREFUSED);
  EXPECT_EQ(WSAGetLastError(), WSAECONNREFUSED);
  WSASetLastError(0);
  EXPECT_EQ(WSAGetLastError(), 0);
}

// Two startups allow two cleanups, and the third fails. The count ends at zero, and the other
// tests here use sockets without calling WSAStartup.
TEST(Winsock, StartupAndCleanupCountAndTolerateUnevenCalls) {
  WSADATA data;
  EXPECT_EQ(WSAStartup(MAKEWORD(1, 1), &data), 0);
  EXPECT_EQ(data.wVersion, MAKEWORD(1, 1));
  EXPECT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
  EXPECT_EQ(WSACleanup(), 0);
  EXPECT_EQ(WSACleanup(), 0);
  EXPECT_EQ(WSACleanup(), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSANOTINITIALISED);
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  EXPECT_NE(s, INVALID_SOCKET) << "sockets work whatever the count";
  closesocket(s);
  // WSAStartup returns its error code directly, not SOCKET_ERROR with a code to fetch.
  EXPECT_EQ(WSAStartup(MAKEWORD(1, 1), NULL), WSAEFAULT);
}

// A listening socket on 127.0.0.1 with a port of the system's choosing.
struct Listener {
  Listener() {
    s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    SOCKADDR_IN address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = inet_addr("127.0.0.1");
    // The port is still zero here, which lets the system pick a free one. getsockname below then
    // reads back which one it was.
    bind(s, (SOCKADDR*)&address, sizeof(address));
    listen(s, SOMAXCONN);  // never drops a connect, however busy the machine
    socklen_t length = sizeof(address);
    getsockname(s, (SOCKADDR*)&address, &length);
    // Kept in host byte order, so whoever connects must apply htons again.
    port = ntohs(address.sin_port);
  }
  ~Listener() { closesocket(s); }
  SOCKET s;
  unsigned short port;
};

// Returns a socket the caller must close. The connect may still be pending: connect_result holds 0
// if it finished at once, or SOCKET_ERROR with the reason in WSAGetLastError.
SOCKET StartConnect(unsigned short port, int* connect_result) {
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  // Non-blocking before connect, so that the outcome is left for select to report.
  u_long mode = 1;
  EXPECT_EQ(ioctlsocket(s, FIONBIO, &mode), 0);
  SOCKADDR_IN target{};
  target.sin_family = AF_INET;
  target.sin_port = htons(port);
  target.sin_addr.s_addr = inet_addr("127.0.0.1");
  *connect_result = connect(s, (SOCKADDR*)&target, sizeof(target));
  return s;
}

// select as hostconnect runs it: the socket alone in a write and an
// exception set, back in blocking mode.
int SelectLikeTheProbe(SOCKET s, fd_set* writable, fd_set* failed, long seconds) {
  // Switching back to blocking does not cancel a connect already under way.
  u_long mode = 0;
  EXPECT_EQ(ioctlsocket(s, FIONBIO, &mode), 0);
  FD_ZERO(writable);
  FD_ZERO(failed);
  FD_SET(s, writable);
  FD_SET(s, failed);
  timeval limit = {seconds, 0};
  // Winsock ignores the first argument, so 0 works where BSD select needs the highest descriptor
  // plus one.
  return select(0, NULL, writable, failed, &limit);
}

// BSD sockets mark a failed connect as writable, while Windows puts it in the exception set. A
// program that tests only the write set would take a refusal for success.
TEST(Winsock, SelectReportsARefusedConnectAsAnErrorNeverAsWritable) {
  unsigned short closed_port;
  {
    Listener gone;  // a port that was just free and is closed now
    closed_port = gone.port;
  }
  int result;
  SOCKET s = StartConnect(closed_port, &result);
  if (result == SOCKET_ERROR) {
    int error = WSAGetLastError();
    // Loopback can refuse before connect returns, so either code is right.
    EXPECT_TRUE(error == WSAEWOULDBLOCK || error == WSAECONNREFUSED) << error;
  }
  fd_set writable, failed;
  EXPECT_EQ(SelectLikeTheProbe(s, &writable, &failed, 2), 1);
  EXPECT_FALSE(FD_ISSET(s, &writable)) << "a refused connect looked writable";
  EXPECT_TRUE(FD_ISSET(s, &failed));
  int error = 0;
  int length = sizeof(error);
  // Reading SO_ERROR clears it on BSD sockets, so this fails if select used up the error while
  // sorting the socket into a set.
  EXPECT_EQ(getsockopt(s, SOL_SOCKET, SO_ERROR, (char*)&error, &length), 0);
  EXPECT_EQ(error, WSAECONNREFUSED) << "select left the error for the program to read, as a Winsock code";
  closesocket(s);
}

TEST(Winsock, SelectReportsAnAcceptedConnectAsWritable) {
  Listener listener;
  int result;
  // No accept is needed: the system completes the handshake for a listening socket by itself.
  SOCKET s = StartConnect(listener.port, &result);
  if (result == SOCKET_ERROR) {
    EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
  }
  fd_set writable, failed;
  EXPECT_EQ(SelectLikeTheProbe(s, &writable, &failed, 2), 1);
  EXPECT_TRUE(FD_ISSET(s, &writable));
  EXPECT_FALSE(FD_ISSET(s, &failed));
  closesocket(s);
}

TEST(Winsock, SelectTimesOutWithZeroAndRefusesEmptyOrBadSets) {
  Listener listener;
  fd_set readable;
  FD_ZERO(&readable);
  FD_SET(listener.s, &readable);
  // The second field is microseconds, so this is 20 ms.
  timeval limit = {0, 20000};
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(select(0, &readable, NULL, NULL, &limit), 0);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(20));
  // A time-out empties the set, so a caller must fill it again before the next select.
  EXPECT_EQ(readable.fd_count, 0u);

  fd_set empty;
  FD_ZERO(&empty);
  // With no socket to watch, Windows refuses the call, where BSD select would simply sleep.
  EXPECT_EQ(select(0, &empty, NULL, NULL, &limit), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEINVAL);

  SOCKET closed = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  closesocket(closed);
  fd_set bad;
  FD_ZERO(&bad);
  // No socket may be opened between the close and this select, or it could take over the same
  // number and make the set valid.
  FD_SET(closed, &bad);
  EXPECT_EQ(select(0, &bad, NULL, NULL, &limit), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);
}

TEST(Winsock, FdSetIsTheWindowsCountAndArray) {
  fd_set set;
  FD_ZERO(&set);
  EXPECT_EQ(set.fd_count, 0u);
  // The set only stores numbers, so 5 need not be an open socket.
  FD_SET(5, &set);
  FD_SET(5, &set);
  EXPECT_EQ(set.fd_count, 1u) << "a socket enters once";
  // 5 already holds one of the 64 places, so 100 to 162 fill the other 63 and 163 to 199 are
  // dropped.
  for (int s = 100; s < 200; ++s) FD_SET(s, &set);
  EXPECT_EQ(set.fd_count, (u_int)FD_SETSIZE) << "a full set takes no more";
  EXPECT_EQ(FD_SETSIZE, 64);
  FD_CLR(5, &set);
  EXPECT_FALSE(FD_ISSET(5, &set));
  EXPECT_TRUE(FD_ISSET(100, &set));
  EXPECT_EQ(set.fd_count, (u_int)FD_SETSIZE - 1);
  // Descriptors above the system's 1024 limit work, as poll() has none.
  SOCKET high = dup2(socket(AF_INET, SOCK_STREAM, 0), 1500);
  // dup2 fails where the process may not have that many descriptors, and the check is then
  // skipped.
  if (high == 1500) {
    fd_set w;
    FD_ZERO(&w);
    FD_SET(high, &w);
    timeval limit = {0, 0};
    EXPECT_GE(select(0, NULL, &w, NULL, &limit), 0);
    closesocket(high);
  }
}

TEST(Winsock, SendToAGonePeerFailsWithoutSigpipe) {
  Listener listener;
  SOCKET client = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  SOCKADDR_IN target{};
  target.sin_family = AF_INET;
  target.sin_port = htons(listener.port);
  target.sin_addr.s_addr = inet_addr("127.0.0.1");
  ASSERT_EQ(connect(client, (SOCKADDR*)&target, sizeof(target)), 0);
  SOCKET served = accept(listener.s, NULL, NULL);
  closesocket(served);
  // SIGPIPE keeps its default here: a raised one would end this test binary.
  int result = 0;
  // The first send can succeed, because the peer's reset only comes back in answer to it. A later
  // send then fails, with 100 tries as the bound.
  for (int i = 0; i < 100 && result != SOCKET_ERROR; ++i) result = send(client, "data", 4, 0);
  EXPECT_EQ(result, SOCKET_ERROR);
  // The system may report EPIPE or ECONNRESET here, and both map to this code.
  EXPECT_EQ(WSAGetLastError(), WSAECONNRESET);
  closesocket(client);
}

TEST(Winsock, ReceiveTimeOutIsMillisecondsAndEndsWithWsaTimedOut) {
  Listener listener;
  SOCKET client = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  SOCKADDR_IN target{};
  target.sin_family = AF_INET;
  target.sin_port = htons(listener.port);
  target.sin_addr.s_addr = inet_addr("127.0.0.1");
  ASSERT_EQ(connect(client, (SOCKADDR*)&target, sizeof(target)), 0);
  // Windows passes milliseconds in a DWORD, where BSD sockets expect a timeval.
  DWORD timeout = 150;
  ASSERT_EQ(setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, (const char*)&timeout, sizeof(timeout)), 0);
  DWORD read_back = 0;
  int length = sizeof(read_back);
  EXPECT_EQ(getsockopt(client, SOL_SOCKET, SO_RCVTIMEO, (char*)&read_back, &length), 0);
  EXPECT_NEAR(read_back, 150u, 10u) << "the kernel keeps it in clock ticks";
  char buffer[16];
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(recv(client, buffer, sizeof(buffer), 0), SOCKET_ERROR);
  // The system reports an expired receive as EAGAIN, the same errno as an empty non-blocking
  // socket. The two must be told apart, as the second recv below gets WSAEWOULDBLOCK.
  EXPECT_EQ(WSAGetLastError(), WSAETIMEDOUT);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(140));

  u_long mode = 1;
  ioctlsocket(client, FIONBIO, &mode);
  EXPECT_EQ(recv(client, buffer, sizeof(buffer), 0), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK) << "a non-blocking socket with nothing to read";

  SOCKET served = accept(listener.s, NULL, NULL);
  ASSERT_EQ(send(served, "hello", 5, 0), 5);
  u_long pending = 0;
  // The client is still non-blocking, so recv could find nothing or only part of the data until
  // all five bytes have arrived.
  ASSERT_TRUE(korda::test::WaitFor(
      [&] { return ioctlsocket(client, FIONREAD, &pending) == 0 && pending == 5; }, std::chrono::seconds(5)));
  EXPECT_EQ(recv(client, buffer, sizeof(buffer), 0), 5);
  closesocket(served);
  closesocket(client);
}

}  // namespace

namespace listen_helper {

// The helper's option lets a restarted listener bind while a connection of
// the old one is in TIME_WAIT; its send flag keeps a closed peer from
// raising SIGPIPE.
TEST(ListenerHelper, ValuesAreTheSystemsReuseAndNoSignalFlags) {
  EXPECT_EQ(korda::ListenAddressReuseOption(), SO_REUSEADDR);
  // This flag works per send, so the process's own SIGPIPE handling stays as it was.
  EXPECT_EQ(korda::NoSignalSendFlag(), MSG_NOSIGNAL);
}

}  // namespace listen_helper
