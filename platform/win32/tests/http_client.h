// A raw TCP client for the HTTP listener tests: bytes exactly as a test
// writes them, and responses read back with their framing.
#pragma once

#include <map>
#include <string>

namespace korda::test {

struct HttpReply {
  int status = 0;  // 0: the connection closed before a whole response
  std::string reason;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
};

class RawHttpClient {
 public:
  explicit RawHttpClient(int port);  // connects to 127.0.0.1:port (throws on failure)
  ~RawHttpClient();
  RawHttpClient(const RawHttpClient&) = delete;
  RawHttpClient& operator=(const RawHttpClient&) = delete;

  bool Send(const std::string& bytes);
  // One response (a 1xx response counts as one); waits up to 60 s.
  HttpReply Read();
  // Waits until `marker` has arrived and returns everything up to its end;
  // empty when the connection closed or 60 s passed first.
  std::string ReadUntil(const std::string& marker);
  // True when the server closes the connection within 60 s.
  bool WaitClosed();
  void Close();
  int fd() const { return fd_; }

 private:
  bool Fill();  // reads more into buffer_; false on close or time-out
  int fd_ = -1;
  std::string buffer_;
};

}  // namespace korda::test
