// Winsock on BSD sockets. A SOCKET is the file descriptor. Where the two
// APIs differ in shape, the Windows form is provided under our own name and
// mapped by macro after the system headers are in, so that those headers
// keep their own declarations:
//  - fd_set is the Windows set (a count and an array of FD_SETSIZE = 64
//    sockets) and select() runs over poll(), with no descriptor limit; a
//    connect that failed shows in the error set, never as writable;
//  - send() never raises SIGPIPE, and recv() on a blocking socket whose
//    SO_RCVTIMEO ran out fails with WSAETIMEDOUT as on Windows;
//  - setsockopt() takes SO_RCVTIMEO/SO_SNDTIMEO as a DWORD of milliseconds,
//    and setsockopt/getsockopt take int lengths.
// WSAGetLastError maps the thread's errno to the WSA codes.
#pragma once

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/types.h>
#include <unistd.h>

#include "platform/win32/posix/types.h"

typedef int SOCKET;
#define INVALID_SOCKET (-1)
#define SOCKET_ERROR (-1)

typedef struct sockaddr SOCKADDR, *PSOCKADDR, *LPSOCKADDR;
typedef struct sockaddr_in SOCKADDR_IN, *PSOCKADDR_IN, *LPSOCKADDR_IN;
typedef struct sockaddr_in6 SOCKADDR_IN6;
typedef struct sockaddr_storage SOCKADDR_STORAGE;
typedef struct in_addr IN_ADDR;
typedef struct hostent HOSTENT, *PHOSTENT, *LPHOSTENT;
typedef struct addrinfo ADDRINFOA, *PADDRINFOA;
typedef struct timeval TIMEVAL;

#define SD_RECEIVE SHUT_RD
#define SD_SEND SHUT_WR
#define SD_BOTH SHUT_RDWR

#define WSADESCRIPTION_LEN 256
#define WSASYS_STATUS_LEN 128
typedef struct WSAData {
  WORD wVersion;
  WORD wHighVersion;
  char szDescription[WSADESCRIPTION_LEN + 1];
  char szSystemStatus[WSASYS_STATUS_LEN + 1];
  unsigned short iMaxSockets;
  unsigned short iMaxUdpDg;
  char* lpVendorInfo;
} WSADATA, *LPWSADATA;

#define WSABASEERR 10000
#define WSAEINTR 10004
#define WSAEBADF 10009
#define WSAEACCES 10013
#define WSAEFAULT 10014
#define WSAEINVAL 10022
#define WSAEMFILE 10024
#define WSAEWOULDBLOCK 10035
#define WSAEINPROGRESS 10036
#define WSAEALREADY 10037
#define WSAENOTSOCK 10038
#define WSAEDESTADDRREQ 10039
#define WSAEMSGSIZE 10040
#define WSAEPROTOTYPE 10041
#define WSAENOPROTOOPT 10042
#define WSAEPROTONOSUPPORT 10043
#define WSAESOCKTNOSUPPORT 10044
#define WSAEOPNOTSUPP 10045
#define WSAEPFNOSUPPORT 10046
#define WSAEAFNOSUPPORT 10047
#define WSAEADDRINUSE 10048
#define WSAEADDRNOTAVAIL 10049
#define WSAENETDOWN 10050
#define WSAENETUNREACH 10051
#define WSAENETRESET 10052
#define WSAECONNABORTED 10053
#define WSAECONNRESET 10054
#define WSAENOBUFS 10055
#define WSAEISCONN 10056
#define WSAENOTCONN 10057
#define WSAESHUTDOWN 10058
#define WSAETIMEDOUT 10060
#define WSAECONNREFUSED 10061
#define WSAENAMETOOLONG 10063
#define WSAEHOSTDOWN 10064
#define WSAEHOSTUNREACH 10065
#define WSASYSNOTREADY 10091
#define WSAVERNOTSUPPORTED 10092
#define WSANOTINITIALISED 10093
#define WSAHOST_NOT_FOUND 11001
#define WSATRY_AGAIN 11002
#define WSANO_RECOVERY 11003
#define WSANO_DATA 11004

int WSAStartup(WORD version, LPWSADATA data);
int WSACleanup();
int WSAGetLastError();
void WSASetLastError(int code);
// The WSA code for an errno value (the table behind WSAGetLastError).
int korda_WsaCodeFromErrno(int error);

int closesocket(SOCKET socket);
int ioctlsocket(SOCKET socket, long command, u_long* argument);

#undef FD_SETSIZE
#define FD_SETSIZE 64
typedef struct korda_fd_set {
  u_int fd_count;
  SOCKET fd_array[FD_SETSIZE];
} korda_fd_set;

int korda_FdIsSet(SOCKET socket, korda_fd_set* set);
int korda_select(int ignored_nfds, korda_fd_set* read_set, korda_fd_set* write_set, korda_fd_set* except_set,
                 const struct timeval* timeout);
int korda_send(SOCKET socket, const char* data, int length, int flags);
int korda_recv(SOCKET socket, char* data, int length, int flags);
int korda_setsockopt(SOCKET socket, int level, int name, const char* value, int length);
int korda_getsockopt(SOCKET socket, int level, int name, char* value, int* length);
int korda_getsockopt(SOCKET socket, int level, int name, char* value, socklen_t* length);

#undef FD_ZERO
#undef FD_SET
#undef FD_CLR
#undef FD_ISSET
#define FD_ZERO(set) ((set)->fd_count = 0)
#define FD_ISSET(socket, set) korda_FdIsSet((SOCKET)(socket), (set))
#define FD_SET(socket, set)                                                                  \
  do {                                                                                       \
    korda_fd_set* korda_set_ = (set);                                                        \
    SOCKET korda_socket_ = (SOCKET)(socket);                                                 \
    if (!korda_FdIsSet(korda_socket_, korda_set_) && korda_set_->fd_count < FD_SETSIZE)      \
      korda_set_->fd_array[korda_set_->fd_count++] = korda_socket_;                          \
  } while (0)
#define FD_CLR(socket, set)                                                                  \
  do {                                                                                       \
    korda_fd_set* korda_set_ = (set);                                                        \
    SOCKET korda_socket_ = (SOCKET)(socket);                                                 \
    for (u_int korda_i_ = 0; korda_i_ < korda_set_->fd_count; ++korda_i_) {                  \
      if (korda_set_->fd_array[korda_i_] == korda_socket_) {                                 \
        korda_set_->fd_array[korda_i_] = korda_set_->fd_array[--korda_set_->fd_count];       \
        break;                                                                               \
      }                                                                                      \
    }                                                                                        \
  } while (0)

#define fd_set korda_fd_set
#define select(n, r, w, e, t) korda_select(n, r, w, e, t)
#define send(s, b, l, f) korda_send(s, b, l, f)
#define recv(s, b, l, f) korda_recv(s, b, l, f)
#define setsockopt(s, l, n, v, len) korda_setsockopt(s, l, n, (const char*)(v), len)
#define getsockopt(s, l, n, v, len) korda_getsockopt(s, l, n, (char*)(v), len)
