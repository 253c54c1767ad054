/*
 * Plays an FTP server on the loopback address whose replies a test can script. One thread accepts
 * connections and starts a thread per session, which runs Serve. For each command Serve asks the
 * script first; where that gives no text, the built-in answer applies and works on a file map that
 * all sessions share under files_mutex_. The script is called on the session threads without a
 * lock, so state it shares between sessions needs its own. The destructor wakes and joins these
 * threads before it closes their sockets.
 */
#include "scripted_ftp.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>

namespace korda::test {
namespace {

// The address keeps port 0, so the system picks a free port and getsockname tells which. On
// failure the result is -1, the socket is closed and *port is left alone.
int Listener(uint16_t* port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 16) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    if (fd >= 0) close(fd);
    return -1;
  }
  *port = ntohs(address.sin_port);
  return fd;
}

// A write may take only part of the text, so it repeats from where the last one stopped. It gives
// up silently when the peer is gone; the session's next read then ends it.
void Say(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

// The data connection of a PASV, taken within 30 s; -1 when none came.
int AcceptData(int listener) {
  if (listener < 0) return -1;
  pollfd wait{listener, POLLIN, 0};
  // Bounds the wait, so a client that asks for a transfer but never connects cannot hold the
  // session forever.
  if (poll(&wait, 1, 30000) != 1) return -1;
  return accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
}

}  // namespace

ScriptedFtp::ScriptedFtp(Script script, std::map<std::string, std::string> files)
    : script_(std::move(script)), files_(std::move(files)) {
  listener_ = Listener(&port_);
  // Without a listener no thread is started, and the destructor tests for both.
  if (listener_ < 0) return;
  acceptor_ = std::thread([this] {
    for (;;) {
      int peer = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      // This is how the thread ends: the destructor shuts the listener down and accept4 fails.
      if (peer < 0) return;
      {
        // The destructor walks this list under the same lock to wake the sessions.
        std::lock_guard<std::mutex> hold(peers_mutex_);
        peers_.push_back(peer);
      }
      const int session = sessions_++;
      servers_.emplace_back([this, peer, session] { Serve(peer, session); });
    }
  });
}

ScriptedFtp::~ScriptedFtp() {
  // The order matters: with the acceptor joined, no new peer or session thread can appear.
  // Shutting the peers down then ends the blocked reads in Serve, so the joins return.
  if (listener_ >= 0) shutdown(listener_, SHUT_RDWR);
  if (acceptor_.joinable()) acceptor_.join();
  {
    std::lock_guard<std::mutex> hold(peers_mutex_);
    for (int peer : peers_) shutdown(peer, SHUT_RDWR);
  }
  for (std::thread& server : servers_) server.join();
  // Closed only after the joins, so a descriptor number cannot be used again while a session still
  // reads from it.
  for (int peer : peers_) close(peer);
  if (listener_ >= 0) close(listener_);
}

// Returns a copy made under the lock, so a test can look at it while sessions go on.
std::map<std::string, std::string> ScriptedFtp::files() {
  std::lock_guard<std::mutex> hold(files_mutex_);
  return files_;
}

// Serves one control connection until QUIT, a reply with the drop flag, or the end of the
// connection. passive holds the listener of the last PASV, or -1.
void ScriptedFtp::Serve(int peer, int session) {
  int passive = -1;
  // A reply with the drop flag ends the connection: with the socket
  // corked, the close (FIN) is sent in the same segment as the reply's last
  // line, so a client that has the reply finds the connection closed.
  auto answer = [&](const Reply& scripted, const std::string& plain) {
    const std::string& text = scripted.text.empty() ? plain : scripted.text;
    if (!scripted.drop) {
      Say(peer, text);
      return true;
    }
    int on = 1;
    setsockopt(peer, IPPROTO_TCP, TCP_CORK, &on, sizeof on);
    Say(peer, text);
    shutdown(peer, SHUT_WR);
    return false;
  };
  // The greeting can be scripted too: the script sees it as an empty command.
  bool open = answer(script_(session, "", ""), "220 ready\r\n");
  std::string line;
  char c;
  while (open && read(peer, &c, 1) == 1) {
    if (c != '\n') {
      line += c;
      continue;
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // "retr a b" gives the command RETR and the argument "a b". Without a blank the whole line is
    // the command.
    const size_t blank = line.find(' ');
    std::string command = line.substr(0, blank);
    for (char& letter : command) letter = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
    const std::string argument = blank == std::string::npos ? "" : line.substr(blank + 1);
    line.clear();
    const Reply scripted = script_(session, command, argument);
    // A path's last segment names the file: one folder for all.
    const std::string name = argument.substr(argument.find_last_of('/') + 1);
    std::string plain = "502 Not implemented\r\n";
    if (command == "USER") {
      plain = "331 Password required\r\n";
    } else if (command == "PASS") {
      plain = "230 Logged in\r\n";
    } else if (command == "PWD") {
      plain = "257 \"/\" is the current folder\r\n";
    } else if (command == "CWD") {
      plain = "250 Folder changed\r\n";
    } else if (command == "TYPE") {
      plain = "200 Type set\r\n";
    } else if (command == "QUIT") {
      answer(scripted, "221 Bye\r\n");
      break;
    } else if (command == "PASV" && scripted.text.empty()) {
      // A second PASV replaces the first, whose listener would otherwise stay open.
      if (passive >= 0) close(passive);
      uint16_t port = 0;
      passive = Listener(&port);
      char text[96];
      // The port goes out as two bytes: 50000 is sent as 195,80, since 195 * 256 + 80 = 50000.
      std::snprintf(text, sizeof text, "227 Entering Passive Mode (127,0,0,1,%u,%u)\r\n", port / 256u,
                    port % 256u);
      plain = text;
    }
    bool transfer = false;
    std::string data;
    // A scripted text replaces the action as well as the reply: a scripted DELE leaves the file in
    // place. With the drop flag alone the action is still done, and the connection ends after its
    // reply.
    if (scripted.text.empty()) {
      // Held only while data is copied, so a slow transfer does not block the other sessions.
      std::lock_guard<std::mutex> hold(files_mutex_);
      auto file = files_.find(name);
      if (command == "LIST") {
        transfer = true;
        for (const auto& listed : files_)
          data += "-rw-r--r-- 1 ftp ftp " + std::to_string(listed.second.size()) + " Dec 16 02:41 " +
                  listed.first + "\r\n";
      } else if (command == "SIZE" || command == "RETR" || command == "DELE") {
        if (file == files_.end()) {
          plain = "550 No such file\r\n";
        } else if (command == "SIZE") {
          plain = "213 " + std::to_string(file->second.size()) + "\r\n";
        } else if (command == "RETR") {
          transfer = true;
          data = file->second;
        } else {
          files_.erase(file);
          plain = "250 Deleted\r\n";
        }
      }
    }
    if (transfer) {
      Say(peer, "150 Opening data connection\r\n");
      const int connection = AcceptData(passive);
      if (connection >= 0) {
        Say(connection, data);
        // Closing the data connection tells the client that the file is complete, so it comes
        // before the 226.
        close(connection);
      }
      plain = connection >= 0 ? "226 Transfer complete\r\n" : "425 No data connection\r\n";
    }
    // A passive listener serves one transfer. It is closed even when the command failed or was
    // scripted, so the client must send PASV again.
    if (command == "LIST" || command == "RETR") {
      if (passive >= 0) close(passive);
      passive = -1;
    }
    open = answer(scripted, plain);
  }
  if (passive >= 0) close(passive);
  // The peer is closed by the destructor, which may still shut it down.
  shutdown(peer, SHUT_WR);
  // Takes in whatever the client still sends, until it closes its side or the destructor shuts the
  // socket down.
  while (read(peer, &c, 1) == 1) {
  }
}

}  // namespace korda::test
