// Helpers that program code calls the same way on Windows and here, for the
// few places where the two platforms cannot share the Windows call itself.
#pragma once

#include <cstddef>
#include <locale>
#include <string>
#include <vector>

// One entry of a program's string table (what LoadStringA reads).
struct KordaStringEntry {
  unsigned int id;
  const char* text;
};

#ifdef _WIN32

#include <winsock2.h>

// The resource compiler's table is the one LoadStringA reads on Windows.
#define KORDA_STRING_TABLE(entries) static_assert(sizeof(entries) > 0, "string table")

namespace korda {
inline std::string NativePath(const std::string& path) { return path; }
inline std::locale MakeLocale(const char* windows_name) {
  try {
    return std::locale(windows_name);
  } catch (const std::exception&) {
    return std::locale::classic();
  }
}
// SO_REUSEADDR there would let another program bind the same port.
inline int ListenAddressReuseOption() { return SO_EXCLUSIVEADDRUSE; }
// Windows has no SIGPIPE.
inline int NoSignalSendFlag() { return 0; }
// The database drivers there end a statement at its time-out themselves:
// nothing to watch.
struct TcpWatch {};
inline std::vector<TcpWatch> TcpConnectionsTo(const std::string&, int) { return {}; }
inline bool SameTcpConnection(const TcpWatch&, const TcpWatch&) { return false; }
inline bool TcpAnswerOverdue(const TcpWatch&, long) { return false; }
inline void BreakTcpConnection(const TcpWatch&) {}
inline std::string TcpWatchLimits() { return ""; }
}  // namespace korda

#else

bool korda_RegisterStringTable(const KordaStringEntry* entries, size_t count);
// Registers a static array of KordaStringEntry before main runs.
#define KORDA_STRING_TABLE(entries)                      \
  static const bool korda_string_table_registered_ = \
      korda_RegisterStringTable(entries, sizeof(entries) / sizeof((entries)[0]))

namespace korda {
// A Windows-style path ("logs\day.txt") as the C and C++ libraries here want
// it ("logs/day.txt"), for code that opens files without the layer (fopen,
// std::ofstream). The layer's own file calls take either form.
std::string NativePath(const std::string& path);
// std::locale for a Windows locale name ("Russian_Russia.1251"); the
// classic locale when the system lacks it, so a missing locale never
// throws out of a program's start-up.
std::locale MakeLocale(const char* windows_name);
// The socket option (level SOL_SOCKET) that lets a listening socket bind its
// port again while old connections of it are in TIME_WAIT, without letting
// another program take the port.
int ListenAddressReuseOption();
// The send() flag that keeps a peer that closed early from raising SIGPIPE.
int NoSignalSendFlag();

// A connected TCP socket of this process, known by its descriptor, its
// inode and both ports, so that a descriptor number taken over by another
// socket is never mistaken for it.
struct TcpWatch {
  int descriptor = -1;
  unsigned long long inode = 0;
  int local_port = 0;
  int peer_port = 0;
};
// The process's connected TCP sockets to peer_port on an address that host
// names (a name is looked up; empty host, or one that names nothing: any
// address).
std::vector<TcpWatch> TcpConnectionsTo(const std::string& host, int peer_port);
bool SameTcpConnection(const TcpWatch& a, const TcpWatch& b);
// True when the socket is still the one watched, has sent and received
// nothing for at least ms, holds nothing unread, and a thread of the process
// waits to read it: a database driver that does not end a statement at its
// time-out itself waits like this when the answers stop. Where the blocked
// thread's poll set cannot be read, a thread blocked in poll on a socket
// whose last data went out counts (see TcpWatchLimits).
bool TcpAnswerOverdue(const TcpWatch& watch, long ms);
// Shuts the watched socket down both ways (when it is still the one
// watched): a reader blocked on it sees the end of the connection.
void BreakTcpConnection(const TcpWatch& watch);
// Empty when TcpAnswerOverdue sees all it looks at; otherwise one line for
// the console that says what it cannot see and what it does instead.
std::string TcpWatchLimits();
}  // namespace korda

#endif
