// Service Control Manager, service side: the control dispatcher that a
// service process started by StartServiceA runs on its main thread.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "platform/win32/posix/service.h"
#include "platform/win32/posix/service_store.h"
#include "platform/win32/posix/store.h"

namespace {

namespace scm = korda::win32::scm;
namespace store = korda::win32::store;

// The one service of this process (own-process services only). Never
// destroyed: ServiceMain's thread may still run while the process exits.
struct Dispatcher {
  std::mutex mu;  // guards the fields below
  // Set by the first dispatcher call and never cleared, so a process can run the dispatcher once.
  // A handler cannot be registered before it is set.
  bool active = false;
  std::string name;
  LPHANDLER_FUNCTION handler = nullptr;
  // The latest status reported, which ServeControl sends back. It begins as start-pending, so a
  // control answered before the first report still carries a valid state.
  SERVICE_STATUS last{SERVICE_WIN32_OWN_PROCESS, SERVICE_START_PENDING, 0, 0, 0, 0, 0};
  int wake[2] = {-1, -1};  // written once the service reports SERVICE_STOPPED
};

Dispatcher& D() {
  static auto* d = new Dispatcher;
  return *d;
}

// The status handle is a token, not a handle of the table.
SERVICE_STATUS_HANDLE StatusToken() { return reinterpret_cast<SERVICE_STATUS_HANDLE>(&D()); }

// True only when all n bytes have arrived, since a stream socket may deliver them in pieces. The
// timeout applies to each wait, not to the whole; a closed connection counts as failure.
bool ReadFully(int fd, void* buf, size_t n, int timeout_ms) {
  size_t got = 0;
  while (got < n) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) <= 0) return false;
    ssize_t r = recv(fd, static_cast<char*>(buf) + got, n - got, 0);
    if (r <= 0) return false;
    got += static_cast<size_t>(r);
  }
  return true;
}

// One control request: run the handler on this (the dispatcher's) thread,
// then answer with the status it reported.
void ServeControl(int listener) {
  int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return;
  DWORD control = 0;
  // The time limit keeps a client that connects and sends nothing from holding up the dispatcher's
  // thread.
  if (ReadFully(fd, &control, sizeof control, 2000)) {
    LPHANDLER_FUNCTION handler;
    {
      // Only the pointer is read under the mutex. The handler may call SetServiceStatus, which
      // locks it too, and a std::mutex locked twice by one thread would hang.
      std::lock_guard<std::mutex> lock(D().mu);
      handler = D().handler;
    }
    // Eight DWORDs: an error code, then the seven fields of SERVICE_STATUS. SendControl expects
    // exactly this layout and size.
    DWORD reply[8] = {};
    if (handler) {
      handler(control);
    } else {
      reply[0] = ERROR_SERVICE_CANNOT_ACCEPT_CTRL;
    }
    {
      // Read after the handler has returned, so the reply shows what it reported, for example
      // SERVICE_STOP_PENDING.
      std::lock_guard<std::mutex> lock(D().mu);
      std::memcpy(&reply[1], &D().last, sizeof D().last);
    }
    (void)!send(fd, reply, sizeof reply, MSG_NOSIGNAL);
  }
  close(fd);
}

int Listen(const std::string& path) {
  sockaddr_un addr;
  int dir_fd;
  if (!scm::SocketAddress(path, &addr, &dir_fd)) return -1;
  // A socket file left by an earlier run would make bind fail.
  unlink(path.c_str());
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  bool ok = fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && listen(fd, 8) == 0;
  // For a long path the address goes through this descriptor, so it must stay open until bind is
  // done.
  if (dir_fd >= 0) close(dir_fd);
  if (!ok && fd >= 0) {
    close(fd);
    fd = -1;
  }
  return fd;
}

}  // namespace

// Returns only after the service has reported SERVICE_STOPPED, or at once on failure. In between,
// the calling thread serves controls while ServiceMain runs on its own thread.
BOOL WINAPI StartServiceCtrlDispatcherA(const SERVICE_TABLE_ENTRYA* table) {
  const char* env = std::getenv("KORDA_WINPORT_SERVICE");
  if (!env || !*env) {
    SetLastError(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
    return FALSE;
  }
  if (!table || !table[0].lpServiceProc) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  Dispatcher& d = D();
  {
    std::lock_guard<std::mutex> lock(d.mu);
    if (d.active) {
      SetLastError(ERROR_SERVICE_ALREADY_RUNNING);
      return FALSE;
    }
    d.active = true;
    d.name = env;
  }
  // Child processes of the service are not services themselves.
  unsetenv("KORDA_WINPORT_SERVICE");
  const std::string name = d.name;
  // Listening starts before the record says connected, so a controller that reads the flag finds a
  // socket. The pipe too must exist before ServiceMain runs, as SetServiceStatus writes to it.
  int listener = Listen(scm::ControlPath(name));
  if (listener < 0 || pipe2(d.wake, O_CLOEXEC) != 0) {
    SetLastError(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
    return FALSE;
  }
  {
    store::Lock lock;
    scm::RunStatus st = scm::ReadStatus(name);
    st.pid = getpid();
    st.pid_start = scm::ProcessStart(st.pid);
    st.connected = true;
    // Unlike connected, this stays set when the dispatcher ends; StartServiceA can thus recognise
    // a service that connected and stopped between two polls.
    st.dispatched = true;
    scm::WriteStatus(name, st);
  }
  scm::AppendHistory(name, "connected");

  LPSERVICE_MAIN_FUNCTIONA service_main = table[0].lpServiceProc;
  std::thread([service_main, name] {
    // The thread owns a writable copy of the name, since argv takes non-const strings and the
    // thread may outlive this call.
    std::string arg0 = name;
    LPSTR argv[2] = {&arg0[0], nullptr};
    service_main(1, argv);
  }).detach();

  for (;;) {
    pollfd p[2] = {{listener, POLLIN, 0}, {d.wake[0], POLLIN, 0}};
    if (poll(p, 2, -1) < 0) continue;
    // A stop reported inside a handler is seen here only after ServeControl has sent its reply, so
    // the controller still gets its answer.
    if (p[1].revents) break;
    if (p[0].revents & POLLIN) ServeControl(listener);
  }
  close(listener);
  {
    store::Lock lock;
    scm::RunStatus st;
    // Once the stop is recorded, another process may start the service again before this point.
    // The pid check keeps this process from removing the new one's socket and clearing its flags.
    if (scm::Refresh(name, &st) && st.pid == getpid()) {
      unlink(scm::ControlPath(name).c_str());
      st.connected = st.handler = false;
      // Written before the failure actions, which may store a start-pending record for a new
      // process that must not be overwritten.
      scm::WriteStatus(name, st);
      if (st.status.dwCurrentState == SERVICE_STOPPED && st.status.dwWin32ExitCode != 0)
        scm::ApplyFailureActions(name, &st, false);
    }
  }
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

SERVICE_STATUS_HANDLE WINAPI RegisterServiceCtrlHandlerA(LPCSTR, LPHANDLER_FUNCTION handler) {
  Dispatcher& d = D();
  std::string name;
  {
    std::lock_guard<std::mutex> lock(d.mu);
    if (!d.active) {
      SetLastError(ERROR_SERVICE_NOT_IN_EXE);
      return nullptr;
    }
    if (!handler) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
    // Stored before the record says that a handler exists, so a control let through by
    // ControlService finds it.
    d.handler = handler;
    name = d.name;
  }
  {
    store::Lock lock;
    scm::RunStatus st;
    if (scm::Refresh(name, &st)) {
      st.handler = true;
      scm::WriteStatus(name, st);
    }
  }
  scm::AppendHistory(name, "handler");
  SetLastError(ERROR_SUCCESS);
  return StatusToken();
}

BOOL WINAPI SetServiceStatus(SERVICE_STATUS_HANDLE handle, LPSERVICE_STATUS status) {
  Dispatcher& d = D();
  if (handle != StatusToken()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (!status || status->dwCurrentState < SERVICE_STOPPED || status->dwCurrentState > SERVICE_PAUSED) {
    SetLastError(ERROR_INVALID_DATA);
    return FALSE;
  }
  std::string name;
  {
    // The mutex is released before the store lock is taken, so the two are never held together
    // here.
    std::lock_guard<std::mutex> lock(d.mu);
    d.last = *status;
    name = d.name;
  }
  {
    store::Lock lock;
    scm::RunStatus st;
    if (scm::Refresh(name, &st)) {
      st.status = *status;
      scm::WriteStatus(name, st);
      scm::AppendHistory(name, "status", status);
      // A service marked for deletion goes once it has stopped.
      if (status->dwCurrentState == SERVICE_STOPPED) scm::Refresh(name, &st);
    }
  }
  // Comes after the record is written, because the dispatcher reads the stopped state and exit
  // code from it once woken. The byte waits in the pipe if the dispatcher is still inside a
  // handler.
  if (status->dwCurrentState == SERVICE_STOPPED) {
    char one = 1;
    (void)!write(d.wake[1], &one, 1);
  }
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}
