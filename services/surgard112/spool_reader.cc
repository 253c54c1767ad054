#include "spool_reader.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "card_sender.h"
#include "frames.h"
#include "linux-common/helpers.h"
#include "linux-common/spool_files.h"
#include "program_log.h"
#include "program_state.h"
#include "settings.h"
#include "spool_file.h"

namespace {

using Clock = std::chrono::steady_clock;

// Files that stayed after their handling, with when to try them again. One
// file that no node takes (or that cannot be read) must not hold back the
// alarms behind it, nor be hammered on every scan.
class RetryPauses {
 public:
  bool Waiting(const std::string& name) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = pauses_.find(name);
    return it != pauses_.end() && Clock::now() < it->second.next;
  }
  void Kept(const std::string& name) {
    std::lock_guard<std::mutex> lock(mutex_);
    Pause& p = pauses_[name];
    p.seconds = p.seconds == 0 ? 1 : std::min(p.seconds * 2, kMaxRetryPauseSeconds);
    p.next = Clock::now() + std::chrono::seconds(p.seconds);
  }
  void Done(const std::string& name) {
    std::lock_guard<std::mutex> lock(mutex_);
    pauses_.erase(name);
  }
  // Forgets files that are no longer in the folder.
  void Keep(const std::set<std::string>& present) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = pauses_.begin(); it != pauses_.end();)
      it = present.count(it->first) ? std::next(it) : pauses_.erase(it);
  }

 private:
  struct Pause {
    int seconds = 0;
    Clock::time_point next;
  };
  std::mutex mutex_;
  std::map<std::string, Pause> pauses_;
};

RetryPauses retry_pauses;

// Files whose card went (or whose handling is otherwise over) but that could
// not be removed. Sending the card again at every retry would make a new
// incident at 112 each time: such a file is only removed, never handled again
// (after a restart its card may go once more).
class HandledFiles {
 public:
  bool Contains(const std::string& name) {
    std::lock_guard<std::mutex> lock(mutex_);
    return names_.count(name) != 0;
  }
  void Add(const std::string& name) {
    std::lock_guard<std::mutex> lock(mutex_);
    names_.insert(name);
  }
  void Erase(const std::string& name) {
    std::lock_guard<std::mutex> lock(mutex_);
    names_.erase(name);
  }
  // Forgets files that are no longer in the folder.
  void Keep(const std::set<std::string>& present) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = names_.begin(); it != names_.end();)
      it = present.count(*it) ? std::next(it) : names_.erase(it);
  }

 private:
  std::mutex mutex_;
  std::set<std::string> names_;
};

HandledFiles handled_files;

// Releases a taken file on every way out of its handling.
class TakenFile {
 public:
  explicit TakenFile(const char* name) : name_(name) {}
  ~TakenFile() { RemoveFromFiles(name_); }
  TakenFile(const TakenFile&) = delete;
  TakenFile& operator=(const TakenFile&) = delete;

 private:
  const char* name_;
};

bool IsSpoolName(const char* name) {
  if (strlen(name) <= 5) return false;
  const char* dot = strrchr(name, '.');
  return dot && strcmp(dot + 1, "dat") == 0;
}

std::string SpoolPath(const char* name) { return std::string(kSpoolDir) + "/" + name; }

// Removes a file whose handling is over; false (logged with the system's
// text, the file remembered as handled) when it stays.
bool RemoveHandled(const char* name, const std::string& path) {
  if (remove(path.c_str()) == 0 || errno == ENOENT) {
    handled_files.Erase(name);
    return true;
  }
  MyLogFunction("Remove file [%s] failed: %s!\n", path.c_str(), strerror(errno));
  handled_files.Add(name);
  return false;
}

int Handle(const char* name, integrationSoapProxy& proxy) {
  std::string path = SpoolPath(name);
  if (handled_files.Contains(name)) {
    if (!RemoveHandled(name, path)) return -1;
    MyLogFunction("%s [%s] !\n", "Remove file", path.c_str());
    return 0;
  }
  MyLogFunction("%s [%s] ...\n", "Working with file", name);
  struct stat st;
  if (gp.DELETEOLDFILESINDAYS > 0 && stat(path.c_str(), &st) == 0 &&
      time(nullptr) - st.st_mtime > gp.DELETEOLDFILESINDAYS * 86400) {
    if (!RemoveHandled(name, path)) return -1;
    MyLogFunction("%s [%s]  - old age!\n", "Remove file", path.c_str());
    return 0;
  }
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return -2;
  std::unique_ptr<FILE, int (*)(FILE*)> closer(f, fclose);
  // Only a regular file can hold a frame; anything else under a spool name
  // stays for whoever put it there.
  if (fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode)) return -2;
  fseek(f, 0, SEEK_END);
  long length = ftell(f);
  fseek(f, 0, SEEK_SET);
  if (length < 0) return -3;
  // One byte more, zero: the parsers may treat the frame as text.
  std::vector<char> buffer(static_cast<size_t>(length) + 1, '\0');
  if (fread(buffer.data(), 1, static_cast<size_t>(length), f) < static_cast<size_t>(length)) {
    closer.reset();
    if (RemoveHandled(name, path)) MyLogFunction("%s [%s] - bad size!\n", "Remove file", path.c_str());
    return -4;
  }
  closer.reset();

  std::unique_ptr<MF> frame;
  int parsed = ParseData(buffer.data(), length, false, &frame);
  if (frame) frame->receivedTime = SpoolFileTime(name);
  MyLogFunction("%s [%s] - result [%d]!\n", "Parse file ", path.c_str(), parsed);
  int result = -1;
  if (parsed == 0 && frame) {
    bool sent = false;
    for (int n = 1; n <= kNodeCount && !sent; ++n) {
      MyLogFunction("Preparing for sending card to 112 [%d server]...\n", n);
      int r = SendCardto112(gp.nodes[n - 1], proxy, frame.get());
      if (r == 0) {
        MyLogFunction("The card to 112 [%d server] was sent successfully or function ignored!\n", n);
        sent = true;
        if (RemoveHandled(name, path)) {
          MyLogFunction("%s [%s] !\n", "Remove file", path.c_str());
          result = 0;
        }
      } else {
        MyLogFunction("The card to 112 [%d server] is not sent! ErrorCode = %d\n", n, r);
      }
    }
    if (!sent) MyLogFunction("The card to 112 is not sent on %d servers!\n", kNodeCount);
  } else if (parsed == 2) {
    MyLogFunction("%s [%s]!\n", "Surgard heartbeat protocol - remove file", path.c_str());
    RemoveHandled(name, path);
  } else if (parsed == -10 || parsed == 0) {
    MyLogFunction("%s [%s]!\n", "Unknown protocol - remove file", path.c_str());
    RemoveHandled(name, path);
  }
  MyLogFunction("[%s] - result [%d]!\n", path.c_str(), parsed);
  return result;
}

}  // namespace

int file_select(const struct dirent* entry) { return strcmp(entry->d_name, ".dat") != 0; }

int AddFile(const char* name) {
  if (!name) return 0;
  if (!gfiles.Take(kSpoolDir, name)) return 0;
  MyLogFunction("%s %s!\n", "Add file to queue", SpoolPath(name).c_str());
  return 1;
}

int WorkWithFile(const char* name, integrationSoapProxy& proxy) {
  if (!name) return -1;
  TakenFile taken(name);
  try {
    return Handle(name, proxy);
  } catch (const std::exception& e) {
    MyLogFunction("[%s]\n", e.what());
    return -10;
  } catch (...) {
    printf("undefine error !\n");
    return -20;
  }
}

void ReadDir() {
  struct dirent** list = nullptr;
  int count = scandir((std::string("./") + kSpoolDir).c_str(), &list, file_select, alphasort);
  if (count < 0) {
    perror("scandir");
    return;
  }
  std::unique_ptr<struct dirent*, void (*)(struct dirent**)> entries(list, [](struct dirent** l) {
    free(l);
  });
  std::vector<std::string> names;
  for (int i = 0; i < count; ++i) {
    names.push_back(list[i]->d_name);
    free(list[i]);
  }
  try {
    integrationSoapProxy proxy;
    if (gp.DBGLEVEL >= 10) {
      std::string date = GetDate();
      std::string recv = std::string("logs") + "/soap_recv_" + date + ".log";
      std::string sent = std::string("logs") + "/soap_sent_" + date + ".log";
      std::string mem = std::string("logs") + "/soap_mem_" + date + ".log";
      proxy.SetMessageLogs(recv.c_str(), sent.c_str(), mem.c_str());
    }
    std::set<std::string> present(names.begin(), names.end());
    retry_pauses.Keep(present);
    handled_files.Keep(present);
    for (const std::string& name : names) {
      if (terminated) break;
      if (!IsSpoolName(name.c_str()) || retry_pauses.Waiting(name)) continue;
      MyLogFunction("%s %s!\n", "Adding file to queue", SpoolPath(name.c_str()).c_str());
      if (!AddFile(name.c_str())) continue;
      WorkWithFile(name.c_str(), proxy);
      if (access(SpoolPath(name.c_str()).c_str(), F_OK) == 0)
        retry_pauses.Kept(name);
      else
        retry_pauses.Done(name);
      usleep(50);
    }
  } catch (const std::exception& e) {
    printf("%s\n", e.what());
  } catch (...) {
    printf("undefine error !\n");
  }
}

void* WorkReader(void*) {
  RunSpoolReader(terminated, ReadDir);
  return nullptr;
}
