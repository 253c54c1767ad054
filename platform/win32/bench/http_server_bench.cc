// Requests per second through the HTTP Server API stand-in, with 1 and 8
// keep-alive clients, each beside a baseline measured in the same run: a
// plain poll() server on one thread that answers the same bytes without
// the layer. The stand-in is served as the intake serves it: one program
// thread that receives a request and answers it before the next.
//
//   win32_http_server_bench [requests-per-client=20000]
//
// Listens on 127.0.0.1 only.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/win32/win32.h"

namespace {

// sizeof counts the closing zero byte of both texts, so every use subtracts 1.
const char kBody[] = "<PutCoordResponse/>";
// Has no body, so a server knows the request is complete at the blank line.
const char kRequest[] = "GET /bench/put HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: bench\r\n\r\n";

// Seconds from the monotonic clock: only differences mean anything, and setting the system time
// during a run does not disturb them.
double Now() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

// Returns a listening socket and stores its port, or returns -1 when bind or listen fails. The
// port field is left at 0, so the system picks a free one and getsockname reads it back.
int Listen(int* port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(a);
  if (bind(fd, (sockaddr*)&a, sizeof(a)) != 0 || listen(fd, 64) != 0) return -1;
  getsockname(fd, (sockaddr*)&a, &length);
  *port = ntohs(a.sin_port);
  return fd;
}

// One keep-alive client: sends a request, reads the whole response, again.
bool RunClient(int port, int requests) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  int on = 1;
  // Each request is small and waits for its answer. Without this option the system could hold back
  // small packets and the delay would end up in the figures.
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
  if (connect(fd, (sockaddr*)&a, sizeof(a)) != 0) return false;
  std::string in;
  char buffer[4096];
  for (int i = 0; i < requests; ++i) {
    // MSG_NOSIGNAL turns a closed connection into an error return instead of a SIGPIPE that ends
    // the program.
    if ((::send)(fd, kRequest, sizeof(kRequest) - 1, MSG_NOSIGNAL) <= 0) return false;
    for (;;) {
      size_t head = in.find("\r\n\r\n");
      if (head != std::string::npos) {
        size_t at = in.find("Content-Length: ");
        // 16 is the length of "Content-Length: ". When the header is missing, find gives npos,
        // which is not below head, so the length counts as 0.
        size_t length = at < head ? strtoul(in.c_str() + at + 16, nullptr, 10) : 0;
        // A response is complete when its head, the 4 bytes of the blank line and the body have
        // arrived. Only that much is removed; further bytes stay for the next round.
        if (in.size() >= head + 4 + length) {
          in.erase(0, head + 4 + length);
          break;
        }
      }
      ssize_t got = (::recv)(fd, buffer, sizeof(buffer), 0);
      if (got <= 0) return false;
      in.append(buffer, static_cast<size_t>(got));
    }
  }
  close(fd);
  return true;
}

// The time covers starting the threads and connecting as well as the requests, so a small request
// count gives a lower rate.
double RunClients(int port, int clients, int requests) {
  std::atomic<bool> ok{true};
  std::vector<std::thread> threads;
  double start = Now();
  for (int c = 0; c < clients; ++c) threads.emplace_back([&] { ok = RunClient(port, requests) && ok; });
  for (auto& t : threads) t.join();
  double seconds = Now() - start;
  if (!ok) {
    fprintf(stderr, "a client failed\n");
    // The rate assumes that every request was answered, so a failed client ends the whole program
    // instead of giving a wrong number.
    exit(1);
  }
  // With 8 clients of 20000 requests each, 160000 requests in 2 seconds make 80000 per second.
  return clients * requests / seconds;
}

// The baseline: a poll() loop on one thread, the same answer.
class PlainServer {
 public:
  // The socket listens before the thread starts, so port() is valid once the constructor returns
  // and early connections wait in the backlog.
  PlainServer() {
    listener_ = Listen(&port_);
    thread_ = std::thread([this] { Run(); });
  }
  // Run looks at stop_ at least every 100 ms because of its poll timeout. The listener is closed
  // only after the join, so the thread never polls a closed descriptor.
  ~PlainServer() {
    stop_ = true;
    thread_.join();
    close(listener_);
  }
  int port() const { return port_; }

 private:
  void Run() {
    std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " +
                        std::to_string(sizeof(kBody) - 1) + "\r\n\r\n" + kBody;
    // Entry 0 is the listener. buffers gets an entry for it too, so that the same index means the
    // same connection in both vectors; entries must be added and erased in pairs.
    std::vector<pollfd> polls{{listener_, POLLIN, 0}};
    std::vector<std::string> buffers(1);
    char buffer[4096];
    while (!stop_) {
      if (poll(polls.data(), polls.size(), 100) <= 0) continue;
      // Goes from the last connection down to 1, leaving out the listener. Erasing an entry then
      // moves only those already handled. With 3 entries i takes the values 2 and 1.
      for (size_t i = polls.size(); i-- > 1;) {
        if (!(polls[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        ssize_t got = (::recv)(polls[i].fd, buffer, sizeof(buffer), 0);
        if (got <= 0) {
          close(polls[i].fd);
          polls.erase(polls.begin() + i);
          buffers.erase(buffers.begin() + i);
          continue;
        }
        buffers[i].append(buffer, static_cast<size_t>(got));
        size_t end;
        // One read can bring part of a request or several at once. Each blank line found is
        // answered once, and an unfinished rest waits in the buffer.
        while ((end = buffers[i].find("\r\n\r\n")) != std::string::npos) {
          buffers[i].erase(0, end + 4);
          (::send)(polls[i].fd, reply.data(), reply.size(), MSG_NOSIGNAL);
        }
      }
      // New connections are added after the scan, so the indexes above stay matched to the poll
      // results; a new one is first read after the next poll.
      if (polls[0].revents & POLLIN) {
        int fd = accept(listener_, nullptr, nullptr);
        int on = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
        polls.push_back({fd, POLLIN, 0});
        buffers.emplace_back();
      }
    }
    for (size_t i = 1; i < polls.size(); ++i) close(polls[i].fd);
  }

  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The stand-in: one queue, one program thread with the intake's loop.
class LayerServer {
 public:
  LayerServer() {
    HTTPAPI_VERSION version = HTTPAPI_VERSION_1;
    HttpInitialize(version, HTTP_INITIALIZE_SERVER | HTTP_INITIALIZE_CONFIG, NULL);
    HttpCreateHttpHandle(&queue_, 0);
    // Opened only to find a free port. It is closed again before HttpAddUrl, so that the layer
    // itself can listen there.
    int probe = Listen(&port_);
    close(probe);
    std::wstring url = L"http://127.0.0.1:" + std::to_wstring(port_) + L"/bench/";
    if (HttpAddUrl(queue_, url.c_str(), NULL) != NO_ERROR) {
      fprintf(stderr, "HttpAddUrl failed\n");
      exit(1);
    }
    thread_ = std::thread([this] { Run(); });
  }
  // Run has no stop flag: closing the queue makes its waiting receive call return an error, which
  // ends the loop. The join therefore has to come after CloseHandle, and HttpTerminate after the
  // thread is gone.
  ~LayerServer() {
    CloseHandle(queue_);
    thread_.join();
    HttpTerminate(HTTP_INITIALIZE_SERVER, NULL);
  }
  int port() const { return port_; }

 private:
  void Run() {
    std::vector<char> buffer(2520);
    HTTP_REQUEST_ID id = HTTP_NULL_ID;
    for (;;) {
      PHTTP_REQUEST request = reinterpret_cast<PHTTP_REQUEST>(buffer.data());
      ULONG bytes = 0;
      ULONG result = HttpReceiveHttpRequest(queue_, id, 0, request, (ULONG)buffer.size(), &bytes, NULL);
      // The request did not fit. Its id is kept, the buffer grows to the size reported, and the
      // next call fetches the same request again. The id must be read before resize, which may
      // move the buffer and leave request pointing at freed memory.
      if (result == ERROR_MORE_DATA) {
        id = request->RequestId;
        buffer.resize(bytes);
        continue;
      }
      // With the null id the next call takes whichever request comes next.
      id = HTTP_NULL_ID;
      if (result != NO_ERROR) return;
      HTTP_RESPONSE response;
      // Clears all the header slots, so only the content type set below is sent from here.
      memset(&response, 0, sizeof(response));
      response.StatusCode = 200;
      response.pReason = "OK";
      response.ReasonLength = 2;
      response.Headers.KnownHeaders[HttpHeaderContentType].pRawValue = "text/html";
      // Lengths leave out the closing zero byte: 9 for "text/html", 2 for "OK".
      response.Headers.KnownHeaders[HttpHeaderContentType].RawValueLength = 9;
      HTTP_DATA_CHUNK chunk;
      chunk.DataChunkType = HttpDataChunkFromMemory;
      chunk.FromMemory.pBuffer = (PVOID)kBody;
      chunk.FromMemory.BufferLength = sizeof(kBody) - 1;
      response.EntityChunkCount = 1;
      response.pEntityChunks = &chunk;
      // Without an OVERLAPPED the call is synchronous, so response and chunk may live on the
      // stack. The id is still valid because the buffer is not reused until the next receive.
      HttpSendHttpResponse(queue_, request->RequestId, 0, &response, NULL, NULL, NULL, 0, NULL, NULL);
    }
  }

  HANDLE queue_ = NULL;
  int port_ = 0;
  std::thread thread_;
};

}  // namespace

int main(int argc, char** argv) {
  int requests = argc > 1 ? atoi(argv[1]) : 20000;
  // Set before the first server starts, while the program still has only one thread.
  setenv("KORDA_WINPORT_HTTP_LOOPBACK", "1", 1);
  printf("HTTP requests per second, keep-alive clients, %d requests each\n", requests);
  printf("%-8s %14s %14s %8s\n", "clients", "stand-in", "plain poll()", "ratio");
  for (int clients : {1, 8}) {
    double plain, layer;
    {
      // The block ends the baseline server and joins its thread before the other one starts, so
      // the two never compete for the processor.
      PlainServer server;
      plain = RunClients(server.port(), clients, requests);
    }
    {
      LayerServer server;
      layer = RunClients(server.port(), clients, requests);
    }
    printf("%-8d %14.0f %14.0f %8.2f\n", clients, layer, plain, layer / plain);
  }
  return 0;
}
