// Starting and reading the test 112 nodes.
#include "node112.h"

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace korda::test {

namespace {

// Undoes EscapeCardValue: an escaped t, n or r becomes the control byte, and any other escaped
// byte stands for itself. The single pass from left to right matters: two backslashes and a t come
// back as one backslash and a t, not as a tab. A lone backslash at the very end is kept.
std::string Unescape(const std::string& value) {
  std::string out;
  for (size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '\\' && i + 1 < value.size()) {
      char c = value[++i];
      out += c == 't' ? '\t' : c == 'n' ? '\n' : c == 'r' ? '\r' : c;
    } else {
      out += value[i];
    }
  }
  return out;
}

// A file that cannot be opened gives an empty string, so a caller that polls may start before the
// node has created it.
std::string ReadIfThere(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Generous: a loaded machine (several builds and test runs at once) can take
// many seconds to start python or load certificates.
constexpr std::chrono::seconds kStartLimit(60);

// The node's port once it says READY; 0 when it ended first or never said it.
int WaitForStart(BackgroundProcess& process, const std::string& log_path) {
  int port = 0;
  // The inner call gets a limit of 0 and only looks at the log; the waiting is done here, where
  // the end of the process can cut it short.
  WaitFor(
      [&] {
        port = WaitForReadyPort(log_path, std::chrono::milliseconds(0));
        return port > 0 || !process.Running();
      },
      kStartLimit);
  // The process may print its line and end between the log read and the Running() check, so the
  // log is read once more.
  if (port == 0) port = WaitForReadyPort(log_path, std::chrono::milliseconds(0));
  return port;
}

}  // namespace

const TestPki& Pki() {
  // Lives until the binary ends (node threads may still read it); the folder
  // itself is removed at the normal end of the test binary.
  static TempDir* dir = new TempDir();
  // The initializer uses dir, so dir has to stay declared above it. As a function-local static it
  // runs once, even when several threads ask first.
  static TestPki* pki = [] {
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(dir->path(), ignored);
    });
    auto* p = new TestPki();
    p->dir = dir->path();
    // Seven RSA keys: several seconds on a busy machine, so a wide limit.
    ProcessResult made = RunProgram(KORDA_TEST112_PKI_SCRIPT, {p->dir}, p->dir, std::chrono::seconds(180));
    // A failed script is only reported. The paths below are filled in all the same, so they do not
    // prove that the files exist.
    if (made.exit_status != 0)
      fprintf(stderr, "make_test_pki.sh failed:\n%s%s", made.out.c_str(), made.err.c_str());
    p->ca = dir->File("ca.pem");
    p->other_ca = dir->File("other-ca.pem");
    p->server = dir->File("server.pem");
    p->client = dir->File("client.pem");
    p->expired = dir->File("expired.pem");
    p->wronghost = dir->File("wronghost.pem");
    return p;
  }();
  return *pki;
}

int WaitForReadyPort(const std::string& log_path, std::chrono::milliseconds limit) {
  int port = 0;
  WaitFor(
      [&] {
        std::string text = ReadIfThere(log_path);
        size_t at = text.find("READY port=");
        // Without its line end the number may be half written: "READY port=40" could be the start
        // of "READY port=40123".
        if (at == std::string::npos || text.find('\n', at) == std::string::npos) return false;
        // 11 is the length of "READY port=".
        port = atoi(text.c_str() + at + 11);
        return true;
      },
      limit);
  return port;
}

// A start that fails does not throw: port_ stays 0 and ok() is false. With options.program set,
// only the record file, the port and extra_args reach the program, while options.tls still picks
// the scheme in Endpoint().
Node112::Node112(const Node112Options& options) : dir_(new TempDir()), tls_(options.tls) {
  std::vector<std::string> args = {"--record", dir_->File("cards.txt"), "--port", std::to_string(options.port)};
  if (!options.program.empty()) {
    args.insert(args.end(), options.extra_args.begin(), options.extra_args.end());
    process_.reset(new BackgroundProcess(options.program, args, dir_->path(), dir_->File("node.log")));
    port_ = WaitForStart(*process_, dir_->File("node.log"));
    return;
  }
  if (options.tls) {
    // Pki() is first called here, so a binary that uses only plain nodes never waits for the keys.
    args.insert(args.end(),
                {"--tls", options.server_pem.empty() ? Pki().server : options.server_pem, "--ca", Pki().ca});
    if (options.require_client_cert) args.push_back("--require-client-cert");
  }
  if (options.no_global_id) args.push_back("--no-global-id");
  args.insert(args.end(), {"--error-code", options.error_code});
  process_.reset(new BackgroundProcess(KORDA_TEST112_NODE, args, dir_->path(), dir_->File("node.log")));
  port_ = WaitForStart(*process_, dir_->File("node.log"));
}

Node112::~Node112() {
  if (process_) process_->Stop(SIGTERM, std::chrono::seconds(5));
}

std::string Node112::Endpoint() const {
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) + "/integrationWSDL";
}

// Reads the whole file again on each call. Splitting at raw tabs and line ends before unescaping
// works because those bytes are escaped inside values. Only the first '=' separates, so a value
// may hold more of them.
std::vector<std::map<std::string, std::string>> Node112::Cards() const {
  std::vector<std::map<std::string, std::string>> cards;
  std::istringstream lines(ReadIfThere(dir_->File("cards.txt")));
  std::string line;
  while (std::getline(lines, line)) {
    std::map<std::string, std::string> card;
    std::istringstream fields(line);
    std::string field;
    while (std::getline(fields, field, '\t')) {
      size_t eq = field.find('=');
      if (eq != std::string::npos) card[field.substr(0, eq)] = Unescape(field.substr(eq + 1));
    }
    cards.push_back(card);
  }
  return cards;
}

// The count is a minimum: cards beyond it do not make the wait fail.
bool Node112::WaitForCards(size_t count, std::chrono::milliseconds limit) const {
  return WaitFor([&] { return Cards().size() >= count; }, limit);
}

std::string Node112::Log() const { return ReadIfThere(dir_->File("node.log")); }

FaultNode::FaultNode(const FaultNodeOptions& options) : dir_(new TempDir()) {
  process_.reset(new BackgroundProcess("/usr/bin/python3",
                                       {KORDA_TEST112_FAULT_NODE, "--port", "0", "--record", dir_->File("requests.txt"),
                                        "--operation", options.operation, "--ns2", options.ns2},
                                       dir_->path(), dir_->File("node.log")));
  port_ = WaitForStart(*process_, dir_->File("node.log"));
}

FaultNode::~FaultNode() {
  if (process_) process_->Stop(SIGTERM, std::chrono::seconds(5));
}

// The answer becomes the request path, so "slow/3" asks for /slow/3.
std::string FaultNode::Endpoint(const std::string& answer) const {
  return "http://127.0.0.1:" + std::to_string(port_) + "/" + answer;
}

std::string FaultNode::Requests() const { return ReadIfThere(dir_->File("requests.txt")); }

}  // namespace korda::test
