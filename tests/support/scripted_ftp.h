// An FTP server on 127.0.0.1 whose replies a test scripts: for the faults
// no real server gives at will (a refusal that echoes the password, a
// control connection dropped between two calls, a second login refused).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace korda::test {

// Each connection on a thread of its own, numbered from 0 in the order
// they are taken. Unless the script answers, it greets with 220 and
// answers USER (331), PASS (230), PWD ("/"), CWD (250), TYPE (200), PASV,
// LIST (the files given, one folder for all), RETR, SIZE, DELE and QUIT as
// a plain server does, any other command with 502.
class ScriptedFtp {
 public:
  struct Reply {
    std::string text;   // whole reply lines ("530 No\r\n"); empty: the plain answer
    bool drop = false;  // the server closes the connection with the reply's last line
  };
  // session: the connection's number; command "" (argument "") is the
  // greeting, else the command's name in capitals and its argument.
  using Script = std::function<Reply(int session, const std::string& command, const std::string& argument)>;

  explicit ScriptedFtp(Script script, std::map<std::string, std::string> files = {});
  ~ScriptedFtp();
  ScriptedFtp(const ScriptedFtp&) = delete;
  ScriptedFtp& operator=(const ScriptedFtp&) = delete;

  uint16_t port() const { return port_; }
  // Connections taken so far.
  int sessions() const { return sessions_; }
  // The files left (DELE removes one).
  std::map<std::string, std::string> files();

 private:
  void Serve(int peer, int session);

  Script script_;
  std::mutex files_mutex_;  // guards files_
  std::map<std::string, std::string> files_;
  int listener_ = -1;
  uint16_t port_ = 0;
  std::atomic<int> sessions_{0};
  std::mutex peers_mutex_;  // guards peers_
  std::vector<int> peers_;
  std::thread acceptor_;
  std::vector<std::thread> servers_;  // written by the acceptor only
};

}  // namespace korda::test
