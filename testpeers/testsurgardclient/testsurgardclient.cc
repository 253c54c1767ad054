// testsurgardclient: stands in for a central-station receiver. Connects to
// the address and port on its command line, sends one Surgard Contact-ID
// frame and prints the receiver's replies as text and in hexadecimal.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr int kConnectWaitSeconds = 10;
// How long to wait for each reply once the frames are out.
constexpr int kReplyWaitSeconds = 10;
constexpr int kMaxReplies = 2;

void SetBlocking(int fd, bool blocking) {
  int flags = fcntl(fd, F_GETFL);
  fcntl(fd, F_SETFL, blocking ? flags & ~O_NONBLOCK : flags | O_NONBLOCK);
}

// Type 5, receiver 01, line 2, Contact ID (18), the account, restore (R) of
// event 407 in group 22, zone 000, DC4.
std::string Frame(const char* account) {
  return std::string("5012 18") + account + "R40722000" + '\x14';
}

bool Connect(int fd, const char* address, int port) {
  sockaddr_in server{};
  server.sin_family = AF_INET;
  server.sin_port = htons(static_cast<uint16_t>(port));
  if (inet_pton(AF_INET, address, &server.sin_addr) != 1) return false;
  SetBlocking(fd, false);
  int r = connect(fd, reinterpret_cast<sockaddr*>(&server), sizeof server);
  bool open = r == 0;
  if (!open) {
    fd_set writable;
    FD_ZERO(&writable);
    FD_SET(fd, &writable);
    timeval wait{kConnectWaitSeconds, 0};
    if (select(fd + 1, nullptr, &writable, nullptr, &wait) == 1) {
      int error = 0;
      socklen_t size = sizeof error;
      open = getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
    }
  }
  // The replies are awaited in blocking mode with a receive time-out: a
  // non-blocking read would find nothing before the ACK is on its way.
  SetBlocking(fd, true);
  timeval replyWait{kReplyWaitSeconds, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &replyWait, sizeof replyWait);
  return open;
}

// mode > 0 sends the frame of account 9999 twice, else that of 0001 once.
int TestMessage(int argc, char** argv, int mode) {
  // A port that is no number from 1 to 65535, or an address that does not
  // parse, cannot be tried: the usage, not a silent success.
  in_addr parsed{};
  size_t digits = argc == 3 ? strspn(argv[1], "0123456789") : 0;
  if (argc != 3 || digits == 0 || digits > 5 || argv[1][digits] != '\0' || atol(argv[1]) < 1 ||
      atol(argv[1]) > 65535 || inet_pton(AF_INET, argv[2], &parsed) != 1) {
    fprintf(stderr, "Usage %s <port_num> <address>\n", argv[0]);
    return 1;
  }
  int port = atoi(argv[1]) & 0xFFFF;
  const char* address = argv[2];
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return 0;
  if (Connect(fd, address, port)) {
    printf("%s:%d is open\n", address, port);
    fflush(stdout);
  }
  std::string frame = Frame(mode > 0 ? "9999" : "0001");
  int frames = mode > 0 ? 2 : 1;
  for (int i = 0; i < frames; ++i) send(fd, frame.data(), frame.size(), MSG_NOSIGNAL);

  // The receiver answers each frame with one byte: once that many bytes are
  // in, nothing more is coming.
  char reply[128];
  int replies = 0;
  int bytes = 0;
  while (bytes < frames) {
    ssize_t n = recv(fd, reply, sizeof reply - 1, 0);
    if (n <= 0) break;
    reply[n] = '\0';
    if (replies == kMaxReplies) break;
    ++replies;
    bytes += static_cast<int>(n);
    printf("%s\n", reply);
    printf("HEX\n");
    for (ssize_t i = 0; i < n; ++i) printf("%.2X", static_cast<unsigned char>(reply[i]));
    printf("\n");
    fflush(stdout);
  }
  close(fd);
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return TestMessage(argc, argv, 0); }
