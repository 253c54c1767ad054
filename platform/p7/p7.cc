// The tracing-kit stand-in: option parsing, line formatting, file roll.
#include "p7.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

std::atomic<P7ClockFunction> g_clock{nullptr};

timespec Now() {
  // Loaded once, so the null check and the call use the same function even if P7_Set_Clock runs in
  // between.
  P7ClockFunction clock = g_clock.load();
  if (clock != nullptr) return clock();
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return ts;
}

// "/P7.Key=Value /P7.Key2="quoted value" ..." -> {Key: Value, ...}
std::map<std::string, std::string> ParseOptions(const char* text) {
  std::map<std::string, std::string> options;
  const char* p = text;
  while (*p != '\0') {
    while (*p == ' ' || *p == '\t') ++p;
    if (*p == '\0') break;
    const char* start = p;
    while (*p != '\0' && *p != '=' && *p != ' ') ++p;
    std::string key(start, p);
    std::string value;
    if (*p == '=') {
      ++p;
      if (*p == '"') {
        ++p;
        const char* v = p;
        while (*p != '\0' && *p != '"') ++p;
        // A quoted value may hold blanks and has no escapes; without a closing quote it runs to
        // the end of the text.
        value.assign(v, p);
        if (*p == '"') ++p;
      } else {
        const char* v = p;
        while (*p != '\0' && *p != ' ') ++p;
        value.assign(v, p);
      }
    }
    // Words without the prefix are dropped, a key without '=' gets an empty value, and a repeated
    // key keeps its last value.
    if (key.rfind("/P7.", 0) == 0) options[key.substr(4)] = value;
  }
  return options;
}

// "1mn", "30mn", "1hr", "1d" -> seconds; 0 for no roll; -1 for unreadable.
long ParseRoll(const std::string& roll) {
  if (roll.empty()) return 0;
  char* end = nullptr;
  // "30mn" splits into 30 and "mn" and gives 1800. "sometimes" has no leading digits, so n is 0
  // and the result is -1.
  long n = std::strtol(roll.c_str(), &end, 10);
  std::string unit = end;
  if (n <= 0) return -1;
  if (unit == "mn") return n * 60;
  if (unit == "hr") return n * 3600;
  if (unit == "d") return n * 86400;
  return -1;
}

const char* LevelName(int level) {
  switch (level) {
    case P7_TRACE_LEVEL_TRACE:
      return "TRACE";
    case P7_TRACE_LEVEL_DEBUG:
      return "DEBUG";
    case P7_TRACE_LEVEL_INFO:
      return "INFO";
    case P7_TRACE_LEVEL_WARNING:
      return "WARNING";
    case P7_TRACE_LEVEL_ERROR:
      return "ERROR";
    case P7_TRACE_LEVEL_CRITICAL:
      return "CRITICAL";
    // An unknown level does not stop the line from being written.
    default:
      return "INFO";
  }
}

std::string FormatTime(const timespec& ts) {
  tm local{};
  time_t seconds = ts.tv_sec;
  localtime_r(&seconds, &local);
  char text[64];
  // tm_mon counts from 0 and tm_year from 1900. Nanoseconds are cut, not rounded: 7999999 gives
  // .007.
  snprintf(text, sizeof text, "%02d.%02d.%04d %02d:%02d:%02d.%03ld", local.tm_mday, local.tm_mon + 1,
           local.tm_year + 1900, local.tm_hour, local.tm_min, local.tm_sec, ts.tv_nsec / 1000000);
  return text;
}

std::string ProgramName() {
  std::string name = program_invocation_short_name;
  return name.empty() ? "p7" : name;
}

// Released objects are parked here instead of being deleted: a thread that
// still holds the pointer then meets an inert object, never freed memory.
std::mutex g_graveyard_mutex;
// Allocated with new and never deleted, so it outlives the static destructors and keeps the parked
// objects reachable.
std::vector<void*>* g_graveyard = new std::vector<void*>();

// Called when an object is made, not when it is released. The reference count therefore decides
// only when an object goes inert, and memory grows with each client and trace created.
void Park(void* object) {
  std::lock_guard<std::mutex> lock(g_graveyard_mutex);
  g_graveyard->push_back(object);
}

// The file behind one or more traces. The creator holds the first reference and each Trace adds
// one; when the count reaches 0 the file is closed and Write refuses from then on. One mutex
// covers the live check, the roll and the output, so lines from several threads do not mix.
class FileClient final : public IP7_Client {
 public:
  FileClient(std::string dir, std::string format, long roll_seconds)
      : dir_(std::move(dir)),
        format_(std::move(format)),
        roll_seconds_(roll_seconds),
        prefix_(ProgramName()) {}

  int32_t Add_Ref() override { return ++refs_; }

  int32_t Release() override {
    int32_t left = --refs_;
    // Only the call that brings the count to 0 closes the file; surplus calls go below 0 and
    // report 0. The lock makes the close wait for a Write in progress.
    if (left == 0) {
      std::lock_guard<std::mutex> lock(mutex_);
      CloseLocked();
      live_ = false;
    }
    return left < 0 ? 0 : left;
  }

  bool Flush() override {
    std::lock_guard<std::mutex> lock(mutex_);
    return file_ == nullptr || fflush(file_) == 0;
  }

  bool Write(const char* channel, int level, const std::string& message) {
    // One reading serves both the %tf text and the choice of file, so the two agree.
    timespec now = Now();
    std::string line;
    line.reserve(format_.size() + message.size() + 48);
    for (size_t i = 0; i < format_.size(); ++i) {
      // A '%' at the very end gives an empty code, since substr may start at the string's end, and
      // is written as it stands.
      const std::string code = format_[i] == '%' ? format_.substr(i + 1, 2) : std::string();
      if (code == "cn") {
        line += channel;
      } else if (code == "tf") {
        line += FormatTime(now);
      } else if (code == "lv") {
        line += LevelName(level);
      } else if (code == "ms") {
        line += message;
      } else {
        line += format_[i];  // other text, and codes this stand-in does not know, as written
        continue;
      }
      // Together with the loop's own step this passes the three characters of a code such as
      // "%cn". The inserted message is not searched for codes.
      i += 2;
    }
    line += '\n';

    std::lock_guard<std::mutex> lock(mutex_);
    // Checked under the lock, because the last Release may have closed the file while this line
    // was being formatted.
    if (!live_) return false;
    if (!OpenFor(now.tv_sec)) return false;
    bool ok = fwrite(line.data(), 1, line.size(), file_) == line.size();
    // Per line, so that a crash loses nothing that was logged.
    return fflush(file_) == 0 && ok;
  }

 private:
  // Call with mutex_ held. On true, file_ is open for the period that now belongs to.
  bool OpenFor(time_t now) {
    // Rounds down to the start of the roll period: 1797363910 with a 60-second roll gives
    // 1797363900. Periods count from the epoch, so a "1d" roll changes at midnight UTC, while the
    // file name shows local time.
    time_t period = roll_seconds_ > 0 ? now - now % roll_seconds_ : opened_period_;
    if (file_ != nullptr && period == opened_period_) return true;
    CloseLocked();
    // Without a roll the first open takes the current time as its period; later calls compare that
    // value with itself and keep the file.
    if (roll_seconds_ <= 0 && opened_period_ == 0) period = now;
    tm local{};
    localtime_r(&period, &local);
    char stamp[32];
    strftime(stamp, sizeof stamp, "%Y-%m-%d_%H-%M", &local);
    std::string path = dir_ + "/" + prefix_ + "_" + stamp + ".txt";
    // O_APPEND continues a file that already exists, as after a restart within the same period or
    // when a thread with a slightly older time comes in after a roll.
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    // file_ is null and opened_period_ unchanged at this point, so the next line tries to open
    // again.
    if (fd < 0) {
      fprintf(stderr, "p7: cannot open log file %s: %s\n", path.c_str(), strerror(errno));
      return false;
    }
    file_ = fdopen(fd, "a");
    // A failed fdopen does not take over the descriptor, so it is closed here; otherwise fclose
    // closes it.
    if (file_ == nullptr) {
      close(fd);
      return false;
    }
    opened_period_ = period;
    return true;
  }

  void CloseLocked() {
    if (file_ != nullptr) fclose(file_);
    file_ = nullptr;
  }

  const std::string dir_;
  const std::string format_;
  const long roll_seconds_;
  const std::string prefix_;
  std::atomic<int32_t> refs_{1};
  std::mutex mutex_;  // guards everything below
  bool live_ = true;
  FILE* file_ = nullptr;
  time_t opened_period_ = 0;
};

// A named channel that holds one reference on its client until its own count reaches 0. client_
// stays a valid pointer after that, because clients are parked and not deleted.
class Trace final : public IP7_Trace {
 public:
  Trace(FileClient* client, std::string name) : client_(client), name_(std::move(name)) {
    client_->Add_Ref();
  }

  int32_t Add_Ref() override { return ++refs_; }

  int32_t Release() override {
    int32_t left = --refs_;
    if (left == 0) {
      bool expected = true;
      // The exchange gives the client reference back once, even if a late Add_Ref and Release
      // bring the count to 0 a second time.
      if (live_.compare_exchange_strong(expected, false)) client_->Release();
    }
    return left < 0 ? 0 : left;
  }

  bool Register_Thread(const char*, uint32_t) override { return live_.load(); }
  bool Unregister_Thread(uint32_t) override { return live_.load(); }
  bool Register_Module(const char* name, hModule* module) override {
    // The handle is just the caller's name pointer; P7_Trace_Embedded ignores it.
    if (module != nullptr) *module = const_cast<char*>(name);
    return live_.load();
  }

  bool Write(int level, const std::string& message) {
    if (!live_.load()) return false;
    return client_->Write(name_.c_str(), level, message);
  }

 private:
  FileClient* const client_;
  const std::string name_;
  std::atomic<int32_t> refs_{1};
  std::atomic<bool> live_{true};
};

bool MakePrivateFolder(const std::string& dir) {
  if (mkdir(dir.c_str(), 0700) == 0) return true;
  // mkdir makes only the last level, so a missing parent folder ends here. An existing name may be
  // a plain file, which the stat below rules out.
  if (errno != EEXIST) {
    fprintf(stderr, "p7: cannot create log folder %s: %s\n", dir.c_str(), strerror(errno));
    return false;
  }
  struct stat st {};
  if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  // The logs hold card texts: readable by the owner only.
  if (st.st_uid == geteuid() && (st.st_mode & 077) != 0) chmod(dir.c_str(), 0700);
  return true;
}

}  // namespace

void P7_Set_Crash_Handler() {}

IP7_Client* P7_Create_Client(const char* options) {
  if (options == nullptr) return nullptr;
  std::map<std::string, std::string> parsed = ParseOptions(options);
  auto sink = parsed.find("Sink");
  // A text without a Sink is accepted and gets the text file sink.
  if (sink != parsed.end() && sink->second != "FileTxt") return nullptr;
  std::string dir = parsed.count("Dir") ? parsed["Dir"] : "";
  if (dir.empty()) return nullptr;
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  long roll = ParseRoll(parsed.count("Roll") ? parsed["Roll"] : "");
  if (roll < 0) return nullptr;
  std::string format = parsed.count("Format") ? parsed["Format"] : "{%cn} [%tf] %lv %ms";
  // Comes after the checks on the text, so a refused text leaves no folder behind. The log file
  // itself is made by the first Write.
  if (!MakePrivateFolder(dir)) return nullptr;
  auto* client = new FileClient(dir, format, roll);
  Park(client);
  return client;
}

IP7_Trace* P7_Create_Trace(IP7_Client* client, const char* channel_name) {
  auto* file_client = dynamic_cast<FileClient*>(client);
  if (file_client == nullptr || channel_name == nullptr) return nullptr;
  auto* trace = new Trace(file_client, channel_name);
  Park(trace);
  return trace;
}

bool P7_Trace_Embedded(IP7_Trace* trace, uint16_t, int level, IP7_Trace::hModule, const char* format,
                       va_list* args) {
  auto* channel = dynamic_cast<Trace*>(trace);
  if (channel == nullptr || format == nullptr) return false;
  std::string message;
  {
    va_list copy;
    if (args != nullptr) {
      // vsnprintf uses up the list it is given, so each pass works on a copy and the caller's list
      // stays as it was.
      va_copy(copy, *args);
    }
    char small[512];
    // n is the full length without the terminator, even when the text was cut: 511 still fits, 512
    // needs the second pass. Without args the format is printed as plain text, so a '%' in it has
    // no meaning.
    int n = args != nullptr ? vsnprintf(small, sizeof small, format, copy)
                            : snprintf(small, sizeof small, "%s", format);
    if (args != nullptr) va_end(copy);
    if (n < 0) return false;
    if (static_cast<size_t>(n) < sizeof small) {
      message.assign(small, n);
    } else {
      // Room for the terminator that the second pass writes; the resize to n below drops it again.
      message.resize(n + 1);
      if (args != nullptr) {
        va_copy(copy, *args);
        vsnprintf(&message[0], n + 1, format, copy);
        va_end(copy);
      } else {
        snprintf(&message[0], n + 1, "%s", format);
      }
      message.resize(n);
    }
  }
  // Callers end most messages with "\n" themselves: one line end per call.
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) message.pop_back();
  // Line ends inside the message stay, and an empty message still writes a line.
  return channel->Write(level, message);
}

void P7_Set_Clock(P7ClockFunction clock) { g_clock.store(clock); }
