// A real surgard112 process in a temp folder of its own, and a receiver-side
// TCP client for it.
#pragma once

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "testsupport.h"

namespace surgard_test {

using namespace std::chrono_literals;

inline std::string Exe(const char* variable) {
  const char* value = getenv(variable);
  return value ? value : "";
}

inline std::string FixturePath(const std::string& name) {
  return std::string(getenv("KORDA_SOURCE_DIR")) + "/services/surgard112/tests/fixtures/" + name;
}

// Setup.ini text: [MAIN] with the port and extra lines, [FILTER] lines, and
// one [NODE112_n] per node port (0: no section).
inline std::string SetupIni(int port, const std::vector<int>& nodePorts, const std::string& main = "",
                            const std::string& filter = "") {
  std::string ini = "[SERVICE]\nINNER_NAME=surgard112\n[MAIN]\nIP=127.0.0.1\nPORT=" +
                    std::to_string(port) +
                    "\nREADTIMEOUT=30000\nTHREADCOUNT=2\nCREATOR=Korda\nCARDTYPE=3\n"
                    "SLAVENUMBERTEXT=Receiver\nSLAVEINCOMELINENUMBERTEXT=Line\nGROUPTEXT=Group\n"
                    "ZONENUMBERTEXT=Zone\nRESTORETEXT=Restore\nALARMTEXT=Alarm\nREPORTTEXT=Report\n"
                    "UNKNOWNCODETEXT=Unknown code\n" +
                    main + "[FILTER]\n" + filter;
  for (size_t n = 0; n < nodePorts.size(); ++n) {
    if (nodePorts[n] == 0) continue;
    ini += "[NODE112_" + std::to_string(n + 1) + "]\nSERVERADDRESS=127.0.0.1\nSERVERPORT=" +
           std::to_string(nodePorts[n]) +
           "\nREQUEST=/integrationWSDL\nRECEIVETIMEOUT=5000\nSENDTIMEOUT=5000\nCONNECTTIMEOUT=2000\n";
  }
  return ini;
}

class Surgard112 {
 public:
  // Writes Setup.ini (and the other files given) into a fresh folder.
  explicit Surgard112(const std::string& setup) {
    korda::test::WriteFile(dir_.File("Setup.ini"), setup);
  }
  ~Surgard112() { Kill(); }

  const korda::test::TempDir& dir() const { return dir_; }
  void Write(const std::string& name, const std::string& content) {
    korda::test::WriteFile(dir_.File(name), content);
  }

  // Starts the program and waits until it listens (generously: the machine
  // may be busy with other builds); false at once when it ended instead.
  // stdin_path: its standard input (default /dev/null).
  bool Start(const std::string& stdin_path = "") {
    if (stdin_path.empty())
      process_ = std::make_unique<korda::test::BackgroundProcess>(
          Exe("SURGARD112"), std::vector<std::string>{}, dir_.path(), dir_.File("out.log"));
    else
      process_ = std::make_unique<korda::test::BackgroundProcess>(
          "/bin/sh", std::vector<std::string>{"-c", "exec \"$0\" < \"$1\"", Exe("SURGARD112"), stdin_path},
          dir_.path(), dir_.File("out.log"));
    bool ended = false;
    bool listening = korda::test::WaitFor(
        [&] {
          if (Out().find("Waiting for incoming connections") != std::string::npos) return true;
          ended = !process_->Running();
          return ended;
        },
        60s);
    return listening && !ended;
  }
  void Kill() {
    if (process_) process_->Stop(SIGKILL, 5s);
    process_.reset();
  }
  int Stop(int sig) {
    int status = process_->Stop(sig, 60s);
    process_.reset();
    return status;
  }
  std::string Out() const {
    return access(dir_.File("out.log").c_str(), F_OK) == 0 ? korda::test::ReadFile(dir_.File("out.log")) : "";
  }
  // Every log line of the program so far.
  std::string Logs() const {
    std::string all;
    std::vector<std::string> names = List("logs");
    for (const std::string& n : names) all += korda::test::ReadFile(dir_.File("logs/" + n));
    return all;
  }
  std::vector<std::string> Spool() const { return List("data"); }

 private:
  std::vector<std::string> List(const std::string& folder) const {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir_.File(folder).c_str())) {
      while (dirent* e = readdir(d))
        if (e->d_name[0] != '.') names.push_back(e->d_name);
      closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  korda::test::TempDir dir_;
  std::unique_ptr<korda::test::BackgroundProcess> process_;
};

// A central-station receiver's side of one connection.
class ReceiverClient {
 public:
  explicit ReceiverClient(int port) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~ReceiverClient() { close(fd_); }
  ReceiverClient(const ReceiverClient&) = delete;
  ReceiverClient& operator=(const ReceiverClient&) = delete;

  bool connected() const { return connected_; }
  bool Send(const std::string& bytes) {
    return send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
  }
  // Reads until count bytes came, the peer closed or limit passed.
  std::string Read(size_t count, std::chrono::milliseconds limit = 20s) {
    std::string got;
    auto end = std::chrono::steady_clock::now() + limit;
    while (got.size() < count) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      timeval tv{static_cast<time_t>(left.count() / 1000), static_cast<suseconds_t>((left.count() % 1000) * 1000)};
      setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
      char buf[64];
      ssize_t n = recv(fd_, buf, std::min(sizeof buf, count - got.size()), 0);
      if (n == 0) {
        closed_ = true;
        break;
      }
      if (n < 0) {
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) closed_ = true;
        break;
      }
      got.append(buf, static_cast<size_t>(n));
    }
    return got;
  }
  // True when the peer closed the connection within limit.
  bool Closed(std::chrono::milliseconds limit = 20s) {
    Read(1, limit);
    return closed_;
  }
  // Whether a read so far found the connection closed.
  bool SeenClosed() const { return closed_; }

 private:
  int fd_ = -1;
  bool connected_ = false;
  bool closed_ = false;
};

}  // namespace surgard_test
