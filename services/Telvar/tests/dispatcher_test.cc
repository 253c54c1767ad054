// The socket dispatcher over loopback sockets: connects that complete or
// fail, peer closes, partial sends, the 64-socket sets, and callbacks that
// close other handlers.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/win32/win32.h"
#include "services/Telvar/dispatcher.h"
#include "testsupport.h"

namespace {

// Runs the dispatcher over real loopback sockets and checks which callbacks each pass makes.
// Counting is a handler that tallies its callbacks and answers the readiness questions from two
// flags, while Listener supplies the far end without being a handler itself. A test gives a
// handler its socket by Create or Attach, runs passes through DispatchOnce, PassUntil or
// RunDispatchers, then compares the tallies. The map behind DispatcherMap() outlives a single
// test, so the fixture empties it before and after each one.
struct Counting : dispatcher {
  int connects = 0, reads = 0, writes = 0, closes = 0, accepts = 0, errors = 0;
  bool want_read = true, want_write = false;
  std::function<void()> on_read;
  bool Readable() override { return want_read; }
  // A pending connect ends as a writable event, so an unconnected handler has to ask for one even
  // when it has nothing to send. With want_write alone OnConnect would not come.
  bool Writable() override { return want_write || !connected; }
  void OnConnect() override { ++connects; }
  void OnRead() override {
    ++reads;
    // Calling an empty std::function throws, so the hook is tested first. The read is already
    // counted by then, whatever the hook does.
    if (on_read) on_read();
  }
  void OnWrite() override {
    ++writes;
    // One event per request: an idle connected socket is nearly always writable, and a flag left
    // up would bring OnWrite on every pass.
    want_write = false;
  }
  void OnClose() override { ++closes; }
  void OnAccept() override { ++accepts; }
  void OnError(int) override { ++errors; }
};

sockaddr_in Loopback(int port) {
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<u_short>(port));
  a.sin_addr.s_addr = inet_addr("127.0.0.1");
  return a;
}

// A listening socket on a port of its own, outside the dispatcher.
struct Listener {
  SOCKET socket = INVALID_SOCKET;
  int port = 0;
  Listener() {
    socket = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    // Port 0 lets the system choose a free port, so getsockname has to read the real number back
    // before a test can connect.
    sockaddr_in a = Loopback(0);
    bind(socket, reinterpret_cast<sockaddr*>(&a), sizeof a);
    // The system completes connects into this queue before accept is called, which lets one thread
    // connect first and accept afterwards.
    listen(socket, 128);
    int length = sizeof a;
    getsockname(socket, reinterpret_cast<sockaddr*>(&a), reinterpret_cast<socklen_t*>(&length));
    port = ntohs(a.sin_port);
  }
  // Blocks until a connection is waiting, so connect before calling it. The Listener keeps no note
  // of the socket it returns and does not close it.
  SOCKET AcceptOne() { return accept(socket, nullptr, nullptr); }
  ~Listener() { closesocket(socket); }
};

class DispatcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
    DispatcherMap().clear();
  }
  void TearDown() override { DispatcherMap().clear(); }
  // Passes until cond holds; generous, for a busy machine.
  bool PassUntil(const std::function<bool()>& cond) {
    // At most 200 waits of 50 ms, so about 10 s when nothing happens.
    timeval tv = {0, 50000};
    for (int i = 0; i < 200 && !cond(); ++i) DispatchOnce(&tv);
    // Asked once more because the last pass may have been the one that fulfilled it; a cond must
    // therefore bear being called again after it has held.
    return cond();
  }
};

TEST_F(DispatcherTest, PendingConnectGivesOneOnConnectAtTheFirstWritableEvent) {
  Listener listener;
  Counting client;
  ASSERT_TRUE(client.Create(AF_INET, SOCK_STREAM, IPPROTO_TCP));
  // Has to come before Connect, otherwise the call would block and complete at once, with no
  // pending state left to observe.
  ASSERT_EQ(client.SetNonBlocking(1), 0);
  sockaddr_in a = Loopback(listener.port);
  ASSERT_EQ(client.Connect(reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  // With no wish to read, and Writable() false once connected, the handler asks for nothing after
  // the connect.
  client.want_read = false;
  ASSERT_TRUE(PassUntil([&] { return client.connected != 0; }));
  timeval tv = {0, 20000};
  // Extra passes give a second OnConnect the chance to show itself; the count must stay at 1.
  for (int i = 0; i < 5; ++i) DispatchOnce(&tv);
  EXPECT_EQ(client.connects, 1);
  EXPECT_EQ(client.errors, 0);
}

TEST_F(DispatcherTest, RefusedConnectIsNeverReportedAsConnected) {
  korda::test::RefusingPort refusing;
  Counting client;
  ASSERT_TRUE(client.Create(AF_INET, SOCK_STREAM, IPPROTO_TCP));
  ASSERT_EQ(client.SetNonBlocking(1), 0);
  sockaddr_in a = Loopback(refusing.port());
  int result = client.Connect(reinterpret_cast<sockaddr*>(&a), sizeof a);
  // Loopback reports the refusal later, through the error set.
  ASSERT_EQ(result, 0);
  ASSERT_TRUE(PassUntil([&] { return client.closed != 0; }));
  timeval tv = {0, 20000};
  // One more pass after the close shows that neither OnError nor OnClose is repeated and that the
  // handler has left the map.
  DispatchOnce(&tv);
  EXPECT_EQ(client.connects, 0);
  EXPECT_EQ(client.errors, 1);
  EXPECT_EQ(client.closes, 1);
  EXPECT_TRUE(DispatcherMap().empty());
}

TEST_F(DispatcherTest, PeerCloseGivesOneOnCloseAndTheLoopEnds) {
  Listener listener;
  SOCKET peer_side = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in a = Loopback(listener.port);
  ASSERT_EQ(connect(peer_side, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  Counting server;
  server.Attach(listener.AcceptOne(), true);
  // The peer closes without sending, so the single readable event carries no data and the end of
  // the stream is found by this Recv. Left unread, the socket would stay readable on every pass.
  server.on_read = [&] {
    char buffer[16];
    server.Recv(buffer, sizeof buffer, 0);
  };
  closesocket(peer_side);
  timeval tv = {2, 0};
  RunDispatchers(&tv);  // returns once the only handler is gone
  EXPECT_EQ(server.closes, 1);
  EXPECT_EQ(server.reads, 1);
  EXPECT_EQ(server.closed, 1);
}

TEST_F(DispatcherTest, PartialSendSetsWritePendingUntilTheNextWritableEvent) {
  Listener listener;
  Counting client;
  ASSERT_TRUE(client.Create(AF_INET, SOCK_STREAM, IPPROTO_TCP));
  sockaddr_in a = Loopback(listener.port);
  ASSERT_EQ(client.Connect(reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  EXPECT_EQ(client.connects, 1);  // a blocking connect completes at once
  SOCKET accepted = listener.AcceptOne();
  // Switched only after the blocking connect, and needed before the big send: nobody reads the
  // accepted side yet, so a blocking send would hang.
  ASSERT_EQ(client.SetNonBlocking(1), 0);
  // More than the socket buffers hold: the send takes only part of it.
  std::string big(8 * 1024 * 1024, 'x');
  int sent = client.Send(big.data(), static_cast<int>(big.size()), 0);
  ASSERT_GT(sent, 0);
  ASSERT_LT(sent, static_cast<int>(big.size()));
  EXPECT_EQ(client.write_pending, 1);
  // Further sends soon find the buffers full: a retry, still pending.
  int more = 1;
  // The system may still move bytes to the receiver and free some room, hence the repeats. A full
  // buffer is expected as 0, not as a negative error.
  for (int i = 0; i < 1000 && more > 0; ++i) more = client.Send(big.data(), static_cast<int>(big.size()), 0);
  EXPECT_EQ(more, 0);
  EXPECT_EQ(client.write_pending, 1);
  // Drain the peer side, then the writable event clears the flag.
  std::vector<char> sink(1 << 20);
  client.want_read = false;
  // The client is connected now, so Writable() depends on this flag alone.
  client.want_write = true;
  u_long on = 1;
  // Makes the drain loop end when the socket is empty instead of blocking in recv.
  ioctlsocket(accepted, FIONBIO, &on);
  ASSERT_TRUE(PassUntil([&] {
    // Draining is repeated between passes because bytes still held on the sending side arrive only
    // after the receiver has made room.
    while (recv(accepted, sink.data(), static_cast<int>(sink.size()), 0) > 0) {
    }
    return client.writes > 0;
  }));
  EXPECT_EQ(client.write_pending, 0);
  closesocket(accepted);
}

TEST_F(DispatcherTest, SixtyFiveReadersOnlyTheFirst64AreWatched) {
  Listener listener;
  std::vector<SOCKET> peers;
  std::vector<std::unique_ptr<Counting>> handlers;
  for (int i = 0; i < 65; ++i) {
    SOCKET peer = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in a = Loopback(listener.port);
    ASSERT_EQ(connect(peer, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    peers.push_back(peer);
    auto handler = std::make_unique<Counting>();
    handler->Attach(listener.AcceptOne(), true);
    handlers.push_back(std::move(handler));
  }
  for (SOCKET peer : peers) ASSERT_EQ(send(peer, "x", 1, 0), 1);
  // Every socket has its byte before the pass looks.
  timeval zero = {0, 0};
  for (auto& h : handlers) {
    fd_set set;
    FD_ZERO(&set);
    FD_SET(h->socket_handle(), &set);
    timeval wait = {5, 0};
    ASSERT_EQ(select(0, &set, nullptr, nullptr, &wait), 1);
  }
  // A single pass with no waiting: readers it leaves out must show 0 reads, and a second pass
  // could blur that.
  DispatchOnce(&zero);
  // Sockets are taken in ascending order of handle, so the one left out is the highest. Handles
  // need not rise in the order of creation, so it is searched for rather than taken from the end
  // of the vector.
  SOCKET highest = 0;
  for (auto& h : handlers) highest = std::max(highest, h->socket_handle());
  for (auto& h : handlers) {
    SCOPED_TRACE(h->socket_handle());
    EXPECT_EQ(h->reads, h->socket_handle() == highest ? 0 : 1);
  }
  for (SOCKET peer : peers) closesocket(peer);
}

TEST_F(DispatcherTest, HandlerClosedOrDeletedByACallbackIsNotCalledAgain) {
  Listener listener;
  SOCKET peers[3];
  std::unique_ptr<Counting> handlers[3];
  for (int i = 0; i < 3; ++i) {
    peers[i] = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in a = Loopback(listener.port);
    ASSERT_EQ(connect(peers[i], reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    handlers[i] = std::make_unique<Counting>();
    handlers[i]->Attach(listener.AcceptOne(), true);
    ASSERT_EQ(send(peers[i], "x", 1, 0), 1);
  }
  // Whichever handler is called first closes one of the others and deletes
  // the third; a handler made in the callback waits for the next pass.
  Counting* first = nullptr;
  std::unique_ptr<Counting> created;
  for (int i = 0; i < 3; ++i) {
    Counting* self = handlers[i].get();
    // self is captured by value because it is a new variable in each round of the loop; the rest
    // is shared by reference, so the three hooks see the same first.
    handlers[i]->on_read = [&, self] {
      if (first) return;
      first = self;
      int closed_one = -1;
      for (int k = 0; k < 3; ++k) {
        if (handlers[k].get() == self) continue;
        // If handler 0 is called first, handler 1 is closed but its object lives on, and handler 2
        // is destroyed. Both were readable when the pass began.
        if (closed_one < 0) {
          handlers[k]->Close();
          closed_one = k;
        } else {
          handlers[k].reset();
        }
      }
      created = std::make_unique<Counting>();
      ASSERT_TRUE(created->Create(AF_INET, SOCK_STREAM, IPPROTO_TCP));
    };
  }
  // All three must be readable before the pass, or a handler might go uncalled merely because its
  // byte had not arrived.
  for (int i = 0; i < 3; ++i) {
    fd_set set;
    FD_ZERO(&set);
    FD_SET(handlers[i]->socket_handle(), &set);
    timeval wait = {5, 0};
    ASSERT_EQ(select(0, &set, nullptr, nullptr, &wait), 1);
  }
  timeval zero = {0, 0};
  DispatchOnce(&zero);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->reads, 1);
  int alive = 0;
  for (auto& h : handlers) {
    // Skips the deleted handler and the one that ran, which leaves just the closed one to examine.
    if (!h || h.get() == first) continue;
    ++alive;
    EXPECT_EQ(h->reads, 0);
    EXPECT_EQ(h->closed, 1);
  }
  EXPECT_EQ(alive, 1);
  EXPECT_EQ(created->reads, 0);
  EXPECT_EQ(created->connects, 0);
  for (SOCKET p : peers) closesocket(p);
}

TEST_F(DispatcherTest, DumpListsTheSocketsInOrder) {
  Counting a, b;
  ASSERT_TRUE(a.Create(AF_INET, SOCK_STREAM, IPPROTO_TCP));
  ASSERT_TRUE(b.Create(AF_INET, SOCK_STREAM, IPPROTO_TCP));
  testing::internal::CaptureStdout();
  DumpDispatchers();
  std::string out = testing::internal::GetCapturedStdout();
  // The handles are sorted here since b may have got the lower one: 5 and 7 must print as [5:7]
  // whichever handler holds which.
  SOCKET low = std::min(a.socket_handle(), b.socket_handle());
  SOCKET high = std::max(a.socket_handle(), b.socket_handle());
  EXPECT_EQ(out, "[" + std::to_string(low) + ":" + std::to_string(high) + "]\n");
}

}  // namespace
