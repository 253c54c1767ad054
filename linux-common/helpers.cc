// Time and text helpers.
#include "linux-common/helpers.h"

#include <dirent.h>
#include <sys/time.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace {

// Both results come from a single gettimeofday reading, so the milliseconds belong to the same
// second as the broken-down time. localtime_r fills the caller's own struct, where localtime would
// share one static buffer between threads. Pass null when the milliseconds are not needed.
tm LocalNow(long* milliseconds) {
  timeval tv{};
  gettimeofday(&tv, nullptr);
  tm local{};
  time_t seconds = tv.tv_sec;
  localtime_r(&seconds, &local);
  if (milliseconds != nullptr) *milliseconds = tv.tv_usec / 1000;
  return local;
}

}  // namespace

std::string GetDate() {
  tm local = LocalNow(nullptr);
  char text[32];
  strftime(text, sizeof text, "%d-%m-%Y", &local);
  return text;
}

std::string FormatGetTime(long long seconds, long milliseconds) {
  char text[48];
  snprintf(text, sizeof text, "%lld%ld", seconds, milliseconds);
  return text;
}

std::string GetTime() {
  timeval tv{};
  gettimeofday(&tv, nullptr);
  return FormatGetTime(static_cast<long long>(tv.tv_sec), static_cast<long>(tv.tv_usec / 1000));
}

std::string GetDateTime() {
  long ms = 0;
  tm local = LocalNow(&ms);
  char text[64];
  // strftime returns the length without the terminator, so the milliseconds are written over that
  // terminator and continue the same text.
  size_t n = strftime(text, sizeof text, "%d-%m-%Y %H:%M:%S", &local);
  snprintf(text + n, sizeof text - n, ".%03ld", ms);
  return text;
}

int utf8_check_is_valid(const std::string& text) {
  const size_t n = text.size();
  for (size_t i = 0; i < n;) {
    // The top bits of the lead byte tell how many continuation bytes follow: 0xE2 & 0xF0 is 0xE0,
    // so two more are expected.
    const unsigned char c = static_cast<unsigned char>(text[i]);
    size_t follow;
    if (c < 0x80) {
      follow = 0;
    } else if ((c & 0xE0) == 0xC0) {
      follow = 1;
    } else if ((c & 0xF0) == 0xE0) {
      follow = 2;
    } else if ((c & 0xF8) == 0xF0) {
      follow = 3;
    } else {
      // A continuation byte in lead position (0x80 to 0xBF) or a byte from 0xF8 up cannot start a
      // character.
      return 0;
    }
    // This check also keeps the reads of text[i + k] below inside the text: a lone 0xE2 0x82 has n
    // = 2, and 0 + 2 >= 2 rejects it.
    if (i + follow >= n && follow > 0) return 0;  // cut off by the end
    for (size_t k = 1; k <= follow; ++k) {
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return 0;
    }
    // U+D800..U+DFFF: UTF-16 surrogates have no place in UTF-8.
    if (c == 0xED && (static_cast<unsigned char>(text[i + 1]) & 0xA0) == 0xA0) return 0;
    i += follow + 1;
  }
  return 1;
}

std::string string_to_hex2(const std::string& bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string hex;
  hex.reserve(bytes.size() * 2);
  // The bytes must be unsigned: a negative char shifted right would index before kDigits. 0xAF
  // gives "AF".
  for (unsigned char c : bytes) {
    hex += kDigits[c >> 4];
    hex += kDigits[c & 0x0F];
  }
  return hex;
}

int DirectoryExists(const char* path) {
  if (path == nullptr) return 0;
  DIR* dir = opendir(path);
  if (dir == nullptr) return 0;
  closedir(dir);
  return 1;
}

std::string xtrim(const std::string& text) {
  static const char kBlanks[] = " \t\r\n";
  size_t first = text.find_first_not_of(kBlanks);
  // Empty or all-blank text ends here, so the substr below has a valid first and last.
  if (first == std::string::npos) return std::string();
  size_t last = text.find_last_not_of(kBlanks);
  return text.substr(first, last - first + 1);
}

int GetIntValue(const char* text) {
  if (text == nullptr) return 0;
  // Settings keep the low 32 bits, as the stored files expect (PORT 70000
  // becomes 4464 when cut to 16 bits by the caller).
  return static_cast<int>(std::strtol(text, nullptr, 10));
}

double GetDoubleValue(const char* text) {
  if (text == nullptr) return 0;
  return std::strtod(text, nullptr);
}

bool RNRemover(char c) { return c == '\r' || c == '\n'; }

void GetCuttingText(std::string& text) {
  size_t eq = text.find('=');
  if (eq != std::string::npos) text.erase(0, eq + 1);
}

// Line ends go first, wherever they stand, then the key: "NAME=a=b\r\n" becomes "a=b", since only
// the first "=" cuts.
void PrepareValue(std::string& text) {
  std::string kept;
  kept.reserve(text.size());
  for (char c : text) {
    if (!RNRemover(c)) kept += c;
  }
  text.swap(kept);
  GetCuttingText(text);
}

std::string generateRandomString(int count) {
  static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  // The time alone stays the same for a whole second; adding the next rand() output varies the
  // seed between calls within it.
  srand(static_cast<unsigned>(rand() + time(nullptr)));
  std::string text;
  for (int i = 0; i < count; ++i) text += kLetters[rand() % 26];
  return text;
}

// Works on the magnitude and restores the sign at the end, which makes halves go away from zero.
// The nudge offsets binary fractions that fall just under a half: 1.005 times 100 is slightly
// below 100.5, the nudge of 0.00001 lifts it over, and the result is 1.01. A decimals value of 0
// or less rounds to whole numbers.
double Round(double value, int decimals) {
  double scale = decimals > 0 ? std::pow(10.0, decimals) : 1.0;
  double nudge = 0.001 / scale;
  double magnitude = std::fabs(value) * scale + nudge;
  double whole = std::floor(magnitude);
  if (magnitude - whole >= 0.5) whole += 1;
  double result = whole / scale;
  return value < 0 ? -result : result;
}

std::vector<std::string> split(const std::string& text, const std::string& delimiter) {
  std::vector<std::string> pieces;
  // An empty delimiter would be found at start each time without moving it on, so the loop below
  // would never end.
  if (delimiter.empty()) {
    if (!text.empty()) pieces.push_back(text);
    return pieces;
  }
  size_t start = 0;
  for (;;) {
    size_t at = text.find(delimiter, start);
    if (at == std::string::npos) break;
    pieces.push_back(text.substr(start, at - start));
    start = at + delimiter.size();
  }
  // Only a non-empty rest is added: "a,,b," split at "," gives "a", "" and "b".
  if (start < text.size()) pieces.push_back(text.substr(start));
  return pieces;
}

std::string GetHTTP(bool use_ssl) { return use_ssl ? "https://" : "http://"; }
