#include "receiver.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "frame_split.h"
#include "frames.h"
#include "linux-common/helpers.h"
#include "program_log.h"
#include "program_state.h"
#include "settings.h"

std::atomic<int> socket_desc{-1};

namespace {

constexpr size_t kReceiveSize = 8192;
constexpr size_t kHexDumpLimit = 512;
// Each connection has a thread; beyond this many a new one is turned away.
constexpr int kMaxConnections = 1024;
std::atomic<int> open_connections{0};
// One peer sending noise must not fill the disk that data/ shares with the
// logs: at most this many unrecognised blocks are logged per second and
// connection, the rest only counted.
constexpr int kUnknownBlocksPerSecond = 3;
// Real receivers send a frame in one write: from its first byte (or from the
// first byte of noise before it) a frame has this long to become whole, or
// READTIMEOUT when that is shorter.
constexpr int kFrameDeadlineMs = 10000;

using Clock = std::chrono::steady_clock;

int FrameDeadlineMs() {
  return gp.READTIMEOUT > 0 && gp.READTIMEOUT < kFrameDeadlineMs ? gp.READTIMEOUT : kFrameDeadlineMs;
}

int64_t SecondNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(Clock::now().time_since_epoch()).count();
}

void Reply(int fd, char byte) {
  // MSG_NOSIGNAL: a peer that is already gone must not end the process.
  send(fd, &byte, 1, MSG_NOSIGNAL);
}

// One line for the noise of the last second(s) that was not logged block by block.
void LogUnloggedJunk(Connection& c) {
  if (c.junkUnlogged == 0) return;
  MyLogFunction("Unknown protocol: %zu more bytes dropped without a log line [%s:%d]!\n", c.junkUnlogged,
                c.address.c_str(), c.port);
  c.junkUnlogged = 0;
}

// A new second gives new log room; what the last one dropped is summed up.
void StartJunkSecond(Connection& c) {
  int64_t second = SecondNow();
  if (second == c.junkSecond) return;
  LogUnloggedJunk(c);
  c.junkSecond = second;
  c.junkLogged = 0;
}

void LogUnknown(Connection& c, const char* bytes, size_t len) {
  StartJunkSecond(c);
  if (c.junkLogged >= kUnknownBlocksPerSecond) {
    c.junkUnlogged += len;
    return;
  }
  ++c.junkLogged;
  MyLogFunction("Unknown protocol. Len = %d. Hex:\n", static_cast<int>(len));
  if (len >= 1 && len <= kHexDumpLimit) {
    std::string upToZero(bytes, strnlen(bytes, len));
    MyLogFunction("%s", string_to_hex2(upToZero).c_str());
  }
}

// Answers one recognised frame. The ACK goes out only after its spool file
// is complete and on disk: once the receiver has it, the frame is ours.
void AnswerFrame(int fd, const char* frame, size_t len) {
  int r = CheckVocabularyData(frame, static_cast<int64_t>(len));
  MyLogFunction("%s\n", std::string(frame, strnlen(frame, len)).c_str());
  if (r == -1) {
    MyLogFunction("Ignored by vocabulary of alarms.\n");
    Reply(fd, kACK);
    MyLogFunction("%s\n", "Send ACK");
  } else if (r == -2) {
    Reply(fd, kNAK);
    MyLogFunction("Bad size of file or no data.\n");
    MyLogFunction("%s\n", "Send NAK");
  } else if (ParseData(frame, static_cast<int64_t>(len), true, nullptr) == 0) {
    Reply(fd, kACK);
    MyLogFunction("%s\n", "Send ACK");
  } else {
    Reply(fd, kNAK);
    MyLogFunction("%s\n", "Send NAK");
  }
}

// What TakeFrames found in the pending bytes.
struct Taken {
  bool framed = false;    // a whole frame was among them
  bool trailing = false;  // bytes came after the last whole frame (dropped or pending)
};
// Handles every whole frame and every bad block at the start of pending.
Taken TakeFrames(Connection& c) {
  Taken taken;
  for (;;) {
    FrameScan scan = NextFrame(c.pending.data(), c.pending.size());
    if (scan.result == ScanResult::kNeedMore) {
      if (!c.pending.empty()) taken.trailing = true;
      return taken;
    }
    if (scan.result == ScanResult::kBad) {
      LogUnknown(c, c.pending.data(), scan.size);
      taken.trailing = true;
    } else {
      AnswerFrame(c.fd, c.pending.data(), scan.size);
      taken.framed = true;
      taken.trailing = false;
    }
    c.pending.erase(0, scan.size);
  }
}

// Waits until the peer sends more or the next frame runs out of time; false
// for the latter. Before any byte after the last frame, the receive time-out
// alone holds.
bool MoreInTime(const Connection& c) {
  if (!c.framing) return true;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        c.framingSince + std::chrono::milliseconds(FrameDeadlineMs()) - Clock::now());
    if (left.count() <= 0) return false;
    pollfd p{c.fd, POLLIN, 0};
    int r = poll(&p, 1, static_cast<int>(left.count()));
    if (r > 0) return true;
    if (r < 0 && errno != EINTR) return true;  // the receive reports it
  }
}

void RunConnection(std::unique_ptr<Connection> c) {
  connection_handler(c.get());
  --open_connections;
}

bool IsLoopback(uint32_t peer) { return (ntohl(peer) >> 24) == 127; }

}  // namespace

bool ReceiverAllowed(const char* allowList, uint32_t peer) {
  std::string list = allowList ? allowList : "";
  for (char& ch : list)
    if (ch == ',' || ch == '\t') ch = ' ';
  bool any = false;
  size_t pos = 0;
  while (pos < list.size()) {
    size_t end = list.find(' ', pos);
    if (end == std::string::npos) end = list.size();
    std::string item = list.substr(pos, end - pos);
    pos = end + 1;
    if (item.empty()) continue;
    any = true;
    if (item == "*") return true;
    in_addr a{};
    if (inet_pton(AF_INET, item.c_str(), &a) == 1 && a.s_addr == peer) return true;
  }
  return !any && IsLoopback(peer);
}

void connection_handler(Connection* c) {
  if (!c) return;
  // Logged here, not by the listener: a burst of connects must not wait for
  // the log file between accepts.
  MyLogFunction("Connection accepted [%s:%d]!\n", c->address.c_str(), c->port);
  if (gp.READTIMEOUT > 0) {
    timeval tv{gp.READTIMEOUT / 1000, 0};
    setsockopt(c->fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }
  std::vector<char> buf(kReceiveSize + 1);
  for (;;) {
    // Bytes that dribble in never making a frame (noise included, which is
    // dropped at once) would hold a connection slot for good: the receive
    // time-out restarts with every byte, the frame's deadline does not.
    if (!MoreInTime(*c)) {
      MyLogFunction("No whole frame within %d ms [%s:%d]!\n", FrameDeadlineMs(), c->address.c_str(), c->port);
      break;
    }
    ssize_t n = recv(c->fd, buf.data(), kReceiveSize, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    // A closing sequence is one receive of its own; it also ends a
    // connection that left half a frame behind.
    if (IsClosingSequence(buf.data(), static_cast<size_t>(n))) break;
    c->pending.append(buf.data(), static_cast<size_t>(n));
    Taken taken = TakeFrames(*c);
    // The clock runs from the first byte after the last whole frame.
    if (taken.framed) c->framing = false;
    if (taken.trailing && !c->framing) {
      c->framing = true;
      c->framingSince = Clock::now();
    }
    StartJunkSecond(*c);
  }
  LogUnloggedJunk(*c);
  MyLogFunction("Disconnected client!\n");
  close(c->fd);
  c->fd = -1;
}

int PrepareServer(uint16_t port) {
  if (terminated) return 0;
  int s = socket(AF_INET, SOCK_STREAM, 0);
  if (s < 0) printf("Could not create socket");
  socket_desc = s;
  sockaddr_in server{};
  server.sin_family = AF_INET;
  server.sin_port = htons(port);
  if (gp.IP[0] == '\0') {
    // Not configured: listen on loopback only; receivers elsewhere need an
    // explicit IP (and ALLOWEDRECEIVERS).
    server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  } else if (strstr(gp.IP, "0.0.0.0")) {
    server.sin_addr.s_addr = htonl(INADDR_ANY);
  } else if (inet_pton(AF_INET, gp.IP, &server.sin_addr) != 1) {
    // INADDR_NONE would bind the broadcast address: no listening at all.
    MyLogFunction("Bind failed. Error [%s]!\n", "IP is not a dotted IPv4 address");
    return 1;
  }
  int one = 1;
  setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (bind(s, reinterpret_cast<sockaddr*>(&server), sizeof server) < 0) {
    MyLogFunction("Bind failed. Error [%s]!\n", strerror(errno));
    return 1;
  }
  listen(s, 64);
  char start[512];
  snprintf(start, sizeof start, "Start server [%s:%d]. Waiting for incoming connections...\n",
           gp.IP, port);
  MyLogFunction("%s", start);
  printf("%s", start);
  fflush(stdout);

  for (;;) {
    sockaddr_in client{};
    socklen_t size = sizeof client;
    int fd = accept(s, reinterpret_cast<sockaddr*>(&client), &size);
    if (fd < 0) {
      if (terminated || errno == EBADF || errno == EINVAL) return 0;
      // Out of descriptors or memory: let the system breathe.
      if (errno != EINTR && errno != ECONNABORTED) usleep(100 * 1000);
      continue;
    }
    char address[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &client.sin_addr, address, sizeof address);
    int peerPort = ntohs(client.sin_port);
    if (!ReceiverAllowed(gp.ALLOWEDRECEIVERS, client.sin_addr.s_addr)) {
      MyLogFunction("Connection refused [%s:%d]: not an allowed receiver!\n", address, peerPort);
      close(fd);
      continue;
    }
    if (open_connections >= kMaxConnections) {
      MyLogFunction("Connection refused [%s:%d]: too many connections!\n", address, peerPort);
      close(fd);
      continue;
    }
    auto c = std::make_unique<Connection>();
    c->fd = fd;
    c->address = address;
    c->port = peerPort;
    ++open_connections;
    try {
      std::thread(RunConnection, std::move(c)).detach();
    } catch (const std::system_error&) {
      --open_connections;
      MyLogFunction("Could not create thread!\n");
      close(fd);
      usleep(500);
    }
  }
}
