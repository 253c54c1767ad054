/*
 * Starts the servers that the tests talk to as child processes and reads back what they leave
 * behind. Each constructor gives its child a temporary directory and a log file there, then waits
 * on that log before it returns. After that the tests steer PyVardun through the same directory:
 * Set and Remove change its files, and Requests parses the record kept beside them.
 */
#include "test_env.h"

#include "node112.h"

#include <jansson.h>
#include <signal.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>

using namespace std::chrono_literals;
using korda::test::BackgroundProcess;
using korda::test::ReadFile;
using korda::test::WaitFor;

namespace eventpoll_test {

std::string Exe(const char* env_name) {
  const char* v = std::getenv(env_name);
  if (!v) throw std::runtime_error(std::string("environment lacks ") + env_name);
  return v;
}

TestVardun::TestVardun(int port) {
  // A port picked free may be taken by someone else before the server binds
  // it: the server then ends with a non-zero status, and another port is tried.
  for (int attempt = 0; attempt < 5 && !ok_; ++attempt) {
    // With port 0 each attempt asks for another free port; a port given by the caller is tried
    // once, because of the break at the end of the loop.
    port_ = port ? port : korda::test::FreePort();
    // A log of its own for each attempt, so the ready line of an earlier server cannot be taken
    // for this one's.
    std::string log = dir_.File("server" + std::to_string(attempt) + ".log");
    process_ = std::make_unique<BackgroundProcess>(
        Exe("TESTVARDUNSERVER"), std::vector<std::string>{std::to_string(port_), "127.0.0.1"}, dir_.path(), log);
    // The wait also ends when the process has exited, so a lost port does not cost the full 30 s.
    WaitFor(
        [&] {
          return ReadFile(log).find("Waiting for incoming connections") != std::string::npos || !process_->Running();
        },
        30s);
    // The wait can end by readiness, exit or timeout, so both conditions are looked at again here.
    ok_ = ReadFile(log).find("Waiting for incoming connections") != std::string::npos && process_->Running();
    if (port) break;
  }
}

void TestVardun::Stop() {
  if (process_) process_->Stop(SIGKILL, 5s);
  // The null pointer makes a second Stop do nothing.
  process_.reset();
}

PyVardun::PyVardun(const PyServerOptions& o) {
  std::vector<std::string> args = {Exe("VARDUN_HTTPS_SERVER"), "--port", std::to_string(o.port), "--dir",
                                   dir_.path(),                "--record", dir_.File("requests.jsonl")};
  if (o.tls) {
    const auto& pki = korda::test::Pki();
    args.insert(args.end(), {"--cert", pki.server, "--ca", pki.ca});
    // Only reached with TLS on: over plain HTTP require_client_cert has no effect.
    if (o.require_client_cert) args.push_back("--require-client-cert");
  }
  std::string log = dir_.File("server.log");
  process_ = std::make_unique<BackgroundProcess>("/usr/bin/python3", args, dir_.path(), log);
  port_ = korda::test::WaitForReadyPort(log, 30s);
}

void PyVardun::Remove(const std::string& file) { std::remove(dir_.File(file).c_str()); }

void PyVardun::Set(const std::string& file, const std::string& content) {
  // Written aside and renamed, so that the server never reads half a file.
  std::string tmp = dir_.File(file + ".part");
  korda::test::WriteFile(tmp, content);
  std::rename(tmp.c_str(), dir_.File(file).c_str());
}

std::vector<PyVardun::Request> PyVardun::Requests() const {
  std::vector<Request> out;
  std::ifstream in(dir_.File("requests.jsonl"));
  std::string line;
  while (std::getline(in, line)) {
    json_t* j = json_loads(line.c_str(), 0, nullptr);
    // A line that does not parse, such as one still being written, is skipped.
    if (!j) continue;
    Request r;
    r.path = json_string_value(json_object_get(j, "path"));
    r.body = json_string_value(json_object_get(j, "body"));
    r.authorization = json_string_value(json_object_get(j, "authorization"));
    r.client_cert = json_is_true(json_object_get(j, "client_cert"));
    // The strings belong to j, so they are copied into r before this release.
    json_decref(j);
    out.push_back(r);
  }
  return out;
}

size_t PyVardun::CountRequests(const std::string& op) const {
  size_t n = 0;
  // A substring test: op counts wherever it stands in the path, and each match adds 1.
  for (const auto& r : Requests()) n += r.path.find(op) != std::string::npos;
  return n;
}

}  // namespace eventpoll_test
