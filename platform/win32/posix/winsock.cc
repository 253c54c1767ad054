// Winsock on BSD sockets (winsock.h).
#include "platform/win32/posix/winsock.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <string.h>

#include <atomic>
#include <chrono>
#include <vector>

#include "platform/win32/posix/errors.h"
#include "platform/win32/posix/wait.h"
#include "platform/win32/portable.h"

namespace {

// Counts WSAStartup calls; sockets work whatever the count, so uneven
// start and clean-up calls harm nothing.
std::atomic<int> startups{0};

// WSASetLastError stores a code that no errno stands for as kCodeBase plus
// the code, so that it lasts exactly until the next call sets errno.
constexpr int kCodeBase = 0x10000;

// The first errno whose WSA code is `code` (for WSASetLastError).
int ErrnoForWsaCode(int code) {
  // Looks for the errno through the same mapping that WSAGetLastError applies, so a code found
  // here reads back unchanged. A code that no candidate maps to is stored above kCodeBase: 10093
  // would become 65536 + 10093 = 75629, and WSAGetLastError subtracts the base again.
  static const int kCandidates[] = {EWOULDBLOCK, EALREADY, ECONNREFUSED, ETIMEDOUT, ECONNRESET, ECONNABORTED,
                                    ENOTCONN,    ENOTSOCK, EINVAL,       EINTR,     EADDRINUSE, EHOSTUNREACH,
                                    ENETUNREACH, EMSGSIZE, ENOBUFS,      EISCONN,   EACCES,     EFAULT};
  if (code == 0) return 0;
  for (int candidate : kCandidates) {
    if (korda_WsaCodeFromErrno(candidate) == code) return candidate;
  }
  return kCodeBase + code;
}

// The level matters because the same option number can mean something else at another protocol
// level.
bool IsTimeoutOption(int level, int name) { return level == SOL_SOCKET && (name == SO_RCVTIMEO || name == SO_SNDTIMEO); }

}  // namespace

int WSAStartup(WORD version, LPWSADATA data) {
  if (data == nullptr) return WSAEFAULT;
  // The low byte is the major version, so a request for 0.x is refused before anything is written
  // to data.
  if (LOBYTE(version) < 1) return WSAVERNOTSUPPORTED;
  memset(data, 0, sizeof(*data));
  // A major version above 2 is answered with 2.2; a lower one is echoed, so a program that asks
  // for 1.1 gets 0x0101 back.
  data->wVersion = LOBYTE(version) > 2 ? MAKEWORD(2, 2) : version;
  data->wHighVersion = MAKEWORD(2, 2);
  strcpy(data->szDescription, "Korda sockets on POSIX");
  strcpy(data->szSystemStatus, "Running");
  ++startups;
  return 0;
}

int WSACleanup() {
  int count = startups.load();
  // A failed exchange reloads count, so each retry tests a fresh value and calls from several
  // threads cannot push the counter below zero.
  while (count > 0 && !startups.compare_exchange_weak(count, count - 1)) {
  }
  // After a successful exchange count still holds the old value, at least 1, so only a call that
  // found no start-up left gets in here.
  if (count <= 0) {
    WSASetLastError(WSANOTINITIALISED);
    return SOCKET_ERROR;
  }
  return 0;
}

int WSAGetLastError() {
  if (errno > kCodeBase) return errno - kCodeBase;
  return korda_WsaCodeFromErrno(errno);
}

void WSASetLastError(int code) { errno = ErrnoForWsaCode(code); }

int closesocket(SOCKET socket) {
  if (close(socket) != 0) return SOCKET_ERROR;
  return 0;
}

int ioctlsocket(SOCKET socket, long command, u_long* argument) {
  if (argument == nullptr) {
    errno = EFAULT;
    return SOCKET_ERROR;
  }
  if ((unsigned long)command == (unsigned long)FIONBIO) {
    // O_NONBLOCK is one of several status flags on the descriptor. The others are read first and
    // written back, or setting the mode would clear them.
    int flags = fcntl(socket, F_GETFL);
    if (flags < 0) return SOCKET_ERROR;
    flags = *argument ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    return fcntl(socket, F_SETFL, flags) == 0 ? 0 : SOCKET_ERROR;
  }
  if ((unsigned long)command == (unsigned long)FIONREAD) {
    // FIONREAD writes an int, which may be narrower than u_long. Passing argument straight through
    // could leave part of it unwritten.
    int available = 0;
    if (ioctl(socket, FIONREAD, &available) != 0) return SOCKET_ERROR;
    *argument = (u_long)available;
    return 0;
  }
  errno = EINVAL;
  return SOCKET_ERROR;
}

int korda_FdIsSet(SOCKET socket, korda_fd_set* set) {
  if (set == nullptr) return 0;
  for (u_int i = 0; i < set->fd_count; ++i) {
    if (set->fd_array[i] == socket) return 1;
  }
  return 0;
}

// The Windows select over poll(): the sets come back holding only the ready
// sockets. A socket whose connect failed (or that has a pending error) is
// in the error set and never in the write set, as on Windows, where a
// refused non-blocking connect shows only as an exception.
int korda_select(int, korda_fd_set* read_set, korda_fd_set* write_set, korda_fd_set* except_set,
                 const struct timeval* timeout) {
  korda_fd_set* sets[3] = {read_set, write_set, except_set};
  std::vector<struct pollfd> polls;
  for (korda_fd_set* set : sets) {
    if (set == nullptr) continue;
    for (u_int i = 0; i < set->fd_count && i < FD_SETSIZE; ++i) {
      SOCKET s = set->fd_array[i];
      bool found = false;
      // A socket named in several sets gets one poll entry that gathers its events. With 5 to read
      // and 5 and 7 to write, polls holds 5 (POLLIN and POLLOUT) and 7 (POLLOUT).
      for (struct pollfd& p : polls) found = found || p.fd == s;
      if (!found) polls.push_back(pollfd{s, 0, 0});
    }
  }
  if (polls.empty()) {
    errno = EINVAL;  // Windows refuses a select on no socket
    return SOCKET_ERROR;
  }
  // Only these events have to be asked for. poll reports POLLERR, POLLHUP and POLLNVAL unasked,
  // and the tests after the wait rely on that.
  for (struct pollfd& p : polls) {
    if (read_set && korda_FdIsSet(p.fd, read_set)) p.events |= POLLIN;
    if (write_set && korda_FdIsSet(p.fd, write_set)) p.events |= POLLOUT;
    if (except_set && korda_FdIsSet(p.fd, except_set)) p.events |= POLLPRI;
  }

  using Clock = std::chrono::steady_clock;
  const bool forever = timeout == nullptr;
  // The deadline is fixed once, on a clock that never jumps, so a wait restarted after a signal
  // lasts only for the time left. Negative time-out fields count as zero.
  Clock::time_point deadline = Clock::now();
  if (!forever) {
    deadline += std::chrono::seconds(timeout->tv_sec < 0 ? 0 : timeout->tv_sec) +
                std::chrono::microseconds(timeout->tv_usec < 0 ? 0 : timeout->tv_usec);
  }
  int ready;
  korda::win32::SuspensionPoint();
  for (;;) {
    int wait_ms = -1;
    if (!forever) {
      auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now()).count();
      if (left < 0) left = 0;
      // Rounds up so that the wait does not end before the deadline: 1500 microseconds become 2
      // ms, not 1. Zero stays zero, which makes poll return at once.
      long long ms = (left + 999) / 1000;
      wait_ms = ms > INT_MAX ? INT_MAX : (int)ms;
    }
    ready = poll(polls.data(), polls.size(), wait_ms);
    // Only an interrupted wait is repeated; any other failure leaves the loop with ready negative.
    if (ready >= 0 || errno != EINTR) break;
  }
  korda::win32::SuspensionPoint();
  if (ready < 0) return SOCKET_ERROR;
  // One bad descriptor fails the whole call. This runs before keep touches the sets, so the caller
  // gets them back as they were.
  for (const struct pollfd& p : polls) {
    if (p.revents & POLLNVAL) {
      errno = ENOTSOCK;
      return SOCKET_ERROR;
    }
  }

  int count = 0;
  // Compacts a set in place: kept never passes i, so no entry is overwritten before it is read. A
  // socket ready in two sets adds two to count. After a time-out no revents are set, so the sets
  // come back empty and the result is 0.
  auto keep = [&](korda_fd_set* set, auto is_ready) {
    if (set == nullptr) return;
    u_int kept = 0;
    for (u_int i = 0; i < set->fd_count && i < FD_SETSIZE; ++i) {
      for (const struct pollfd& p : polls) {
        if (p.fd == set->fd_array[i] && is_ready(p.revents)) {
          set->fd_array[kept++] = set->fd_array[i];
          break;
        }
      }
    }
    set->fd_count = kept;
    count += (int)kept;
  };
  // A hang-up or an error counts as readable because recv would then return at once instead of
  // blocking.
  keep(read_set, [](short r) { return (r & (POLLIN | POLLHUP | POLLERR)) != 0; });
  keep(write_set, [](short r) { return (r & POLLOUT) != 0 && (r & POLLERR) == 0; });
  keep(except_set, [](short r) { return (r & (POLLERR | POLLPRI)) != 0; });
  return count;
}

int korda_send(SOCKET socket, const char* data, int length, int flags) {
  // A negative length would turn into a huge size_t in the cast below.
  if (length < 0) {
    errno = EINVAL;
    return SOCKET_ERROR;
  }
  korda::win32::SuspensionPoint();
  // The parentheses keep the macro of winsock.h from expanding here.
  ssize_t sent = (::send)(socket, data, (size_t)length, flags | MSG_NOSIGNAL);
  // The result may be less than length when the system takes only part of the data; the caller has
  // to send the rest.
  return sent < 0 ? SOCKET_ERROR : (int)sent;
}

int korda_recv(SOCKET socket, char* data, int length, int flags) {
  if (length < 0) {
    errno = EINVAL;
    return SOCKET_ERROR;
  }
  korda::win32::SuspensionPoint();
  ssize_t got = (::recv)(socket, data, (size_t)length, flags);
  if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
    // A blocking socket only gets here when its receive time-out ran out.
    int status = fcntl(socket, F_GETFL);
    // A non-blocking socket keeps its errno, so the caller can still tell "no data yet" from a
    // time-out.
    if (status >= 0 && (status & O_NONBLOCK) == 0) errno = ETIMEDOUT;
  }
  return got < 0 ? SOCKET_ERROR : (int)got;
}

int korda_setsockopt(SOCKET socket, int level, int name, const char* value, int length) {
  // The length tells the two forms apart: four bytes are a DWORD of milliseconds, while a struct
  // timeval is longer and goes to the system unchanged. 1500 ms becomes 1 s and 500000
  // microseconds. memcpy is used because value need not be aligned.
  if (IsTimeoutOption(level, name) && length == (int)sizeof(DWORD) && value != nullptr) {
    DWORD milliseconds;
    memcpy(&milliseconds, value, sizeof(milliseconds));
    struct timeval limit;
    limit.tv_sec = (time_t)(milliseconds / 1000);
    limit.tv_usec = (suseconds_t)(milliseconds % 1000) * 1000;
    return (::setsockopt)(socket, level, name, &limit, sizeof(limit)) == 0 ? 0 : SOCKET_ERROR;
  }
  if (length < 0) {
    errno = EINVAL;
    return SOCKET_ERROR;
  }
  return (::setsockopt)(socket, level, name, value, (socklen_t)length) == 0 ? 0 : SOCKET_ERROR;
}

int korda_getsockopt(SOCKET socket, int level, int name, char* value, socklen_t* length) {
  if (length != nullptr && IsTimeoutOption(level, name) && *length == sizeof(DWORD) && value != nullptr) {
    struct timeval limit;
    socklen_t size = sizeof(limit);
    if ((::getsockopt)(socket, level, name, &limit, &size) != 0) return SOCKET_ERROR;
    // The reverse of the conversion in korda_setsockopt: 1 s and 500000 microseconds give 1500.
    // Fractions of a millisecond are dropped.
    DWORD milliseconds = (DWORD)(limit.tv_sec * 1000 + limit.tv_usec / 1000);
    memcpy(value, &milliseconds, sizeof(milliseconds));
    return 0;
  }
  if ((::getsockopt)(socket, level, name, value, length) != 0) return SOCKET_ERROR;
  // A socket's pending error is a Winsock code, as the programs compare it.
  if (level == SOL_SOCKET && name == SO_ERROR && value != nullptr && *length == sizeof(int)) {
    int error;
    memcpy(&error, value, sizeof(error));
    if (error != 0) error = korda_WsaCodeFromErrno(error);
    memcpy(value, &error, sizeof(error));
  }
  return 0;
}

// Passing a socklen_t pointer selects the other overload, which does the work. The caller's length
// is updated only on success.
int korda_getsockopt(SOCKET socket, int level, int name, char* value, int* length) {
  if (length == nullptr || *length < 0) {
    errno = EFAULT;
    return SOCKET_ERROR;
  }
  socklen_t size = (socklen_t)*length;
  int result = korda_getsockopt(socket, level, name, value, &size);
  if (result == 0) *length = (int)size;
  return result;
}

int korda::ListenAddressReuseOption() { return SO_REUSEADDR; }
int korda::NoSignalSendFlag() { return MSG_NOSIGNAL; }
