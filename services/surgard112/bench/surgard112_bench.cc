// surgard112_bench: throughput of the real program on this machine.
//   intake: frames accepted and ACKed per second with 1, 8 and 64 receivers
//           at once, each waiting for its ACK before the next frame;
//   drain:  time to turn N spooled frames into cards at a local test node,
//           plain HTTP and TLS.
// Usage: surgard112_bench [N]   (N spooled frames, 10000 by default)
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "node112.h"
#include "testsupport.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::string Frame(int account) {
  char frame[32];
  snprintf(frame, sizeof frame, "5012 18%04dE13001003\x14", account % 10000);
  return frame;
}

std::string Setup(int port, const std::string& nodes) {
  return "[MAIN]\nIP=127.0.0.1\nPORT=" + std::to_string(port) +
         "\nREADTIMEOUT=30000\nTHREADCOUNT=4\nCREATOR=bench\n[FILTER]\n" + nodes;
}

std::string Node(int port, bool tls) {
  std::string n = "[NODE112_1]\nSERVERADDRESS=127.0.0.1\nSERVERPORT=" + std::to_string(port) +
                  "\nREQUEST=/integrationWSDL\nRECEIVETIMEOUT=5000\nSENDTIMEOUT=5000\nCONNECTTIMEOUT=2000\n";
  if (tls) n += "USESSL=1\nPEMCACERTIFICATE=" + korda::test::Pki().ca + "\n";
  return n;
}

std::unique_ptr<korda::test::BackgroundProcess> Start(const korda::test::TempDir& dir) {
  auto p = std::make_unique<korda::test::BackgroundProcess>(SURGARD112_EXE, std::vector<std::string>{},
                                                            dir.path(), dir.File("out.log"));
  bool up = korda::test::WaitFor(
      [&] {
        return access(dir.File("out.log").c_str(), F_OK) == 0 &&
               korda::test::ReadFile(dir.File("out.log")).find("Waiting for incoming") != std::string::npos;
      },
      15s);
  if (!up) {
    fprintf(stderr, "surgard112 did not start\n");
    exit(1);
  }
  return p;
}

int Connect(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

void Intake() {
  korda::test::TempDir dir;
  int port = korda::test::FreePort();
  korda::test::WriteFile(dir.File("Setup.ini"), Setup(port, ""));  // no node: files stay
  auto program = Start(dir);
  for (int clients : {1, 8, 64}) {
    std::atomic<bool> stop{false};
    std::atomic<long> acked{0};
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c)
      threads.emplace_back([&, c] {
        int fd = Connect(port);
        if (fd < 0) return;
        for (int i = 0; !stop; ++i) {
          std::string f = Frame(c * 100 + i);
          char reply = 0;
          if (send(fd, f.data(), f.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(f.size()) ||
              recv(fd, &reply, 1, 0) != 1 || reply != 0x06)
            break;
          ++acked;
        }
        close(fd);
      });
    auto begin = Clock::now();
    std::this_thread::sleep_for(3s);
    stop = true;
    for (auto& t : threads) t.join();
    double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    printf("intake  %2d receivers: %8.0f frames ACKed per second\n", clients, acked / seconds);
    fflush(stdout);
  }
  program->Stop(SIGKILL, 5s);
}

size_t SpoolFiles(const std::string& folder) {
  size_t n = 0;
  if (DIR* d = opendir(folder.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string name = e->d_name;
      if (name.size() > 4 && name.substr(name.size() - 4) == ".dat") ++n;
    }
    closedir(d);
  }
  return n;
}

void Drain(int count, bool tls) {
  korda::test::Node112Options options;
  options.tls = tls;
  korda::test::Node112 node(options);
  if (!node.ok()) {
    fprintf(stderr, "test node did not start\n");
    exit(1);
  }
  korda::test::TempDir dir;
  int port = korda::test::FreePort();
  korda::test::WriteFile(dir.File("Setup.ini"), Setup(port, Node(node.port(), tls)));
  mkdir(dir.File("data").c_str(), 0770);
  for (int i = 0; i < count; ++i)
    korda::test::WriteFile(dir.File("data/" + std::to_string(1000000000000LL + i) + ".dat"), Frame(i));
  auto begin = Clock::now();
  auto program = Start(dir);
  korda::test::WaitFor([&] { return SpoolFiles(dir.File("data")) == 0; }, 600s);
  double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
  printf("drain   %s: %d spooled frames in %.1f s, %8.0f cards per second\n", tls ? "TLS  " : "plain",
         count, seconds, count / seconds);
  fflush(stdout);
  program->Stop(SIGKILL, 5s);
}

}  // namespace

int main(int argc, char** argv) {
  int count = argc > 1 ? atoi(argv[1]) : 10000;
  Intake();
  Drain(count, false);
  Drain(count, true);
  return 0;
}
