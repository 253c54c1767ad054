// surgard112_bench: the real program on this machine, side by side with two
// minimal servers of the bench's own (not part of the product):
//   durable:   per frame a temporary file, fdatasync, link into place and an
//              fsync of the folder before the ACK (the durability surgard112
//              gives, paid frame by frame);
//   no fsync:  the same files without any sync (the ceiling for one file per
//              frame on this disk).
// intake: frames ACKed per second with 1, 8 and 64 receivers at once, each
//         waiting for its ACK before the next frame, and surgard112's ratio
//         to both servers; the three take turns within each round, every
//         round starts with empty folders, and the figures are the medians
//         of the rounds (with the range of the per-round ratios). Each
//         minimal server writes into the data/ folder of a surgard112 of its
//         own, whose spool readers read its files as surgard112's readers
//         read surgard112's: the three do the same work but for the way a
//         frame reaches the disk;
// burst:  time until 1,000 connects at once are all accepted, surgard112 and
//         the no-fsync server (both listen with a backlog of 64);
// drain:  time to turn N spooled frames into cards at a local test node,
//         plain HTTP and TLS.
// Usage: surgard112_bench [N [ROUNDS]]   (N spooled frames, 10000 by default,
//        0 for no drain; ROUNDS of intake, 5 by default, 0 for none)
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "node112.h"
#include "testsupport.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kReceivers[] = {1, 8, 64};
constexpr int kBurst = 1000;
constexpr auto kRateTime = 2s;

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
      60s);
  if (!up) {
    fprintf(stderr, "surgard112 did not start\n");
    exit(1);
  }
  return p;
}

sockaddr_in Loopback(int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

int Connect(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  sockaddr_in a = Loopback(port);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// A minimal Surgard receiver: one thread per connection, a reply byte per
// frame (anything up to a DC4), each frame in a file of its own under folder.
class MinimalServer {
 public:
  MinimalServer(std::string folder, bool durable) : folder_(std::move(folder)), durable_(durable) {
    mkdir(folder_.c_str(), 0770);
    dir_ = open(folder_.c_str(), O_RDONLY | O_DIRECTORY);
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a = Loopback(0);
    socklen_t size = sizeof a;
    if (bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listener_, 64) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &size) != 0) {
      fprintf(stderr, "minimal server: %s\n", strerror(errno));
      exit(1);
    }
    port_ = ntohs(a.sin_port);
    acceptor_ = std::thread([this] { Accept(); });
  }
  ~MinimalServer() {
    shutdown(listener_, SHUT_RDWR);
    acceptor_.join();
    close(listener_);
    close(dir_);
  }
  int port() const { return port_; }

 private:
  void Accept() {
    for (;;) {
      int fd = accept(listener_, nullptr, nullptr);
      if (fd < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        return;
      }
      std::thread([this, fd] { Serve(fd); }).detach();
    }
  }
  void Serve(int fd) {
    char buf[8192];
    std::string pending;
    for (;;) {
      ssize_t n = recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      pending.append(buf, static_cast<size_t>(n));
      for (size_t end; (end = pending.find('\x14')) != std::string::npos; pending.erase(0, end + 1)) {
        char reply = Save(pending.data(), end + 1) ? 0x06 : 0x15;
        send(fd, &reply, 1, MSG_NOSIGNAL);
      }
    }
    close(fd);
  }
  bool Save(const char* frame, size_t len) {
    // A stem of 13 digits, as long as surgard112's own.
    unsigned long long n = 1000000000000ULL + ++files_;
    std::string tmp = folder_ + "/t" + std::to_string(n) + ".part";
    std::string path = folder_ + "/" + std::to_string(n) + ".dat";
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    bool ok = write(fd, frame, len) == static_cast<ssize_t>(len) && (!durable_ || fdatasync(fd) == 0);
    ok = close(fd) == 0 && ok && link(tmp.c_str(), path.c_str()) == 0;
    unlink(tmp.c_str());
    return ok && (!durable_ || fsync(dir_) == 0);
  }

  const std::string folder_;
  const bool durable_;
  int dir_ = -1;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<unsigned long> files_{0};
  std::thread acceptor_;
};

// surgard112 in a folder of its own, without a node: its spool readers read
// every file in data/ and keep them.
class Spool {
 public:
  Spool() : port_(korda::test::FreePort()) {
    korda::test::WriteFile(dir_.File("Setup.ini"), Setup(port_, ""));
    program_ = Start(dir_);
  }
  ~Spool() { program_->Stop(SIGKILL, 5s); }
  int port() const { return port_; }
  std::string data() const { return dir_.File("data"); }

 private:
  korda::test::TempDir dir_;
  int port_;
  std::unique_ptr<korda::test::BackgroundProcess> program_;
};

// Frames ACKed per second by the server at port, with clients at once.
double Rate(int port, int clients) {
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
  std::this_thread::sleep_for(kRateTime);
  stop = true;
  for (auto& t : threads) t.join();
  return acked / std::chrono::duration<double>(Clock::now() - begin).count();
}

// Seconds until kBurst connects started at once have all been accepted.
double Burst(int port) {
  std::vector<int> fds;
  std::vector<pollfd> waiting;
  auto begin = Clock::now();
  for (int i = 0; i < kBurst; ++i) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_in a = Loopback(port);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 && errno != EINPROGRESS) {
      fprintf(stderr, "burst connect: %s\n", strerror(errno));
      close(fd);
      continue;
    }
    fds.push_back(fd);
    waiting.push_back(pollfd{fd, POLLOUT, 0});
  }
  while (!waiting.empty() && Clock::now() - begin < 60s) {
    poll(waiting.data(), waiting.size(), 1000);
    std::vector<pollfd> still;
    for (const pollfd& p : waiting)
      if (p.revents == 0) still.push_back(pollfd{p.fd, POLLOUT, 0});
    waiting.swap(still);
  }
  double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
  if (!waiting.empty()) fprintf(stderr, "burst: %zu connects not accepted after 60 s\n", waiting.size());
  for (int fd : fds) close(fd);
  return seconds;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n == 0 ? 0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

std::string Range(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  char text[48];
  snprintf(text, sizeof text, "%.2f-%.2f", v.front(), v.back());
  return text;
}

// What one receiver count gave over the rounds.
struct Intakes {
  std::vector<double> ours, perFrame, ceiling, toPerFrame, toCeiling;
};

void Intake(int rounds) {
  std::vector<Intakes> results(std::size(kReceivers));
  for (int round = 0; round < rounds; ++round) {
    // Everything anew each round: every round's folders start empty. No
    // node takes the cards, so the spool files stay and surgard112's four
    // spool readers keep reading them; each minimal server's folder is the
    // data/ of a surgard112 of its own (listening on a port nobody uses), so
    // the same readers read its files: all three servers' files are read
    // alike, and only the way a frame reaches the disk differs.
    Spool ours, durableSpool, unsyncedSpool;
    MinimalServer durable(durableSpool.data(), true);
    MinimalServer unsynced(unsyncedSpool.data(), false);
    int port = ours.port();
    for (size_t k = 0; k < std::size(kReceivers); ++k) {
      int clients = kReceivers[k];
      // The three servers take turns, in an order that moves with the
      // round, so a change in the machine's load does not fall on one.
      int ports[3] = {port, durable.port(), unsynced.port()};
      double rate[3];
      for (int turn = 0; turn < 3; ++turn) {
        int which = (turn + round) % 3;
        rate[which] = Rate(ports[which], clients);
      }
      Intakes& r = results[k];
      r.ours.push_back(rate[0]);
      r.perFrame.push_back(rate[1]);
      r.ceiling.push_back(rate[2]);
      r.toPerFrame.push_back(rate[0] / rate[1]);
      r.toCeiling.push_back(rate[0] / rate[2]);
      printf("round %d %2d receivers: surgard112 %7.0f, durable server %7.0f, no-fsync server %7.0f frames ACKed/s;"
             " ratio to durable %.2f, to no-fsync %.2f\n",
             round + 1, clients, rate[0], rate[1], rate[2], rate[0] / rate[1], rate[0] / rate[2]);
      fflush(stdout);
    }
  }
  for (size_t k = 0; k < std::size(kReceivers); ++k) {
    Intakes& r = results[k];
    printf("intake  %2d receivers, medians of %d rounds: surgard112 %7.0f, durable server %7.0f, no-fsync server %7.0f"
           " frames ACKed/s; ratio to durable %.2f (%s), to no-fsync %.2f (%s)\n",
           kReceivers[k], rounds, Median(r.ours), Median(r.perFrame), Median(r.ceiling), Median(r.toPerFrame),
           Range(r.toPerFrame).c_str(), Median(r.toCeiling), Range(r.toCeiling).c_str());
  }
  fflush(stdout);
}

// Seconds for 1,000 connects at once, surgard112 and the no-fsync server.
void Bursts() {
  korda::test::TempDir dir;
  int port = korda::test::FreePort();
  korda::test::WriteFile(dir.File("Setup.ini"), Setup(port, ""));
  auto program = Start(dir);
  korda::test::TempDir baselines;
  MinimalServer unsynced(baselines.File("nosync"), false);
  double oursBurst = Burst(port);
  std::this_thread::sleep_for(1s);
  double minimalBurst = Burst(unsynced.port());
  printf("burst   %d connects at once: surgard112 %.3f s, minimal server %.3f s; ratio %.1f\n", kBurst, oursBurst,
         minimalBurst, minimalBurst > 0 ? oursBurst / minimalBurst : 0.0);
  fflush(stdout);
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

// Both ends of every burst connection live in this process or its child.
void RaiseDescriptorLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
}

}  // namespace

int main(int argc, char** argv) {
  int count = argc > 1 ? atoi(argv[1]) : 10000;
  int rounds = argc > 2 ? atoi(argv[2]) : 5;
  signal(SIGPIPE, SIG_IGN);
  RaiseDescriptorLimit();
  if (rounds > 0) Intake(rounds);
  Bursts();
  if (count > 0) {
    Drain(count, false);
    Drain(count, true);
  }
  return 0;
}
