/*
 * Supplies independent helpers for time and date text, trimming, splitting and hex text, number
 * parsing and rounding, a directory test, a TCP reachability test and a UTF-8 check. None calls
 * another or keeps state between calls. The tests answer 1 or 0, and the functions that take C
 * strings accept null and give 0 for it.
 */
#include "interim_helpers.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>

std::string GetTime() {
  timeval tv{};
  gettimeofday(&tv, nullptr);
  char b[64];
  snprintf(b, sizeof b, "%ld%ld", static_cast<long>(tv.tv_sec), static_cast<long>(tv.tv_usec / 1000));
  return b;
}
std::string GetDate() {
  time_t t = time(nullptr);
  tm lt{};
  localtime_r(&t, &lt);
  char b[32];
  strftime(b, sizeof b, "%d-%m-%Y", &lt);
  return b;
}
std::string string_to_hex2(const std::string& text) {
  static const char* d = "0123456789ABCDEF";
  std::string r;
  // Unsigned, so that a byte from 0x80 up gives an index of 0 to 15 and not a negative one; byte
  // 0x14 becomes "14".
  for (unsigned char c : text) {
    r += d[c >> 4];
    r += d[c & 15];
  }
  return r;
}
int DirectoryExists(const char* path) {
  if (!path) return 0;
  DIR* d = opendir(path);
  if (!d) return 0;
  closedir(d);
  return 1;
}
std::string xtrim(const std::string& text) {
  const char* ws = " \t\r\n";
  size_t b = text.find_first_not_of(ws);
  if (b == std::string::npos) return "";
  size_t e = text.find_last_not_of(ws);
  return text.substr(b, e - b + 1);
}
int GetIntValue(const char* text) {
  if (!text) return 0;
  return static_cast<int>(strtol(text, nullptr, 10));
}
double GetDoubleValue(const char* text) {
  if (!text) return 0;
  return strtod(text, nullptr);
}
// Rounds halves away from zero by working on the absolute value. The nudge lifts products that
// fall just short of a half: 1.005 to 2 decimals scales to about 100.49999999999999, becomes about
// 100.50001 and yields 1.01.
double Round(double value, int decimals) {
  double scale = decimals > 0 ? std::pow(10.0, decimals) : 1.0;
  double nudge = 0.001 / scale;
  double m = std::fabs(value) * scale + nudge;
  double ip = std::floor(m);
  if (m - ip >= 0.5) ip += 1;
  double r = ip / scale;
  return value < 0 ? -r : r;
}
std::vector<std::string> split(const std::string& text, const std::string& delimiter) {
  std::vector<std::string> out;
  size_t pos = 0;
  for (;;) {
    size_t f = text.find(delimiter, pos);
    if (f == std::string::npos) break;
    out.push_back(text.substr(pos, f - pos));
    pos = f + delimiter.size();
  }
  // A rest is added only when it is not empty: with ";" as delimiter, "a;;b;" gives "a", "" and
  // "b".
  if (pos < text.size()) out.push_back(text.substr(pos));
  return out;
}
std::string GetHTTP(bool secure) { return secure ? "https://" : "http://"; }
int hostconnect(const char* host, int port, int timeout_s) {
  if (!host) return 0;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  if (inet_pton(AF_INET, host, &a.sin_addr) != 1) return 0;
  int s = socket(AF_INET, SOCK_STREAM, 0);
  if (s < 0) return 0;
  // Non-blocking, so that connect returns at once and the select below can bound the wait to
  // timeout_s.
  fcntl(s, F_SETFL, fcntl(s, F_GETFL) | O_NONBLOCK);
  int ok = 0;
  if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
    ok = 1;
  } else if (errno == EINPROGRESS) {
    fd_set w;
    FD_ZERO(&w);
    FD_SET(s, &w);
    timeval tv{timeout_s, 0};
    if (select(s + 1, nullptr, &w, nullptr, &tv) == 1) {
      int err = 0;
      socklen_t l = sizeof err;
      // A failed connect makes the socket writable too; SO_ERROR tells the two apart.
      getsockopt(s, SOL_SOCKET, SO_ERROR, &err, &l);
      ok = err == 0;
    }
  }
  close(s);
  return ok;
}
int utf8_check_is_valid(const std::string& text) {
  size_t i = 0, n = text.size();
  const unsigned char* s = reinterpret_cast<const unsigned char*>(text.data());
  while (i < n) {
    unsigned char c = s[i];
    size_t k;
    if (c < 0x80) k = 0;
    else if ((c & 0xE0) == 0xC0) k = 1;
    else if ((c & 0xF0) == 0xE0) k = 2;
    else if ((c & 0xF8) == 0xF0) k = 3;
    else return 0;
    if (i + k >= n + (k == 0 ? 1 : 0) && k) {
      if (i + k >= n) return 0;
    }
    for (size_t j = 1; j <= k; ++j)
      if (i + j >= n || (s[i + j] & 0xC0) != 0x80) return 0;
    // ED followed by A0 to BF would encode the surrogates U+D800 to U+DFFF, which UTF-8 forbids.
    if (c == 0xED && k == 2 && (s[i + 1] & 0xA0) == 0xA0) return 0;
    i += k + 1;
  }
  return 1;
}
