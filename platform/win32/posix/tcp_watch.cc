// The TCP sockets of the process seen from outside the code that owns them:
// what a watchdog needs to end a wait for an answer that never comes.
#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <linux/sockios.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/win32/portable.h"

namespace {

int PortOf(const sockaddr_storage& address) {
  if (address.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
  if (address.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
  return 0;
}

// Both ports of a connected TCP socket; false for anything else.
bool Ends(int descriptor, int* local_port, int* peer_port) {
  struct stat st;
  if (fstat(descriptor, &st) != 0 || !S_ISSOCK(st.st_mode)) return false;
  int type = 0;
  socklen_t length = sizeof type;
  if (getsockopt(descriptor, SOL_SOCKET, SO_TYPE, &type, &length) != 0 || type != SOCK_STREAM) return false;
  sockaddr_storage local{}, peer{};
  socklen_t local_length = sizeof local, peer_length = sizeof peer;
  if (getsockname(descriptor, reinterpret_cast<sockaddr*>(&local), &local_length) != 0 ||
      getpeername(descriptor, reinterpret_cast<sockaddr*>(&peer), &peer_length) != 0)
    return false;
  if (local.ss_family != AF_INET && local.ss_family != AF_INET6) return false;
  *local_port = PortOf(local);
  *peer_port = PortOf(peer);
  return true;
}

bool StillWatched(const korda::TcpWatch& watch) {
  int local = 0, peer = 0;
  return watch.descriptor >= 0 && Ends(watch.descriptor, &local, &peer) && local == watch.local_port &&
         peer == watch.peer_port;
}

// Whether the pollfd array of a blocked poll (in this process's memory)
// waits to read descriptor; read with process_vm_readv so that an array
// gone meanwhile is a failed read, never a fault.
bool PollWaitsOn(unsigned long address, unsigned long count, int descriptor) {
  if (count == 0 || count > 256) return false;
  pollfd entries[256];
  iovec local = {entries, count * sizeof(pollfd)};
  iovec remote = {reinterpret_cast<void*>(address), count * sizeof(pollfd)};
  if (process_vm_readv(getpid(), &local, 1, &remote, 1, 0) != static_cast<ssize_t>(local.iov_len)) return false;
  for (unsigned long i = 0; i < count; ++i)
    if (entries[i].fd == descriptor && (entries[i].events & POLLIN)) return true;
  return false;
}

// Whether a thread of the process sits in a system call that waits to read
// descriptor (the blocked call's number and arguments in /proc).
bool AThreadWaitsToRead(int descriptor) {
  DIR* tasks = opendir("/proc/self/task");
  if (!tasks) return false;
  bool waits = false;
  while (dirent* task = readdir(tasks)) {
    if (waits || task->d_name[0] == '.') continue;
    std::ifstream in(std::string("/proc/self/task/") + task->d_name + "/syscall");
    std::string line;
    if (!std::getline(in, line)) continue;
    std::istringstream fields(line);
    long number = -1;
    std::string first, second;
    if (!(fields >> number >> first >> second)) continue;  // "running" or "-1 ..."
    unsigned long arg0 = std::strtoul(first.c_str(), nullptr, 16);
    unsigned long arg1 = std::strtoul(second.c_str(), nullptr, 16);
    switch (number) {
#ifdef SYS_poll
      case SYS_poll:
#endif
      case SYS_ppoll:
        waits = PollWaitsOn(arg0, arg1, descriptor);
        break;
      case SYS_read:
      case SYS_recvfrom:
      case SYS_recvmsg:
        waits = static_cast<int>(arg0) == descriptor;
        break;
      default:
        break;
    }
  }
  closedir(tasks);
  return waits;
}

}  // namespace

std::vector<korda::TcpWatch> korda::TcpConnectionsTo(int peer_port) {
  std::vector<TcpWatch> found;
  DIR* dir = opendir("/proc/self/fd");
  if (!dir) return found;
  const int own = dirfd(dir);
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    int descriptor = std::atoi(entry->d_name);
    if (descriptor == own) continue;
    TcpWatch watch;
    if (Ends(descriptor, &watch.local_port, &watch.peer_port) && watch.peer_port == peer_port) {
      watch.descriptor = descriptor;
      found.push_back(watch);
    }
  }
  closedir(dir);
  return found;
}

bool korda::TcpAnswerOverdue(const TcpWatch& watch, long ms) {
  if (!StillWatched(watch)) return false;
  tcp_info info{};
  socklen_t length = sizeof info;
  if (getsockopt(watch.descriptor, IPPROTO_TCP, TCP_INFO, &info, &length) != 0) return false;
  // Silent since the request went out: a connection idle for long that has
  // just sent a statement is not overdue until the time-out from its send.
  if (info.tcpi_last_data_recv < static_cast<unsigned long>(ms) ||
      info.tcpi_last_data_sent < static_cast<unsigned long>(ms))
    return false;
  int unread = 0;
  if (ioctl(watch.descriptor, SIOCINQ, &unread) != 0 || unread > 0) return false;
  // Idle connections receive nothing for long too: only one whose owner
  // waits for an answer is overdue.
  return AThreadWaitsToRead(watch.descriptor);
}

void korda::BreakTcpConnection(const TcpWatch& watch) {
  if (StillWatched(watch)) shutdown(watch.descriptor, SHUT_RDWR);
}
