// A TCP port on 127.0.0.1 that stays ours for as long as this object lives.
//
// A port that is only picked (bound and closed again) can be taken by any
// other test's server or by an outgoing connection before our program binds
// it. This one stays bound, not listening: connects to it are refused, no
// other socket can take it, and a program that binds 127.0.0.1 with
// SO_REUSEADDR (surgard112, the test 112 node) can still listen on it.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace surgard_test {

class ReservedPort {
 public:
  ReservedPort() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
      socklen_t size = sizeof a;
      getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &size);
      port_ = ntohs(a.sin_port);
    }
  }
  ~ReservedPort() { close(fd_); }
  ReservedPort(const ReservedPort&) = delete;
  ReservedPort& operator=(const ReservedPort&) = delete;

  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

}  // namespace surgard_test
