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

#include "platform/win32/posix/queue_store.h"

namespace korda::win32::mq {
namespace {

constexpr uint32_t kMagic = 0x314A4D4Bu;  // "KMJ1"
constexpr uint32_t kTaken = 0x4E4B4154u;  // "TAKN"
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
  std::atomic<uint64_t> last_ticket{0};
  uint64_t synced = 0;  // guarded by the journal's sync_mutex_
  uint64_t failed = 0;  // likewise
};

Journal::Journal(const std::string& folder, SharedCounters* counters) : folder_(folder), counters_(counters) {}

Journal::~Journal() = default;

void Journal::ListSegments() {
  uint64_t generation = counters_->segments.load(std::memory_order_acquire);
  if (generation == listed_generation_) return;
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
    auto next = std::next(it);
    auto stop = next == segments_.end() ? pending_.end() : pending_.lower_bound(next->first);
    pending_.erase(pending_.lower_bound(it->first), stop);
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
    segments_[first] = segment;
  }
  for (auto it = segments_.begin(); it != segments_.end(); ++it) it->second->sealed = std::next(it) != segments_.end();
  listed_generation_ = generation;
}

void Journal::Refresh() {
  ListSegments();
  for (auto& [first, segment] : segments_) {
    if (!segment->scanned) Scan(*segment, segment);
  }
}

// Reads the records added since the last scan. Only the sealed part of a
// segment holds records that are whole; a record whose header fails its
// checksum is set aside and the next whole one is looked for.
void Journal::Scan(Segment& segment, const std::shared_ptr<Segment>& shared) {
  bool sealed = segment.sealed;  // read before the file: a sealed segment is final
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
    if (h == nullptr || Get32(h) == 0) break;  // the end
    if (ValidHeader(h, at, segment.size)) {
      uint64_t sequence = Get64(h + 8);
      uint32_t length = Get32(h + 4);
      if (Get32(h + 20) != kTaken) pending_[sequence] = Entry{shared, at, length};
      highest_ = std::max(highest_, sequence);
      segment.last_sequence = std::max(segment.last_sequence, sequence);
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
    std::string bytes((size_t)(stop - at), '\0');
    if (PreadAll(segment.fd, &bytes[0], bytes.size(), at))
      SetAside(SegmentName(segment.first) + "." + std::to_string((long long)at), bytes);
    if (!found) {
      // The end: the next record overwrites what was set aside.
      break;
    }
    at = next;
  }
  segment.end = at;
  if (sealed) segment.scanned = true;
}

std::vector<uint64_t> Journal::Pending() const {
  std::vector<uint64_t> sequences;
  sequences.reserve(pending_.size());
  for (const auto& [sequence, entry] : pending_) sequences.push_back(sequence);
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
    pending_.erase(it);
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
  pending_.erase(it);
  counters_->changes.fetch_add(1, std::memory_order_acq_rel);
  return kDamaged;
}

std::shared_ptr<Journal::Segment> Journal::NewSegment(uint64_t first, off_t size) {
  std::string temp = folder_ + "/t." + std::to_string(getpid()) + "." + std::to_string(temp_counter.fetch_add(1));
  int fd = open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return nullptr;
  // Written out, not only reserved: overwriting blocks that are already the
  // file's own is what keeps a send's data sync free of metadata.
  std::string zeros(256 * 1024, '\0');
  bool ok = fchmod(fd, 0600) == 0;
  for (off_t at = 0; ok && at < size; at += (off_t)zeros.size())
    ok = PwriteAll(fd, zeros.data(), (size_t)std::min<off_t>((off_t)zeros.size(), size - at), at);
  ok = ok && fsync(fd) == 0;
  std::string target = folder_ + "/" + SegmentName(first);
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

HRESULT Journal::Add(uint64_t sequence, const std::string& payload, Ticket* ticket) {
  off_t need = Aligned((off_t)(kHeader + payload.size()));
  std::shared_ptr<Segment> tail = segments_.empty() ? nullptr : segments_.rbegin()->second;
  if (tail == nullptr || tail->end + need > tail->size) {
    std::shared_ptr<Segment> fresh = NewSegment(sequence, std::max(kSegmentBytes, need));
    if (fresh == nullptr) {
      int error = errno;
      fprintf(stderr, "winport: cannot make a journal segment in %s: %s\n", folder_.c_str(), strerror(error));
      return error == ENOSPC || error == EDQUOT ? MQ_ERROR_INSUFFICIENT_RESOURCES : MQ_ERROR_MESSAGE_STORAGE_FAILED;
    }
    segments_[sequence] = fresh;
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
  bool room = tail->end + need + 8 <= tail->size;
  std::string bytes((size_t)need + (room ? 8 : 0), '\0');
  Put32(&bytes[4], (uint32_t)payload.size());
  Put64(&bytes[8], sequence);
  Put32(&bytes[16], HeaderSum(bytes.data()));
  memcpy(&bytes[kHeader], payload.data(), payload.size());
  char magic[4];
  Put32(magic, kMagic);
  if (!PwriteAll(tail->fd, bytes.data(), bytes.size(), tail->end) || !PwriteAll(tail->fd, magic, 4, tail->end)) {
    fprintf(stderr, "winport: cannot write to %s: %s\n", tail->path.c_str(), strerror(errno));
    return MQ_ERROR_MESSAGE_STORAGE_FAILED;
  }
  pending_[sequence] = Entry{tail, tail->end, (uint32_t)payload.size()};
  tail->end += need;
  tail->last_sequence = sequence;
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
    pending_.erase(it);
    return false;
  }
  Put32(word, kTaken);
  if (!PwriteAll(segment->fd, word, 4, mark_at)) return false;
  pending_.erase(it);
  ticket->segment = segment;
  ticket->number = NextTicket(*segment);
  if (segment->sealed) DropIfDone(segment);
  return true;
}

void Journal::DropIfDone(const std::shared_ptr<Segment>& segment) {
  if (!segment->sealed) return;
  auto next = segments_.upper_bound(segment->first);
  auto stop = next == segments_.end() ? pending_.end() : pending_.lower_bound(next->first);
  for (auto it = pending_.lower_bound(segment->first); it != stop;) {
    char word[4];
    if (PreadAll(segment->fd, word, 4, it->second.offset + 20) && Get32(word) == kTaken) {
      it = pending_.erase(it);
    } else {
      return;  // still holds a message
    }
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
