// A queue's journal: records appended to preallocated segments, marked in
// place when received. See journal.h for the layout.
#include "platform/win32/posix/journal.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>

#include "platform/win32/posix/faults.h"
#include "platform/win32/posix/queue_store.h"

namespace korda::win32::mq {
namespace {

constexpr uint32_t kMagic = 0x314A4D4Bu;  // "KMJ1"
constexpr uint32_t kTaken = 0x4E4B4154u;  // "TAKN"
constexpr uint32_t kMoved = 0x4D444C4Fu;  // "OLDM"
constexpr size_t kHeader = 32;
constexpr off_t kSegmentBytes = 4 * 1024 * 1024;
constexpr size_t kChunk = 16 * 1024;

void Put32(char* at, uint32_t v) {
  for (int i = 0; i < 4; ++i) at[i] = (char)(v >> (8 * i));
}
void Put64(char* at, uint64_t v) {
  for (int i = 0; i < 8; ++i) at[i] = (char)(v >> (8 * i));
}
uint32_t Get32(const char* at) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= (uint32_t)(unsigned char)at[i] << (8 * i);
  return v;
}
uint64_t Get64(const char* at) {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v |= (uint64_t)(unsigned char)at[i] << (8 * i);
  return v;
}

// FNV-1a over the length and the sequence.
uint32_t HeaderSum(const char* header) {
  uint32_t h = 2166136261u;
  for (int i = 4; i < 16; ++i) h = (h ^ (unsigned char)header[i]) * 16777619u;
  return h;
}

bool ValidHeader(const char* header, off_t at, off_t size) {
  return Get32(header) == kMagic && Get32(header + 16) == HeaderSum(header) && Get32(header + 4) <= 2 * kMaxBody &&
         at + (off_t)kHeader + (off_t)Get32(header + 4) <= size;
}

off_t Aligned(off_t n) { return (n + 7) & ~(off_t)7; }

std::string SegmentName(uint64_t first) { return SequenceName('j', first); }

bool PreadAll(int fd, char* out, size_t n, off_t at) {
  while (n > 0) {
    ssize_t r = pread(fd, out, n, at);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    out += r;
    n -= (size_t)r;
    at += r;
  }
  return true;
}

bool PwriteAll(int fd, const char* data, size_t n, off_t at) {
  while (n > 0) {
    ssize_t w = pwrite(fd, data, n, at);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    data += w;
    n -= (size_t)w;
    at += w;
  }
  return true;
}

std::atomic<uint64_t> temp_counter{0};

}  // namespace

struct Journal::Segment {
  ~Segment() {
    if (fd >= 0) close(fd);
  }
  uint64_t first = 0;
  std::string path;
  int fd = -1;
  off_t size = 0;
  off_t end = 0;        // where the next record goes; scanned up to here
  bool sealed = false;  // a newer segment exists: this one gets no more records
  bool scanned = false;  // sealed and read to its end
  uint64_t last_sequence = 0;
  std::set<uint64_t> pending;  // this segment's entries in the journal's pending_
  off_t looked_at = -1;        // a look past a zero word here found no record
  uint64_t looked_for = 0;     // while last_added was this
  std::atomic<uint64_t> last_ticket{0};
  uint64_t synced = 0;  // guarded by the journal's sync_mutex_
  uint64_t failed = 0;  // likewise
};

Journal::Journal(const std::string& folder, SharedCounters* counters) : folder_(folder), counters_(counters) {}

Journal::~Journal() {
  if (folder_fd_ >= 0) close(folder_fd_);
}

// Listed again when a segment was announced in the counters, and also when
// the folder changed: a process killed between making a segment and
// announcing it leaves one that the others must still see.
void Journal::ListSegments() {
  uint64_t generation = counters_->segments.load(std::memory_order_acquire);
  if (folder_fd_ < 0) folder_fd_ = open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  struct stat folder_st;
  bool have_mtime = folder_fd_ >= 0 && fstat(folder_fd_, &folder_st) == 0;
  bool folder_changed = !have_mtime || listed_recent_ || folder_st.st_mtim.tv_sec != listed_mtime_.tv_sec ||
                        folder_st.st_mtim.tv_nsec != listed_mtime_.tv_nsec;
  if (generation == listed_generation_ && !folder_changed) return;
  if (have_mtime) {
    // A change in the same tick of the file system's clock as the last one
    // keeps the time: while the folder's time is that close to now, the
    // next look lists again (a file system of whole seconds: for 2 s).
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    listed_mtime_ = folder_st.st_mtim;
    long long age_ms = (long long)(now.tv_sec - folder_st.st_mtim.tv_sec) * 1000 +
                       (now.tv_nsec - folder_st.st_mtim.tv_nsec) / 1000000;
    listed_recent_ = age_ms < (folder_st.st_mtim.tv_nsec == 0 ? 2000 : 100);
  }
  std::vector<uint64_t> found;
  if (DIR* d = opendir(folder_.c_str())) {
    while (dirent* e = readdir(d)) {
      uint64_t first;
      if (ParseSequenceName(e->d_name, 'j', &first)) found.push_back(first);
    }
    closedir(d);
  }
  std::sort(found.begin(), found.end());
  // A segment removed by another process held only taken records.
  for (auto it = segments_.begin(); it != segments_.end();) {
    if (std::binary_search(found.begin(), found.end(), it->first)) {
      ++it;
      continue;
    }
    for (uint64_t sequence : it->second->pending) pending_.erase(sequence);
    it = segments_.erase(it);
  }
  for (uint64_t first : found) {
    if (segments_.count(first)) continue;
    auto segment = std::make_shared<Segment>();
    segment->first = first;
    segment->path = folder_ + "/" + SegmentName(first);
    segment->fd = open(segment->path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    struct stat st;
    if (segment->fd < 0 || fstat(segment->fd, &st) != 0) continue;  // removed meanwhile
    segment->size = st.st_size;
    if (const char* why = Foreign(*segment, st)) {
      MoveAside(segment->path, why);
      continue;
    }
    segments_[first] = segment;
  }
  for (auto it = segments_.begin(); it != segments_.end(); ++it) it->second->sealed = std::next(it) != segments_.end();
  listed_generation_ = generation;
}

const char* Journal::Foreign(const Segment& segment, const struct stat& st) {
  if (!S_ISREG(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 07777) != 0600)
    return "not the journal's own file";
  char header[kHeader];
  if (st.st_size < (off_t)kHeader || !PreadAll(segment.fd, header, kHeader, 0)) return "too short";
  uint64_t sequence = Get64(header + 8);
  bool belongs = sequence == segment.first || (Get32(header + 24) == kMoved && sequence < segment.first);
  if (Get32(header) == 0) {
    // A segment is renamed into place before its first record: zeros until
    // then; a first record without its magic (a writer killed before it, or
    // a zeroed magic) still has its header.
    if (std::all_of(header, header + kHeader, [](char c) { return c == 0; })) return nullptr;
    if (Get32(header + 16) == HeaderSum(header) && belongs) return nullptr;
    // The first record may be being written right now (its magic comes
    // last, its header may be read half-copied): a moment later it has
    // changed, or it is the same damage still.
    char again[kHeader];
    usleep(20000);
    if (!PreadAll(segment.fd, again, kHeader, 0) || memcmp(again, header, kHeader) != 0) return nullptr;
    return "its first record is damaged or no record";
  }
  if (!ValidHeader(header, 0, st.st_size)) return "its first record is damaged or no record";
  return belongs ? nullptr : "its first record does not belong to its name";
}

void Journal::MoveAside(const std::string& file, const char* why) {
  std::string damaged = folder_ + "/damaged";
  if (mkdir(damaged.c_str(), 0700) != 0 && errno != EEXIST) return;
  std::string base = damaged + "/" + file.substr(file.rfind('/') + 1), target = base;
  for (int n = 1; access(target.c_str(), F_OK) == 0; ++n) target = base + "." + std::to_string(n);
  if (rename(file.c_str(), target.c_str()) != 0) return;  // moved by another process
  fprintf(stderr, "winport: %s is no segment of this journal (%s): moved to %s\n", file.c_str(), why,
          target.c_str());
}

void Journal::Note(uint64_t sequence, const Entry& entry) {
  pending_[sequence] = entry;
  entry.segment->pending.insert(sequence);
}

void Journal::Forget(std::map<uint64_t, Entry>::iterator it) {
  it->second.segment->pending.erase(it->first);
  pending_.erase(it);
}

void Journal::ReleaseRemoved() {
  uint64_t generation = counters_->segments.load(std::memory_order_acquire);
  if (generation == listed_generation_ || generation == released_generation_) return;
  released_generation_ = generation;
  for (auto it = segments_.begin(); it != segments_.end();) {
    struct stat st;
    if (!it->second->sealed || fstat(it->second->fd, &st) != 0 || st.st_nlink != 0) {
      ++it;
      continue;
    }
    for (uint64_t sequence : it->second->pending) pending_.erase(sequence);
    it = segments_.erase(it);
  }
}

void Journal::Refresh() {
  ListSegments();
  for (auto& [first, segment] : segments_) {
    if (!segment->scanned) Scan(*segment, segment);
  }
}

// Reads the records added since the last scan. A record whose header fails
// its checksum is set aside and the next whole one is looked for; so is a
// stretch that begins with a zero word where a whole record follows.
void Journal::Scan(Segment& segment, const std::shared_ptr<Segment>& shared) {
  bool sealed = segment.sealed;  // read before the file: a sealed segment is final
  auto after = segments_.upper_bound(segment.first);
  uint64_t limit = after == segments_.end() ? ~0ull : after->first;
  std::string chunk;
  off_t chunk_at = 0;
  auto header_at = [&](off_t at) -> const char* {
    if (at < chunk_at || at + (off_t)kHeader > chunk_at + (off_t)chunk.size()) {
      size_t n = (size_t)std::min<off_t>((off_t)kChunk, segment.size - at);
      chunk.resize(n);
      if (!PreadAll(segment.fd, &chunk[0], n, at)) {
        chunk.clear();
        return nullptr;
      }
      chunk_at = at;
    }
    return chunk.data() + (at - chunk_at);
  };
  off_t at = segment.end;
  while (at + (off_t)kHeader <= segment.size) {
    const char* h = header_at(at);
    if (h == nullptr) break;
    if (Get32(h) == 0) {
      // The end, unless a whole record follows. In the newest segment that
      // is looked for only when a record was written that this journal has
      // not seen, so that a look at the end costs no reading.
      off_t next = -1;
      if (sealed) {
        next = FindRecord(segment, at + 8);
      } else {
        uint64_t added = counters_->last_added.load(std::memory_order_acquire);
        if (added > highest_ && !(segment.looked_at == at && segment.looked_for == added)) {
          char word[4];
          // A writer puts its magic in before it counts the record.
          if (PreadAll(segment.fd, word, 4, at) && Get32(word) != 0) {
            chunk.clear();
            continue;
          }
          next = FindRecord(segment, at + 8);
          if (next < 0) {
            segment.looked_at = at;
            segment.looked_for = added;
          }
        }
      }
      if (next < 0) break;
      SetAsideRange(segment, at, next);
      at = next;
      continue;
    }
    if (ValidHeader(h, at, segment.size)) {
      uint64_t sequence = Get64(h + 8);
      uint32_t length = Get32(h + 4);
      bool moved = Get32(h + 24) == kMoved;
      bool fits = (moved || sequence >= segment.first) && sequence < limit && pending_.count(sequence) == 0;
      if (!fits) {
        // Not this segment's: delivering it could give a sequence twice.
        SetAsideRange(segment, at, at + Aligned((off_t)kHeader + length));
      } else {
        if (Get32(h + 20) != kTaken) Note(sequence, Entry{shared, at, length, moved});
        highest_ = std::max(highest_, sequence);
        segment.last_sequence = std::max(segment.last_sequence, sequence);
      }
      at += Aligned((off_t)kHeader + length);
      continue;
    }
    off_t next = at + 8;
    while (next + (off_t)kHeader <= segment.size) {
      const char* n = header_at(next);
      if (n == nullptr || ValidHeader(n, next, segment.size)) break;
      next += 8;
    }
    bool found = next + (off_t)kHeader <= segment.size && header_at(next) != nullptr;
    // Without a record after it, the damage reaches to the first zero word.
    off_t stop = next;
    if (!found) {
      stop = at + 8;
      while (stop + 8 <= segment.size) {
        const char* w = header_at(stop);
        if (w == nullptr || Get64(w) == 0) break;
        stop += 8;
      }
    }
    SetAsideRange(segment, at, stop);
    if (!found) {
      // The end: the next record overwrites what was set aside.
      break;
    }
    at = next;
  }
  segment.end = at;
  if (sealed) segment.scanned = true;
}

off_t Journal::FindRecord(const Segment& segment, off_t from) {
  const off_t kStep = 256 * 1024;
  std::string buffer;
  for (off_t at = from; at + (off_t)kHeader <= segment.size; at += kStep) {
    size_t n = (size_t)std::min<off_t>(kStep + (off_t)kHeader, segment.size - at);
    buffer.resize(n);
    if (!PreadAll(segment.fd, &buffer[0], n, at)) return -1;
    for (size_t i = 0; i < (size_t)kStep && i + kHeader <= n; i += 8) {
      if (Get32(&buffer[i]) == kMagic && ValidHeader(&buffer[i], at + (off_t)i, segment.size))
        return at + (off_t)i;
    }
  }
  return -1;
}

void Journal::SetAsideRange(const Segment& segment, off_t from, off_t to) {
  std::string bytes((size_t)(to - from), '\0');
  if (PreadAll(segment.fd, &bytes[0], bytes.size(), from))
    SetAside(SegmentName(segment.first) + "." + std::to_string((long long)from), bytes);
}

std::vector<uint64_t> Journal::Pending(uint64_t moved_up_to) const {
  std::vector<uint64_t> sequences;
  sequences.reserve(pending_.size());
  for (const auto& [sequence, entry] : pending_) {
    if (!entry.moved || sequence <= moved_up_to) sequences.push_back(sequence);
  }
  return sequences;
}

void Journal::SetAside(const std::string& name, const std::string& bytes) {
  std::string damaged = folder_ + "/damaged";
  if (mkdir(damaged.c_str(), 0700) != 0 && errno != EEXIST) return;
  std::string target = damaged + "/" + name;
  int fd = open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return;  // set aside before, by this or another process
  fchmod(fd, 0600);
  bool ok = PwriteAll(fd, bytes.data(), bytes.size(), 0);
  close(fd);
  fprintf(stderr, "winport: damaged record in %s set aside as %s%s\n", folder_.c_str(), target.c_str(),
          ok ? "" : " (incomplete copy)");
}

Journal::ReadResult Journal::Read(uint64_t sequence, Message* message) {
  auto it = pending_.find(sequence);
  if (it == pending_.end()) return kGone;
  Entry entry = it->second;
  std::string record(kHeader + entry.length, '\0');
  bool whole = PreadAll(entry.segment->fd, &record[0], record.size(), entry.offset);
  uint32_t taken = whole ? Get32(&record[20]) : 0;
  if (taken == kTaken) {
    Forget(it);
    return kGone;
  }
  bool header = whole && ValidHeader(record.data(), entry.offset, entry.segment->size) &&
                Get64(&record[8]) == sequence && Get32(&record[4]) == entry.length;
  std::string payload = whole ? record.substr(kHeader) : std::string();
  if (header && taken == 0 && DecodeMessage(payload, message)) {
    message->sequence = sequence;
    return kRead;
  }
  // Set aside under the name a fresh scan would give it, so that it blocks
  // none of the records after it.
  if (!header) {
    SetAside(SegmentName(entry.segment->first) + "." + std::to_string((long long)entry.offset), record);
  } else {
    SetAside(SequenceName('m', sequence), payload);
    char mark[4];
    Put32(mark, kTaken);
    PwriteAll(entry.segment->fd, mark, 4, entry.offset + 20);
  }
  Forget(it);
  counters_->changes.fetch_add(1, std::memory_order_acq_rel);
  // The record set aside may have been the last one waiting in the segment.
  if (entry.segment->sealed) DropIfDone(entry.segment);
  return kDamaged;
}

std::shared_ptr<Journal::Segment> Journal::NewSegment(uint64_t first, off_t size) {
  std::string target = folder_ + "/" + SegmentName(first);
  // Made by a process that did not live to announce it: no 4 MB of zeros
  // for a rename that is bound to fail.
  if (access(target.c_str(), F_OK) == 0) {
    errno = EEXIST;
    return nullptr;
  }
  // A temp name that is taken is a leftover that no open has removed yet
  // (the open removes every one it finds; a process of the same pid in
  // another pid namespace may die making a segment later): the next name.
  std::string temp;
  int fd;
  do {
    temp = folder_ + "/t." + std::to_string(getpid()) + "." + std::to_string(temp_counter.fetch_add(1));
    fd = open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  } while (fd < 0 && errno == EEXIST);
  if (fd < 0) return nullptr;
  // Written out, not only reserved: overwriting blocks that are already the
  // file's own is what keeps a send's data sync free of metadata.
  std::string zeros(256 * 1024, '\0');
  bool ok = fchmod(fd, 0600) == 0;
  for (off_t at = 0; ok && at < size; at += (off_t)zeros.size())
    ok = PwriteAll(fd, zeros.data(), (size_t)std::min<off_t>((off_t)zeros.size(), size - at), at);
  ok = ok && fsync(fd) == 0;
  if (ok && renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) != 0) {
    ok = errno == EINVAL && link(temp.c_str(), target.c_str()) == 0;  // no RENAME_NOREPLACE here
    if (ok) unlink(temp.c_str());
  }
  // The new name is on disk before any send in the segment returns.
  ok = ok && SyncFolder(folder_);
  if (!ok) {
    int error = errno;
    close(fd);
    unlink(temp.c_str());
    errno = error;
    return nullptr;
  }
  // Tests kill the process here, before the segment is announced.
  uint32_t ignored;
  faults::Injected("korda_NewJournalSegment", target.c_str(), &ignored);
  auto segment = std::make_shared<Segment>();
  segment->first = first;
  segment->path = target;
  segment->fd = fd;
  segment->size = size;
  return segment;
}

uint64_t Journal::NextTicket(Segment& segment) {
  segment.last_ticket.store(++tickets_, std::memory_order_release);
  return tickets_;
}

// One line when the journal cannot be written, one when it can again: a
// full disk must not print a line for every send.
void Journal::Failing(bool failing, const std::string& what) {
  if (failing == failing_) return;
  failing_ = failing;
  if (failing) {
    fprintf(stderr, "winport: %s (further failures are not reported until a send works)\n", what.c_str());
  } else {
    fprintf(stderr, "winport: the journal in %s takes messages again\n", folder_.c_str());
  }
}

HRESULT Journal::Add(uint64_t* sequence_io, const std::string& payload, Ticket* ticket, bool moved) {
  off_t need = Aligned((off_t)(kHeader + payload.size()));
  std::shared_ptr<Segment> tail = segments_.empty() ? nullptr : segments_.rbegin()->second;
  // A new message's sequence is not below its segment's name (an empty
  // segment that a process made and died may be named above the counter).
  if (!moved && tail != nullptr && *sequence_io < tail->first) *sequence_io = tail->first;
  if (tail == nullptr || tail->end + need > tail->size) {
    // A segment's name stays above the names and the sequences before it,
    // or the records of the segment before it above the new name would
    // fall outside their segment's range; a moved message with an older
    // sequence starts one under the next free name.
    uint64_t name = *sequence_io;
    if (tail != nullptr && name <= std::max(tail->first, highest_)) name = std::max(tail->first, highest_) + 1;
    if (!moved) *sequence_io = name;
    std::shared_ptr<Segment> fresh = NewSegment(name, std::max(kSegmentBytes, need));
    if (fresh == nullptr) {
      int error = errno;
      if (error == EEXIST) {
        // Made by another process that has not announced it (or died
        // before it could): announce it for every process, read the
        // folder again.
        counters_->segments.fetch_add(1, std::memory_order_acq_rel);
        listed_generation_ = ~0ull;
        Refresh();
        return kListedAgain;
      }
      Failing(true, "cannot make a journal segment in " + folder_ + ": " + strerror(error));
      return error == ENOSPC || error == EDQUOT ? MQ_ERROR_INSUFFICIENT_RESOURCES : MQ_ERROR_MESSAGE_STORAGE_FAILED;
    }
    segments_[name] = fresh;
    listed_generation_ = counters_->segments.fetch_add(1, std::memory_order_acq_rel) + 1;
    if (tail != nullptr) {
      tail->sealed = true;
      tail->scanned = true;  // scanned to its end under the lock just now
      DropIfDone(tail);
    }
    tail = fresh;
  }
  // The record with a zero word behind it, then its magic: a record is
  // whole once it has its magic, and a writer killed before that leaves
  // the end where it was.
  uint64_t sequence = *sequence_io;
  bool room = tail->end + need + 8 <= tail->size;
  std::string bytes((size_t)need + (room ? 8 : 0), '\0');
  Put32(&bytes[4], (uint32_t)payload.size());
  Put64(&bytes[8], sequence);
  Put32(&bytes[16], HeaderSum(bytes.data()));
  if (moved) Put32(&bytes[24], kMoved);
  memcpy(&bytes[kHeader], payload.data(), payload.size());
  char magic[4];
  Put32(magic, kMagic);
  if (!PwriteAll(tail->fd, bytes.data(), bytes.size(), tail->end) || !PwriteAll(tail->fd, magic, 4, tail->end)) {
    Failing(true, "cannot write to " + tail->path + ": " + strerror(errno));
    return MQ_ERROR_MESSAGE_STORAGE_FAILED;
  }
  if (counters_->last_added.load(std::memory_order_relaxed) < sequence)
    counters_->last_added.store(sequence, std::memory_order_release);
  Failing(false, std::string());
  Note(sequence, Entry{tail, tail->end, (uint32_t)payload.size(), moved});
  tail->end += need;
  tail->last_sequence = std::max(tail->last_sequence, sequence);
  highest_ = std::max(highest_, sequence);
  ticket->segment = tail;
  ticket->number = NextTicket(*tail);
  return MQ_OK;
}

bool Journal::Take(uint64_t sequence, Ticket* ticket) {
  auto it = pending_.find(sequence);
  if (it == pending_.end()) return false;
  std::shared_ptr<Segment> segment = it->second.segment;
  off_t mark_at = it->second.offset + 20;
  char word[4];
  if (!PreadAll(segment->fd, word, 4, mark_at) || Get32(word) != 0) {
    Forget(it);
    return false;
  }
  Put32(word, kTaken);
  if (!PwriteAll(segment->fd, word, 4, mark_at)) return false;
  Forget(it);
  ticket->segment = segment;
  ticket->number = NextTicket(*segment);
  if (segment->sealed) DropIfDone(segment);
  return true;
}

// Its records are looked up by the segment, not by sequence ranges: a
// moved message may sit in a segment named after a later sequence.
void Journal::DropIfDone(const std::shared_ptr<Segment>& segment) {
  if (!segment->sealed) return;
  for (auto it = segment->pending.begin(); it != segment->pending.end();) {
    auto entry = pending_.find(*it);
    char word[4];
    if (entry != pending_.end() &&
        !(PreadAll(segment->fd, word, 4, entry->second.offset + 20) && Get32(word) == kTaken))
      return;  // still holds a message
    if (entry != pending_.end()) pending_.erase(entry);
    it = segment->pending.erase(it);
  }
  // No folder sync: a segment that comes back after a crash holds only
  // taken records and goes again.
  if (unlink(segment->path.c_str()) != 0) return;
  segments_.erase(segment->first);
  listed_generation_ = counters_->segments.fetch_add(1, std::memory_order_acq_rel) + 1;
}

bool Journal::Sync(const Ticket& ticket) {
  Segment& segment = *ticket.segment;
  std::lock_guard<std::mutex> lock(sync_mutex_);
  if (ticket.number <= segment.failed) return false;
  if (ticket.number <= segment.synced) return true;  // a sync that started after this write covered it
  uint64_t covered = segment.last_ticket.load(std::memory_order_acquire);
  if (fdatasync(segment.fd) != 0) {
    fprintf(stderr, "winport: cannot flush %s: %s\n", segment.path.c_str(), strerror(errno));
    segment.failed = covered;
    return false;
  }
  segment.synced = std::max(segment.synced, covered);
  return true;
}

}  // namespace korda::win32::mq
