/*
 * Drives one TCP connection to the loopback address and cuts HTTP responses out of its byte
 * stream. Fill waits for data and appends it to buffer_; ReadUntil and Read take what they need
 * from the front and leave the rest for the next call, so pipelined responses come out one by one.
 * WaitClosed keeps late bytes in the same buffer. Failures after the connect show as false, an
 * empty string or status 0.
 */
#include "http_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace korda::test {
namespace {
// Limits a single poll, so a peer that keeps sending restarts it.
constexpr int kWaitMs = 60000;
}

RawHttpClient::RawHttpClient(int port) {
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  if (fd_ < 0 || connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0)
    throw std::runtime_error(std::string("connect: ") + std::strerror(errno));
}

RawHttpClient::~RawHttpClient() { Close(); }

void RawHttpClient::Close() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

bool RawHttpClient::Send(const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    // A peer that has gone makes this fail with EPIPE instead of raising SIGPIPE, which would end
    // the test process.
    ssize_t n = (::send)(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

bool RawHttpClient::Fill() {
  pollfd p{fd_, POLLIN, 0};
  if (poll(&p, 1, kWaitMs) <= 0) return false;
  char chunk[65536];
  ssize_t n = (::recv)(fd_, chunk, sizeof(chunk), 0);
  if (n <= 0) return false;
  buffer_.append(chunk, static_cast<size_t>(n));
  return true;
}

std::string RawHttpClient::ReadUntil(const std::string& marker) {
  size_t at;
  while ((at = buffer_.find(marker)) == std::string::npos) {
    if (!Fill()) return std::string();
  }
  std::string out = buffer_.substr(0, at + marker.size());
  buffer_.erase(0, at + marker.size());
  return out;
}

HttpReply RawHttpClient::Read() {
  HttpReply reply;
  std::string head = ReadUntil("\r\n\r\n");
  if (head.empty()) return reply;
  size_t line_end = head.find("\r\n");
  std::string status_line = head.substr(0, line_end);
  size_t first = status_line.find(' ');
  // In "HTTP/1.1 404 Not Found" the spaces are at 8 and 12, which gives status 404 and reason "Not
  // Found".
  size_t second = status_line.find(' ', first + 1);
  reply.status = std::atoi(status_line.substr(first + 1, second - first - 1).c_str());
  reply.reason = second == std::string::npos ? "" : status_line.substr(second + 1);
  size_t pos = line_end + 2;
  // The last two bytes of head are the empty line's CRLF, so the loop stops there.
  while (pos < head.size() - 2) {
    size_t end = head.find("\r\n", pos);
    std::string line = head.substr(pos, end - pos);
    size_t colon = line.find(':');
    std::string name = line.substr(0, colon);
    for (char& c : name) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    std::string value = line.substr(colon + 1);
    value.erase(0, value.find_first_not_of(' '));
    reply.headers[name] = value;
    pos = end + 2;
  }
  // A 100 response has no length: its body is empty and the final response stays in buffer_.
  size_t length = reply.headers.count("content-length") ? std::stoul(reply.headers["content-length"]) : 0;
  while (buffer_.size() < length) {
    if (!Fill()) {
      reply.status = 0;
      return reply;
    }
  }
  reply.body = buffer_.substr(0, length);
  buffer_.erase(0, length);
  return reply;
}

bool RawHttpClient::WaitClosed() {
  for (;;) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, kWaitMs) <= 0) return false;
    char chunk[4096];
    ssize_t n = (::recv)(fd_, chunk, sizeof(chunk), 0);
    // An orderly end (0) and a reset (-1) both count as closed.
    if (n <= 0) return true;
    buffer_.append(chunk, static_cast<size_t>(n));
  }
}

}  // namespace korda::test
