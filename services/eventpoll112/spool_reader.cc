#include "spool_reader.h"

#include "globals.h"
#include "linux-common/guarded.h"
#include "linux-common/helpers.h"
#include "linux-common/hostconnect.h"
#include "log.h"
#include "object_polls.h"
#include "params.h"
#include "replies.h"
#include "spool_files.h"

#include "linux-common/spool_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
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
#include <thread>
#include <vector>

namespace {

// Releases the spool file's name on every way out of WorkWithFile.
class FileRelease {
 public:
  explicit FileRelease(const char* name) : name_(name) {}
  ~FileRelease() { RemoveFromFiles(name_); }
  FileRelease(const FileRelease&) = delete;
  FileRelease& operator=(const FileRelease&) = delete;

 private:
  const char* name_;
};

// What the folder could not record. A spool file in a folder that turned
// read-only would otherwise send its first events again at every scan (the
// position file cannot be made) and be parsed again for good once done (it
// cannot be removed). Held in memory: after a restart a card may go once more.
class Unrecorded {
 public:
  // The position that posPath should hold, 0 when none is held here.
  int Position(const std::string& posPath) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = positions_.find(posPath);
    return it == positions_.end() ? 0 : it->second;
  }
  void SetPosition(const std::string& posPath, int position) {
    std::lock_guard<std::mutex> lock(mutex_);
    positions_[posPath] = position;
  }
  bool Done(const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex_);
    return done_.count(path) != 0;
  }
  void SetDone(const std::string& path, bool done) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (done)
      done_.insert(path);
    else
      done_.erase(path);
  }
  void Forget(const std::string& posPath) {
    std::lock_guard<std::mutex> lock(mutex_);
    positions_.erase(posPath);
  }

 private:
  std::mutex mutex_;
  std::map<std::string, int> positions_;
  std::set<std::string> done_;
};

Unrecorded unrecorded;

// Blocks whose last pass ended at an event that waits for its object, with
// nothing left that could go. Passing such a block again finds the same
// until a waiting event may go or be dropped (ObjectWaitsChanges), so it is
// passed over meanwhile: a block of many waiting events would otherwise be
// read and parsed whole at every scan. The file's identity is kept too, so a
// file put in its place under the same name is read.
class WaitingBlocks {
 public:
  bool Unchanged(const std::string& path, const struct stat& st, uint64_t changes) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = blocks_.find(path);
    return it != blocks_.end() && it->second.changes == changes && it->second.inode == st.st_ino &&
           it->second.size == st.st_size && it->second.mtime == st.st_mtime;
  }
  void Settle(const std::string& path, uint64_t changes) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return Forget(path);
    std::lock_guard<std::mutex> lock(mutex_);
    blocks_[path] = Pass{changes, st.st_ino, st.st_size, st.st_mtime};
  }
  void Forget(const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex_);
    blocks_.erase(path);
  }

 private:
  struct Pass {
    uint64_t changes;  // ObjectWaitsChanges before the pass
    ino_t inode;
    off_t size;
    time_t mtime;
  };
  std::mutex mutex_;
  std::map<std::string, Pass> blocks_;
};

WaitingBlocks waitingBlocks;

constexpr size_t kReadPiece = 256 * 1024;

// Removes a spool file whose events are all handled, then its position file;
// false (logged with the system's text) when the spool file stays.
bool RemoveDone(const std::string& path, const std::string& posPath) {
  // The spool file goes first: a crash before the position file is removed
  // then leaves a stray position file, never a file whose events are sent again.
  if (remove(path.c_str()) != 0 && errno != ENOENT) {
    MyLogFunction("%s [%s] failed: %s!\n", "remove file", path.c_str(), strerror(errno));
    unrecorded.SetDone(path, true);
    return false;
  }
  unrecorded.SetDone(path, false);
  unrecorded.Forget(posPath);
  waitingBlocks.Forget(path);
  ForgetObjectPolls(posPath);
  // Left by a kill during a reordering, if ever.
  remove((path + ".new").c_str());
  MyLogFunction("%s [%s] !\n", "remove file", path.c_str());
  remove(posPath.c_str());
  MyLogFunction("%s [%s] !\n", "remove file", posPath.c_str());
  return true;
}

// A sender's names sort in the order its blocks were written (SaveJSON), those
// from before the sequence first: an object's events of two blocks, and the
// holds between blocks, follow that order.
int ByteOrder(const struct dirent** a, const struct dirent** b) { return strcmp((*a)->d_name, (*b)->d_name); }

bool HasJsonEnding(const char* name) {
  const char* dot = strrchr(name, '.');
  return strcmp(dot ? dot + 1 : name, "json") == 0;
}

int HandleFile(const char* name, int64_t sender) {
  const std::string path = std::string(kDataDir) + "/" + name;
  const std::string posPath = path + ".pos";
  if (unrecorded.Done(path)) return RemoveDone(path, posPath) ? 0 : -1;

  struct stat st {};
  const bool found = stat(path.c_str(), &st) == 0;
  // 0 or below: no age limit (a negative setting must not make every file old).
  if (gp.DELETEOLDFILESINDAYS > 0 && found &&
      static_cast<int64_t>(time(nullptr)) - st.st_mtime > gp.DELETEOLDFILESINDAYS * 86400) {
    remove(path.c_str());
    remove(posPath.c_str());
    remove((path + ".new").c_str());
    waitingBlocks.Forget(path);
    ForgetObjectPolls(posPath);
    MyLogFunction("%s [%s]  - old age!\n", "remove file", path.c_str());
    return 0;
  }
  // Read before the pass: whatever happens during it is seen at the next scan.
  uint64_t changes = ObjectWaitsChanges();
  if (found && waitingBlocks.Unchanged(path, st, changes)) return 0;
  waitingBlocks.Forget(path);

  std::unique_ptr<FILE, int (*)(FILE*)> f(fopen(path.c_str(), "r+"), fclose);
  if (!f) return -2;
  // A FIFO or a device under a block's name would keep the reader, and a
  // stop, waiting on it for good: it is left where it is, unread.
  if (fstat(fileno(f.get()), &st) != 0 || !S_ISREG(st.st_mode)) return -2;
  // The file is read in pieces, never held whole: a first read-through only
  // checks that all of it can be read.
  const size_t size = static_cast<size_t>(st.st_size);
  size_t got = 0;
  {
    std::unique_ptr<char[]> piece(new (std::nothrow) char[kReadPiece]);
    if (!piece) return -3;
    for (size_t n; (n = fread(piece.get(), 1, kReadPiece, f.get())) > 0;) got += n;
  }
  if (got < size) {
    f.reset();
    remove(path.c_str());
    ForgetObjectPolls(posPath);
    MyLogFunction("%s [%s] - bad size!\n", "remove file", path.c_str());
    return -4;
  }

  auto position = [&] { return std::max(ReadPosition(posPath.c_str()), unrecorded.Position(posPath)); };
  int r = ParseSpoolFile(f.get(), sender, position(), posPath.c_str());
  // An event waits for its object: the events of known objects behind it go
  // first, so that no alarm is held by another object's wait. Once they are
  // sent only waiting events are left, and the next reordering finds nothing
  // to move; the bound only keeps a scan short.
  int moved = 1;
  for (int reordered = 0; r == kEventStepWaits && reordered < 4; ++reordered) {
    const int at = position();
    moved = PutWaitingEventsLast(f.get(), path.c_str(), sender, at, posPath.c_str());
    if (moved != 1) break;
    f.reset(fopen(path.c_str(), "r+"));
    if (!f) return -2;
    changes = ObjectWaitsChanges();
    r = ParseSpoolFile(f.get(), sender, at, posPath.c_str());
  }
  f.reset();
  if (r == 10) return RemoveDone(path, posPath) ? 0 : -1;
  if (r == kEventStepWaits && moved == 0 && !terminated) waitingBlocks.Settle(path, changes);
  // What stops this block now is no wait for an object: later blocks need
  // not keep its objects' events back.
  if (r < 0) HoldObjects(sender, posPath, {});
  return r < 0 ? -1 : 0;
}

}  // namespace

int file_select(const struct dirent* entry) { return strcmp(entry->d_name, ".json") != 0; }

bool AddFile(const char* name) { return name && gfiles.Take(kDataDir, name); }

int WorkWithFile(const char* name, int64_t sender) {
  if (!name) return -1;
  FileRelease release(name);
  return RunGuarded([&] { return HandleFile(name, sender); }, -10, -20);
}

void ReadDir() {
  // A spool file removed by hand ends its waits too: otherwise the events of
  // its objects in later blocks would wait for it for good.
  for (const std::string& block : BlocksWithWaits()) {
    const size_t pos = block.size() > 4 ? block.size() - 4 : 0;
    if (block.compare(pos, 4, ".pos") == 0 && access(block.substr(0, pos).c_str(), F_OK) != 0 && errno == ENOENT) {
      ForgetObjectPolls(block);
    }
  }
  struct dirent** list = nullptr;
  std::string folder = std::string("./") + kDataDir;
  int n = scandir(folder.c_str(), &list, file_select, ByteOrder);
  if (n < 0) {
    perror("scandir");
    return;
  }
  for (int i = 0; i < n; ++i) {
    const char* name = list[i]->d_name;
    if (!terminated && strlen(name) > 5 && HasJsonEnding(name) && !gfiles.Contains(name)) {
      std::vector<std::string> parts = split(name, "_");
      int64_t sender = parts.empty() ? 0 : GetIntValue(parts[0].c_str());
      if (sendersout && sendersout->GetBySIndex(static_cast<uint64_t>(sender)).pointer && AddFile(name)) {
        WorkWithFile(name, sender);
      }
    }
    usleep(50);
  }
  for (int i = 0; i < n; ++i) free(list[i]);
  free(list);
}

void* WorkWithVardunReader(void*) {
  RunSpoolReader(terminated, ReadDir);
  return nullptr;
}

bool EventWaitsForItsObject(const EVENT* ev, int64_t sender, const char* posPath) {
  return ev && AwaitObjectPoll(sender, posPath ? posPath : "", ev->object_id);
}

int FileEventStep(CardSession* session, const EVENT* ev, int j, int n, int64_t sender, const char* posPath) {
  // Before the first object list no card can be built: the file waits for a
  // later scan as a whole (no pause per event, so a stop is seen at once).
  // After a stop request no new event is begun: the position file then holds
  // exactly what was sent, and the rest goes out after the next start.
  if (!StartData || terminated) return 0;
  // An object not listed yet: the event waits for its sender's next object
  // poll rather than be lost (dropped only if that poll lacks it too).
  if (EventWaitsForItsObject(ev, sender, posPath)) return kEventStepWaits;
  for (int k = 1; k <= 4; ++k) {
    MyLogFunction("Preparing for sending card to 112 [%d server]...\n", k);
    int r = SendCardto112(gp.nodes[k - 1], session, ev, sender);
    if (r == 0) {
      MyLogFunction("The card to 112 [%d server] was sent successfully or function ignored!\n", k);
      if (SavePosition(j, n, posPath) != 1) {
        // The card went: it must not go again at the next scan.
        MyLogFunction("Can't save position [%s]: %s!\n", posPath, strerror(errno));
        if (posPath) unrecorded.SetPosition(posPath, j);
      }
      return j == n ? 10 : kEventStepNext;
    }
    MyLogFunction("The card to 112 [%d server] is not sent! ErrorCode = %d\n", k, r);
  }
  sleep(1);
  return 0;
}
