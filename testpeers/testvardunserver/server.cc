/*
 * Accepts TCP connections and answers HTTP requests, with one detached thread per connection.
 * PrepareServer runs the accept loop and hands each descriptor to connection_handler, which lets
 * Serve read, route and reply until the connection ends. Stopping takes another path: the signal
 * handler writes a byte into stop_pipe, StopWatcher wakes up, calls Stop and ends the process. The
 * accept loop and the stopping thread share the atomics terminated and socket_desc.
 */
#include "server.h"

#include "bodies.h"
#include "picohttpparser.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <thread>

std::atomic<bool> terminated{false};
std::atomic<int> socket_desc{-1};

namespace {

int stop_pipe[2] = {-1, -1};

// Answers the requests of one connection; each receive is parsed on its own.
void Serve(int sock) {
  // An idle connection is dropped after 3000 seconds (50 minutes): recv then returns -1 and the
  // loop ends.
  timeval tv{};
  tv.tv_sec = 3000;
  setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);

  char buffer[8192 + 1];
  for (;;) {
    memset(buffer, 0, sizeof buffer);
    ssize_t n = recv(sock, buffer, 8192, 0);
    if (n <= 0) break;
    // The telnet interrupt sequence or a lone Ctrl-C (byte 3) ends the connection, but only when
    // it makes up the whole read.
    if ((n == 5 && memcmp(buffer, "\xFF\xF4\xFF\xFD\x06", 5) == 0) || (n == 1 && buffer[0] == 3)) break;

    const char* method;
    const char* path;
    size_t method_len, path_len;
    int minor_version;
    phr_header headers[100];
    // The parser takes the array's capacity from here and overwrites it with the number of headers
    // found, so it is set anew for each request.
    size_t num_headers = 100;
    int r = phr_parse_request(buffer, static_cast<size_t>(n), &method, &method_len, &path, &path_len,
                              &minor_version, headers, &num_headers, 0);
    // Negative means malformed or incomplete. Either way the bytes are dropped, and the next
    // receive starts over in an emptied buffer.
    if (r <= 0) continue;

    // The parsed path points into the request and has no terminator, so strstr needs this copy. A
    // path of 1024 bytes or more leaves it empty and matches no route.
    char spath[1024] = {0};
    if (path_len >= 1 && path_len <= 1023) memcpy(spath, path, path_len);
    printf("len = %d) path is %s \n", static_cast<int>(path_len), spath);

    std::string body;
    if (strstr(spath, "GetEvents")) {
      body = GetEvents();
    } else if (strstr(spath, "GetObjects")) {
      body = GetObjects();
    } else {
      // An unknown path gets no reply at all, and the connection stays open for the next request.
      continue;
    }
    std::string answer = BuildAnswer(body);
    // MSG_NOSIGNAL: a client that went away must not end the server.
    if (send(sock, answer.data(), answer.size(), MSG_NOSIGNAL) < 0) {
      printf("%s %s\n", "send failed: ", strerror(errno));
    }
  }
}

void StopWatcher() {
  char c;
  while (read(stop_pipe[0], &c, 1) < 0 && errno == EINTR) {
  }
  Stop();
  fflush(stdout);
  // The connection threads still run: end without running static destructors.
  _exit(1);
}

// Descriptors 0-2 stay taken, so an accepted connection is never 0..2 and
// nothing we print lands on a client's socket.
void KeepStandardDescriptorsOpen() {
  // open returns the lowest free descriptor, so going upwards from 0 fills each gap with that very
  // number.
  for (int fd = 0; fd < 3; ++fd) {
    if (fcntl(fd, F_GETFD) < 0) open("/dev/null", O_RDWR);
  }
}

}  // namespace

void connection_handler(void* arg) {
  if (!arg) return;
  int* record = static_cast<int*>(arg);
  int sock = *record;
  try {
    Serve(sock);
  } catch (const std::exception& e) {
    printf("%s\n", e.what());
  } catch (...) {
    printf("undefine error !\n");
  }
  printf("Disconnected client!\n");
  close(sock);
  delete record;
}

int PrepareServer(uint16_t port, const char* address) {
  if (terminated) return 0;
  // Must precede socket(), or the listener itself could take one of the low numbers.
  KeepStandardDescriptorsOpen();
  int s = socket(AF_INET, SOCK_STREAM, 0);
  if (s < 0) {
    puts("Could not create socket");
    return -1;
  }
  socket_desc = s;
  int one = 1;
  setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in server{};
  server.sin_family = AF_INET;
  server.sin_port = htons(port);
  server.sin_addr.s_addr = INADDR_ANY;
  if (address && inet_pton(AF_INET, address, &server.sin_addr) != 1) {
    printf("Bind failed. Error [%s]!\n", "not an IPv4 address");
    return -1;
  }
  if (bind(s, reinterpret_cast<sockaddr*>(&server), sizeof server) < 0) {
    printf("Bind failed. Error [%s]!\n", strerror(errno));
    return -1;
  }
  if (listen(s, 64) < 0) {
    printf("Listen failed. Error [%s]!\n", strerror(errno));
    return -1;
  }
  printf("Start server [:%d]. Waiting for incoming connections...\n", port);

  while (!terminated) {
    sockaddr_in client{};
    socklen_t len = sizeof client;
    int c = accept(s, reinterpret_cast<sockaddr*>(&client), &len);
    if (c < 0) {
      // Stop sets the flag before it shuts the listener down, so an accept that fails because of
      // the stop finds it already true.
      if (terminated) break;
      continue;
    }
    char ip[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &client.sin_addr, ip, sizeof ip);
    printf("Connection accepted [%s]!\n", ip);
    // On the heap because the detached thread outlives this pass of the loop. Once the thread has
    // started it owns the record; the catch below frees it only when no thread was created.
    int* record = new int(c);
    try {
      std::thread(connection_handler, record).detach();
    } catch (...) {
      puts("Could not create thread!");
      close(c);
      delete record;
      usleep(500);
    }
  }
  return 0;
}

void my_stophandler(int /*signo*/) {
  // Only hand the request on; Stop runs in the watcher thread.
  char c = 1;
  ssize_t ignored = write(stop_pipe[1], &c, 1);
  (void)ignored;
}

void InstallStopHandler() {
  if (pipe(stop_pipe) != 0) return;
  // The pipe and its reader exist before the handlers are installed, so an early signal already
  // has somewhere to go.
  std::thread(StopWatcher).detach();
  struct sigaction sa {};
  sa.sa_handler = my_stophandler;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  signal(SIGPIPE, SIG_IGN);
}

void Stop() {
  try {
    terminated = true;
    sleep(2);
    // The exchange hands the descriptor to one caller only, so a repeated Stop does not close it
    // twice.
    int s = socket_desc.exchange(-1);
    if (s >= 0) {
      // Closing alone would not wake a thread blocked in accept on Linux; the shutdown does.
      shutdown(s, SHUT_RDWR);
      close(s);
    }
    printf("Quit of program is successfull!\n");
  } catch (const std::exception& e) {
    printf("%s\n", e.what());
  } catch (...) {
    printf("UNDEFINE_ERROR\n");
  }
}
