// Durable queue storage: the queue folders, their lock and counters, and
// the message records kept in each queue's journal.
#include "platform/win32/posix/queue_store.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <thread>

#include "platform/win32/posix/codepage.h"
#include "platform/win32/posix/journal.h"
#include "platform/win32/posix/store.h"

namespace korda::win32::mq {
namespace {

constexpr char kMagic[4] = {'K', 'M', 'Q', '1'};
constexpr size_t kHeaderSize = 40;
constexpr size_t kCountersSize = 64;
static_assert(sizeof(SharedCounters) <= kCountersSize, "the counters live in the lock file's first bytes");

void Put32(std::string* out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out->push_back((char)(v >> (8 * i)));
}
void Put64(std::string* out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out->push_back((char)(v >> (8 * i)));
}
uint32_t Get32(const std::string& in, size_t at) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= (uint32_t)(unsigned char)in[at + i] << (8 * i);
  return v;
}
uint64_t Get64(const std::string& in, size_t at) {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v |= (uint64_t)(unsigned char)in[at + i] << (8 * i);
  return v;
}

// FNV-1a over the record without its checksum field.
uint32_t Checksum(const std::string& record) {
  uint32_t h = 2166136261u;
  for (size_t i = 0; i < record.size(); ++i) {
    if (i >= 36 && i < 40) continue;
    h = (h ^ (unsigned char)record[i]) * 16777619u;
  }
  return h;
}

std::string MessageFile(uint64_t sequence) { return SequenceName('m', sequence); }

bool ParseMessageFile(const char* name, uint64_t* sequence) { return ParseSequenceName(name, 'm', sequence); }

bool WriteAll(int fd, const std::string& data) {
  const char* p = data.data();
  size_t n = data.size();
  while (n > 0) {
    ssize_t w = write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= (size_t)w;
  }
  return true;
}

// A new file of the owner only, whatever the umask; flushed to disk.
bool WriteOwnerFile(const std::string& path, const std::string& data) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  bool ok = fchmod(fd, 0600) == 0 && WriteAll(fd, data) && fsync(fd) == 0;
  ok = close(fd) == 0 && ok;
  if (!ok) unlink(path.c_str());
  return ok;
}

bool MakeOwnerFolder(const std::string& path) {
  if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
  return chmod(path.c_str(), 0700) == 0 || errno == EPERM;
}

// The queue folder and its lock file must be the user's own and closed to
// everyone else: this is what keeps other local users from a queue.
bool OwnedAndPrivate(const struct stat& st) { return st.st_uid == geteuid() && (st.st_mode & 077) == 0; }

class FolderLock {
 public:
  FolderLock(std::mutex& mutex, int fd) : guard_(mutex), fd_(fd) {
    while (flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
    }
  }
  ~FolderLock() { flock(fd_, LOCK_UN); }

 private:
  std::lock_guard<std::mutex> guard_;
  int fd_;
};

std::atomic<uint64_t> temp_counter{0};

// t.<pid>.<n>, the name under which the journal makes a segment.
bool IsTempName(const char* name) {
  if (strncmp(name, "t.", 2) != 0) return false;
  const char* p = name + 2;
  int digits = 0;
  for (; *p >= '0' && *p <= '9'; ++p) ++digits;
  if (digits == 0 || *p != '.') return false;
  for (digits = 0, ++p; *p >= '0' && *p <= '9'; ++p) ++digits;
  return digits != 0 && *p == 0;
}

std::vector<std::string> TempFiles(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* d = opendir(folder.c_str())) {
    while (dirent* e = readdir(d)) {
      if (IsTempName(e->d_name)) names.push_back(e->d_name);
    }
    closedir(d);
  }
  return names;
}

// Every segment is made under the lock file's flock, and its temp file is
// renamed into place or removed before the flock is let go: a temp file
// found while holding the flock is the leftover of a process killed while
// making a segment, whatever pid it names (that pid may run again, as
// another process). Looked for once without the flock, so that the open of
// a folder that has none waits for no sender.
void RemoveLeftTempFiles(const std::string& folder, int lock_fd) {
  if (TempFiles(folder).empty()) return;
  while (flock(lock_fd, LOCK_EX) != 0 && errno == EINTR) {
  }
  for (const std::string& name : TempFiles(folder)) unlink((folder + "/" + name).c_str());
  flock(lock_fd, LOCK_UN);
}

// The folders open in this process, for the thread that lets go of the
// segments other processes removed while a handle makes no call.
struct OpenFolders {
  std::mutex mutex;  // guards folders and started
  std::set<QueueFolder*> folders;
  bool started = false;
};

OpenFolders& TheOpenFolders() {
  static OpenFolders* open_folders = new OpenFolders;  // never destroyed: the thread runs until exit
  return *open_folders;
}

}  // namespace

void QueueFolder::Watch(QueueFolder* folder) {
  OpenFolders& open_folders = TheOpenFolders();
  std::lock_guard<std::mutex> lock(open_folders.mutex);
  open_folders.folders.insert(folder);
  if (open_folders.started) return;
  open_folders.started = true;
  std::thread([] {
    for (;;) {
      std::this_thread::sleep_for(std::chrono::seconds(1));
      OpenFolders& all = TheOpenFolders();
      std::lock_guard<std::mutex> guard(all.mutex);
      for (QueueFolder* f : all.folders) f->ReleaseRemoved();
    }
  }).detach();
}

void QueueFolder::ReleaseRemoved() {
  std::unique_lock<std::mutex> lock(lock_mutex_, std::try_to_lock);
  if (lock.owns_lock()) journal_->ReleaseRemoved();  // a busy folder lets go at its own next look
}

std::string SequenceName(char prefix, uint64_t sequence) {
  char name[32];
  snprintf(name, sizeof(name), "%c%020llu", prefix, (unsigned long long)sequence);
  return name;
}

bool ParseSequenceName(const char* name, char prefix, uint64_t* sequence) {
  if (name[0] != prefix || strlen(name) != 21) return false;
  uint64_t v = 0;
  for (const char* p = name + 1; *p; ++p) {
    if (*p < '0' || *p > '9') return false;
    v = v * 10 + (uint64_t)(*p - '0');
  }
  *sequence = v;
  return true;
}

bool SyncFolder(const std::string& folder) {
  int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = fsync(fd) == 0;
  close(fd);
  return ok;
}

std::string Utf8(const wchar_t* wide) {
  std::string out;
  int length = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
  if (length <= 1) return out;
  out.resize((size_t)length);
  WideCharToMultiByte(CP_UTF8, 0, wide, -1, &out[0], length, nullptr, nullptr);
  out.resize((size_t)length - 1);
  return out;
}

bool ParsePathName(const wchar_t* path, std::string* name) {
  if (path == nullptr) return false;
  std::wstring p = path;
  static const std::wstring kPrefix = L".\\private$\\";
  if (p.size() <= kPrefix.size()) return false;
  for (size_t i = 0; i < kPrefix.size(); ++i) {
    wchar_t c = p[i];
    if (c >= L'A' && c <= L'Z') c = (wchar_t)(c - L'A' + L'a');
    if (c != kPrefix[i]) return false;
  }
  std::wstring rest = p.substr(kPrefix.size());
  if (rest.size() > kMaxName || rest.find(L'\\') != std::wstring::npos) return false;
  for (wchar_t c : rest) {
    if (c == 0 || (uint32_t)c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
  }
  *name = Utf8(rest.c_str());
  return !name->empty();
}

bool ParseFormatName(const wchar_t* format_name, std::string* name, std::string* path_name) {
  if (format_name == nullptr) return false;
  static const std::wstring kPrefix = L"DIRECT=OS:";
  std::wstring f = format_name;
  if (f.size() < kPrefix.size()) return false;
  for (size_t i = 0; i < kPrefix.size(); ++i) {
    wchar_t c = f[i];
    if (c >= L'a' && c <= L'z') c = (wchar_t)(c - L'a' + L'A');
    if (c != kPrefix[i]) return false;
  }
  std::wstring path = f.substr(kPrefix.size());
  if (!ParsePathName(path.c_str(), name)) return false;
  *path_name = Utf8(path.c_str());
  return true;
}

std::wstring FormatNameFor(const wchar_t* path_name) { return std::wstring(L"DIRECT=OS:") + path_name; }

std::string QueuesFolder() {
  std::string queues = store::Root() + "/queues";
  MakeOwnerFolder(queues);
  std::string private_queues = queues + "/private$";
  MakeOwnerFolder(private_queues);
  return private_queues;
}

std::string FolderFor(const std::string& name) { return QueuesFolder() + "/" + store::FileNameFor(name); }

std::string EncodeMessage(const Message& m) {
  std::string record(kMagic, 4);
  Put32(&record, (uint32_t)kHeaderSize);
  Put32(&record, (uint32_t)m.body.size());
  Put32(&record, (uint32_t)m.label.size());
  Put32(&record, m.has_label ? 1u : 0u);
  Put32(&record, m.app_specific);
  Put32(&record, m.delivery);
  Put64(&record, (uint64_t)m.sent_time);
  Put32(&record, 0);  // checksum, set below
  for (wchar_t c : m.label) Put32(&record, (uint32_t)c);
  record += m.body;
  uint32_t sum = Checksum(record);
  for (int i = 0; i < 4; ++i) record[36 + i] = (char)(sum >> (8 * i));
  return record;
}

bool DecodeMessage(const std::string& record, Message* m) {
  if (record.size() < kHeaderSize || memcmp(record.data(), kMagic, 4) != 0) return false;
  if (Get32(record, 4) != kHeaderSize) return false;
  uint64_t body = Get32(record, 8), label = Get32(record, 12);
  if (body > kMaxBody || label > kMaxLabel || record.size() != kHeaderSize + label * 4 + body) return false;
  if (Get32(record, 36) != Checksum(record)) return false;
  m->has_label = (Get32(record, 16) & 1) != 0;
  m->app_specific = Get32(record, 20);
  m->delivery = (uint8_t)Get32(record, 24);
  m->sent_time = (int64_t)Get64(record, 28);
  m->label.clear();
  for (uint64_t i = 0; i < label; ++i) m->label.push_back((wchar_t)Get32(record, kHeaderSize + i * 4));
  m->body = record.substr(kHeaderSize + label * 4);
  return true;
}

HRESULT QueueFolder::Create(const std::string& name, const std::string& path_name, const std::string& label) {
  std::string folder = FolderFor(name);
  if (mkdir(folder.c_str(), 0700) != 0) {
    if (errno == EEXIST) return MQ_ERROR_QUEUE_EXISTS;
    if (errno == ENAMETOOLONG) return MQ_ERROR_ILLEGAL_QUEUE_PATHNAME;
    int error = errno;
    fprintf(stderr, "winport: cannot create the queue folder %s: %s\n", folder.c_str(), strerror(error));
    return error == ENOSPC || error == EDQUOT ? MQ_ERROR_INSUFFICIENT_RESOURCES
                                              : MQ_ERROR_MESSAGE_STORAGE_FAILED;
  }
  chmod(folder.c_str(), 0700);
  // The lock file last: a queue whose creation was cut short gets it at its first open.
  if (!WriteOwnerFile(folder + "/queue", "path=" + path_name + "\nlabel=" + label + "\n")) {
    int error = errno;
    fprintf(stderr, "winport: cannot write %s/queue: %s\n", folder.c_str(), strerror(error));
    rmdir(folder.c_str());  // no half-made queue: a later create starts afresh
    return error == ENOSPC || error == EDQUOT ? MQ_ERROR_INSUFFICIENT_RESOURCES
                                              : MQ_ERROR_MESSAGE_STORAGE_FAILED;
  }
  SyncFolder(folder);
  SyncFolder(QueuesFolder());
  return MQ_OK;
}

HRESULT QueueFolder::Open(const std::string& name, std::unique_ptr<QueueFolder>* out) {
  std::string folder = FolderFor(name);
  struct stat st;
  if (lstat(folder.c_str(), &st) != 0) return errno == ENOENT ? MQ_ERROR_QUEUE_NOT_FOUND : MQ_ERROR_ACCESS_DENIED;
  if (!S_ISDIR(st.st_mode) || !OwnedAndPrivate(st)) {
    fprintf(stderr, "winport: queue folder %s refused: not a private folder of this user\n", folder.c_str());
    return MQ_ERROR_ACCESS_DENIED;
  }
  std::string lock = folder + "/lock";
  int fd = open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    if (errno == ENOENT) return MQ_ERROR_QUEUE_NOT_FOUND;  // deleted meanwhile
    fprintf(stderr, "winport: cannot open the queue lock %s: %s\n", lock.c_str(), strerror(errno));
    return MQ_ERROR_ACCESS_DENIED;
  }
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
    close(fd);
    return MQ_ERROR_ACCESS_DENIED;
  }
  if ((st.st_mode & 077) != 0) fchmod(fd, 0600);
  // The counters' blocks are allocated before they are mapped: a page of a
  // sparse file with no room left on the disk raises SIGBUS when touched.
  if (st.st_size < (off_t)kCountersSize || st.st_blocks * 512 < (blkcnt_t)kCountersSize) {
    int error = posix_fallocate(fd, 0, kCountersSize);
    if (error != 0) {
      close(fd);
      fprintf(stderr, "winport: cannot allocate the queue lock %s: %s\n", lock.c_str(), strerror(error));
      return error == ENOSPC || error == EDQUOT ? MQ_ERROR_INSUFFICIENT_RESOURCES
                                                : MQ_ERROR_MESSAGE_STORAGE_FAILED;
    }
  }
  void* map = mmap(nullptr, kCountersSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (map == MAP_FAILED) {
    close(fd);
    return MQ_ERROR_INSUFFICIENT_RESOURCES;
  }
  RemoveLeftTempFiles(folder, fd);
  std::unique_ptr<QueueFolder> q(new QueueFolder);
  q->path_ = folder;
  q->lock_fd_ = fd;
  q->counters_ = static_cast<SharedCounters*>(map);
  q->journal_.reset(new Journal(folder, q->counters_));
  Watch(q.get());
  *out = std::move(q);
  return MQ_OK;
}

QueueFolder::QueueFolder() = default;

QueueFolder::~QueueFolder() {
  if (journal_) {
    OpenFolders& open_folders = TheOpenFolders();
    std::lock_guard<std::mutex> lock(open_folders.mutex);
    open_folders.folders.erase(this);
  }
  journal_.reset();
  if (counters_) munmap(counters_, kCountersSize);
  if (lock_fd_ >= 0) close(lock_fd_);
}

HRESULT QueueFolder::Delete(const std::string& name) {
  std::unique_ptr<QueueFolder> q;
  HRESULT hr = Open(name, &q);
  if (hr != MQ_OK) return hr;
  // Renamed away under the lock, so that the name is free at once and no
  // sender can put a message into a folder that is going.
  std::string trash = QueuesFolder() + "/.deleted." + std::to_string(getpid()) + "." +
                      std::to_string(temp_counter.fetch_add(1));
  {
    FolderLock lock(q->lock_mutex_, q->lock_fd_);
    if (q->Deleted()) return MQ_ERROR_QUEUE_NOT_FOUND;
    q->counters_->deleted.store(1, std::memory_order_release);
    q->counters_->changes.fetch_add(1, std::memory_order_acq_rel);
    if (rename(q->path_.c_str(), trash.c_str()) != 0) {
      fprintf(stderr, "winport: cannot remove the queue folder %s: %s\n", q->path_.c_str(), strerror(errno));
      q->counters_->deleted.store(0, std::memory_order_release);
      return MQ_ERROR_ACCESS_DENIED;
    }
  }
  store::RemoveTree(trash);
  SyncFolder(QueuesFolder());
  return MQ_OK;
}

// Messages of the one-file-per-message form, written by earlier versions:
// each goes into the journal under its own sequence, in order, and its file
// is removed once the journal is on disk and the lock file's `moved`
// counter (synced) says so. A file up to that counter, or whose sequence
// the journal holds, was moved before (by a process killed before the
// removal) and is only removed. New messages take sequences above every
// old file's, so a move that stopped (a full disk) is taken up again later
// and never meets a new message's number. True when no old file is left.
bool QueueFolder::MoveOldMessages(bool have_flock) {
  std::vector<uint64_t> old;
  DIR* d = opendir(path_.c_str());
  if (!d) return false;
  while (dirent* e = readdir(d)) {
    uint64_t s;
    if (ParseMessageFile(e->d_name, &s)) old.push_back(s);
  }
  closedir(d);
  if (old.empty()) return true;
  if (!have_flock) {
    while (flock(lock_fd_, LOCK_EX) != 0 && errno == EINTR) {
    }
    bool done = MoveOldMessages(true);
    flock(lock_fd_, LOCK_UN);
    return done;
  }
  journal_->Refresh();
  std::sort(old.begin(), old.end());
  old_ceiling_ = std::max(old_ceiling_, old.back());
  if (counters_->next_sequence.load() <= old.back()) counters_->next_sequence.store(old.back() + 1);
  uint64_t moved_before = counters_->moved.load();
  std::vector<std::string> moved;
  std::vector<Journal::Ticket> tickets;
  uint64_t last = 0;
  bool complete = true;
  for (uint64_t sequence : old) {
    std::string file = path_ + "/" + MessageFile(sequence);
    std::string record;
    Message m;
    if (!store::ReadAll(file, &record) || !DecodeMessage(record, &m)) {
      // Never deleted unread, also when it is named like a moved one.
      std::string damaged = path_ + "/damaged";
      MakeOwnerFolder(damaged);
      std::string target = damaged + "/" + MessageFile(sequence);
      for (int n = 1; access(target.c_str(), F_OK) == 0; ++n)
        target = damaged + "/" + MessageFile(sequence) + "." + std::to_string(n);
      fprintf(stderr, "winport: damaged message %s moved to %s\n", file.c_str(), target.c_str());
      rename(file.c_str(), target.c_str());
      continue;
    }
    if (sequence <= moved_before || journal_->Holds(sequence)) {
      moved.push_back(file);
      last = std::max(last, sequence);  // a move killed before its end: its records count now
      continue;
    }
    Journal::Ticket ticket;
    uint64_t at = sequence;
    HRESULT hr = journal_->Add(&at, record, &ticket, true);
    if (hr == Journal::kListedAgain) hr = journal_->Add(&at, record, &ticket, true);
    if (hr != MQ_OK) {
      complete = false;  // taken up again later, from this one on
      break;
    }
    tickets.push_back(ticket);
    moved.push_back(file);
    last = sequence;
  }
  for (const Journal::Ticket& ticket : tickets) {
    if (!journal_->Sync(ticket)) return false;  // the files stay: read again later
  }
  if (last > moved_before) {
    counters_->moved.store(last);
    if (msync(counters_, kCountersSize, MS_SYNC) != 0) return false;
  }
  for (const std::string& file : moved) unlink(file.c_str());
  SyncFolder(path_);
  counters_->changes.fetch_add(1, std::memory_order_acq_rel);
  return complete;
}

// The counters live in page cache, which a killed process never loses;
// after a machine crash they may lag behind the journal: every send takes
// the next sequence after the journal's highest as well. A move that
// stopped is tried again at most once a second.
void QueueFolder::Prepare(bool have_flock) {
  if (prepared_) return;
  long long now = store::MonotonicMs();
  if (retry_at_ != 0 && now < retry_at_) return;
  if (MoveOldMessages(have_flock)) {
    prepared_ = true;
  } else {
    retry_at_ = now + 1000;
  }
}

std::vector<uint64_t> QueueFolder::List() {
  std::lock_guard<std::mutex> lock(lock_mutex_);
  Prepare(false);
  journal_->Refresh();
  // Once no old file is left, every moved message counts.
  return journal_->Pending(prepared_ ? ~0ull : counters_->moved.load(std::memory_order_acquire));
}

HRESULT QueueFolder::Append(const Message& message) {
  std::string record = EncodeMessage(message);
  Journal::Ticket ticket;
  {
    FolderLock lock(lock_mutex_, lock_fd_);
    if (Deleted()) return MQ_ERROR_QUEUE_DELETED;
    Prepare(true);
    HRESULT hr = Journal::kListedAgain;
    uint64_t sequence = 0;
    for (int tries = 0; hr == Journal::kListedAgain && tries < 3; ++tries) {
      journal_->Refresh();
      sequence =
          std::max({counters_->next_sequence.load(), journal_->HighestSequence() + 1, old_ceiling_ + 1});
      hr = journal_->Add(&sequence, record, &ticket);
    }
    if (hr == Journal::kListedAgain) hr = MQ_ERROR_MESSAGE_STORAGE_FAILED;
    if (hr != MQ_OK) return hr;
    counters_->next_sequence.store(sequence + 1);
    counters_->changes.fetch_add(1, std::memory_order_acq_rel);
  }
  // A send returns only once its record is on disk; senders that arrive
  // together share the data sync.
  if (!journal_->Sync(ticket)) return Deleted() ? MQ_ERROR_QUEUE_DELETED : MQ_ERROR_MESSAGE_STORAGE_FAILED;
  return MQ_OK;
}

QueueFolder::ReadResult QueueFolder::Read(uint64_t sequence, Message* message) {
  std::lock_guard<std::mutex> lock(lock_mutex_);
  Prepare(false);
  switch (journal_->Read(sequence, message)) {
    case Journal::kRead:
      return kRead;
    case Journal::kDamaged:
      return kDamaged;
    default:
      return kGone;
  }
}

bool QueueFolder::Remove(uint64_t sequence, uint64_t* changes_after) {
  Journal::Ticket ticket;
  {
    FolderLock lock(lock_mutex_, lock_fd_);
    Prepare(true);
    journal_->Refresh();
    if (!journal_->Take(sequence, &ticket)) return false;
    *changes_after = counters_->changes.fetch_add(1, std::memory_order_acq_rel) + 1;
  }
  journal_->Sync(ticket);  // a received message does not come back
  return true;
}

std::vector<std::string> QueueNames() {
  std::vector<std::string> names;
  for (const std::string& file : store::ListDirectory(QueuesFolder())) {
    if (file.empty() || file[0] == '.') continue;  // deleted queues on their way out
    std::string name = store::NameFromFileName(file);
    if (!name.empty()) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace korda::win32::mq
