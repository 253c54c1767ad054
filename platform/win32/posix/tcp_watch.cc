// The TCP sockets of the process seen from outside the code that owns them:
// what a watchdog needs to end a wait for an answer that never comes.
#include <dirent.h>
#include <fcntl.h>
#include <netdb.h>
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

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>

#include "platform/win32/portable.h"

namespace {

struct TcpWatchEnds {
  unsigned long long inode = 0;
  int local_port = 0;
  int peer_port = 0;
  std::string peer_host;
};

int PortOf(const sockaddr_storage& address) {
  if (address.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
  if (address.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
  return 0;
}

// The address without its port, an IPv4-mapped IPv6 one as IPv4, as bytes
// to compare.
std::string HostOf(const sockaddr* address) {
  if (address->sa_family == AF_INET) {
    const in_addr& a = reinterpret_cast<const sockaddr_in*>(address)->sin_addr;
    return std::string(reinterpret_cast<const char*>(&a), sizeof a);
  }
  if (address->sa_family == AF_INET6) {
    const in6_addr& a = reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr;
    if (IN6_IS_ADDR_V4MAPPED(&a)) return std::string(reinterpret_cast<const char*>(&a) + 12, 4);
    return std::string(reinterpret_cast<const char*>(&a), sizeof a);
  }
  return "";
}

// Both ports (and the peer's address) of a connected TCP socket; false for
// anything else.
bool Ends(int descriptor, TcpWatchEnds* ends) {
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
  ends->inode = st.st_ino;
  ends->local_port = PortOf(local);
  ends->peer_port = PortOf(peer);
  ends->peer_host = HostOf(reinterpret_cast<sockaddr*>(&peer));
  return true;
}

bool StillWatched(const korda::TcpWatch& watch) {
  TcpWatchEnds ends;
  return watch.descriptor >= 0 && Ends(watch.descriptor, &ends) && ends.inode == watch.inode &&
         ends.local_port == watch.local_port && ends.peer_port == watch.peer_port;
}

// How the poll set of a blocked thread is read. process_vm_readv reads it
// as a call that fails, never faults, on an array gone meanwhile; where a
// seccomp profile refuses that call, a write of the array into a pipe of
// our own does the same (EFAULT). Without either, the set is not read.
enum class PollReader { kVmReadv, kPipe, kNone };

struct Reader {
  std::mutex lock;  // the pipe holds one copy at a time
  PollReader how = PollReader::kNone;
  int pipe_ends[2] = {-1, -1};
  std::string limits;
};

Reader& TheReader() {
  static Reader* reader = [] {
    auto* r = new Reader;  // never destroyed: the watchdog may outlive main
    long probe = 1, copy = 0;
    iovec local = {&copy, sizeof copy}, remote = {&probe, sizeof probe};
    if (process_vm_readv(getpid(), &local, 1, &remote, 1, 0) == static_cast<ssize_t>(sizeof copy)) {
      r->how = PollReader::kVmReadv;
      return r;
    }
    std::string refused =
        std::string("statement watchdog: process_vm_readv is refused (") + std::strerror(errno) + ")";
    if (pipe2(r->pipe_ends, O_CLOEXEC | O_NONBLOCK) == 0) {
      r->how = PollReader::kPipe;
      r->limits = refused + "; the drivers' waits are read through a pipe instead\n";
    } else {
      r->limits = refused + " and no pipe can be made (" + std::strerror(errno) +
                  "); a connection counts as stuck when a thread waits in poll and nothing came for the "
                  "time-out since its last send\n";
    }
    return r;
  }();
  return *reader;
}

// Copies size bytes of this process's memory at address; false when any of
// it is not mapped.
bool ReadOwn(unsigned long address, void* buffer, size_t size) {
  Reader& r = TheReader();
  if (r.how == PollReader::kVmReadv) {
    iovec local = {buffer, size};
    iovec remote = {reinterpret_cast<void*>(address), size};
    return process_vm_readv(getpid(), &local, 1, &remote, 1, 0) == static_cast<ssize_t>(size);
  }
  if (r.how != PollReader::kPipe) return false;
  std::lock_guard<std::mutex> guard(r.lock);
  ssize_t written = write(r.pipe_ends[1], reinterpret_cast<const void*>(address), size);
  size_t got = 0;
  if (written > 0) {
    while (got < static_cast<size_t>(written)) {
      ssize_t n = read(r.pipe_ends[0], static_cast<char*>(buffer) + got, static_cast<size_t>(written) - got);
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
  }
  // Nothing of this copy may stay behind for the next one.
  char rest[512];
  while (got < size && read(r.pipe_ends[0], rest, sizeof rest) > 0) {
  }
  return written == static_cast<ssize_t>(size) && got == size;
}

// Whether the pollfd array of a blocked poll waits to read descriptor. With
// no way to read the array, whether the poll could be such a wait (unknown).
enum class Waits { kNo, kYes, kUnknown };

Waits PollWaitsOn(unsigned long address, unsigned long count, int descriptor) {
  if (count == 0 || count > 256) return Waits::kNo;
  if (TheReader().how == PollReader::kNone) return Waits::kUnknown;
  pollfd entries[256];
  if (!ReadOwn(address, entries, count * sizeof(pollfd))) return Waits::kNo;
  for (unsigned long i = 0; i < count; ++i)
    if (entries[i].fd == descriptor && (entries[i].events & POLLIN)) return Waits::kYes;
  return Waits::kNo;
}

// Whether a thread of the process sits in a system call that waits to read
// descriptor (the blocked call's number and arguments in /proc).
Waits AThreadWaitsToRead(int descriptor) {
  DIR* tasks = opendir("/proc/self/task");
  if (!tasks) return Waits::kNo;
  Waits waits = Waits::kNo;
  while (dirent* task = readdir(tasks)) {
    if (waits == Waits::kYes || task->d_name[0] == '.') continue;
    std::ifstream in(std::string("/proc/self/task/") + task->d_name + "/syscall");
    std::string line;
    if (!std::getline(in, line)) continue;
    std::istringstream fields(line);
    long number = -1;
    std::string first, second;
    if (!(fields >> number >> first >> second)) continue;  // "running" or "-1 ..."
    unsigned long arg0 = std::strtoul(first.c_str(), nullptr, 16);
    unsigned long arg1 = std::strtoul(second.c_str(), nullptr, 16);
    Waits this_one = Waits::kNo;
    switch (number) {
#ifdef SYS_poll
      case SYS_poll:
#endif
      case SYS_ppoll:
        this_one = PollWaitsOn(arg0, arg1, descriptor);
        break;
      case SYS_read:
      case SYS_recvfrom:
      case SYS_recvmsg:
        this_one = static_cast<int>(arg0) == descriptor ? Waits::kYes : Waits::kNo;
        break;
      default:
        break;
    }
    if (this_one != Waits::kNo) waits = this_one;
  }
  closedir(tasks);
  return waits;
}

}  // namespace

std::vector<korda::TcpWatch> korda::TcpConnectionsTo(const std::string& host, int peer_port) {
  std::vector<std::string> hosts;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  if (!host.empty() && getaddrinfo(host.c_str(), nullptr, &hints, &list) == 0) {
    for (addrinfo* a = list; a; a = a->ai_next) hosts.push_back(HostOf(a->ai_addr));
    freeaddrinfo(list);
  }
  std::vector<TcpWatch> found;
  DIR* dir = opendir("/proc/self/fd");
  if (!dir) return found;
  const int own = dirfd(dir);
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    int descriptor = std::atoi(entry->d_name);
    if (descriptor == own) continue;
    TcpWatchEnds ends;
    if (!Ends(descriptor, &ends) || ends.peer_port != peer_port) continue;
    bool named = hosts.empty();
    for (const std::string& h : hosts) named = named || h == ends.peer_host;
    if (!named) continue;
    TcpWatch watch;
    watch.descriptor = descriptor;
    watch.inode = ends.inode;
    watch.local_port = ends.local_port;
    watch.peer_port = ends.peer_port;
    found.push_back(watch);
  }
  closedir(dir);
  return found;
}

bool korda::SameTcpConnection(const TcpWatch& a, const TcpWatch& b) {
  return a.descriptor == b.descriptor && a.inode == b.inode && a.local_port == b.local_port &&
         a.peer_port == b.peer_port;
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
  Waits waits = AThreadWaitsToRead(watch.descriptor);
  if (waits != Waits::kUnknown) return waits == Waits::kYes;
  // A poll whose set is unknown: the connection waits for an answer when its
  // last data went out (or unacknowledged data waits). Both at the same tick
  // count as a statement out, so that a stuck one never waits for ever; an
  // idle connection so broken fails its next statement like a lost one.
  return info.tcpi_unacked > 0 || info.tcpi_last_data_sent <= info.tcpi_last_data_recv;
}

void korda::BreakTcpConnection(const TcpWatch& watch) {
  if (StillWatched(watch)) shutdown(watch.descriptor, SHUT_RDWR);
}

std::string korda::TcpWatchLimits() { return TheReader().limits; }
