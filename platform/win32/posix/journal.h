// The append-only journal that holds a queue's messages. Internal to the
// layer, used by queue_store.cc.
//
// <queue folder>/j<first sequence, 20 digits> are the journal's segments,
// each created whole (4 MB of zeros, or one record's size when larger),
// flushed and renamed into place, so that a send only overwrites blocks the
// file already has and its data sync writes no metadata. A segment holds
// records one after the other, each 8-byte aligned:
//   0  magic "KMJ1", written last: a record without it is the journal's end
//   4  payload length
//   8  sequence
//   16 checksum of bytes 4..15
//   20 taken: 0, or "TAKN" once received (one aligned word, so that the
//      mark is one sector write)
//   24 0, or "OLDM" for a message moved in from the one-file form (its
//      sequence may lie below the segment's name)
//   32 payload: the message record of EncodeMessage, with its own checksum
// The journal keeps an index of the records it has not seen taken: a look
// reads only what was added since the last one. Only the newest segment
// grows; an older one whose records are all taken or set aside is removed.
// Records are only ever appended, so a zero word followed by a whole record
// is damage, not the end. A j file the journal did not make (other owner or
// mode, a first record that does not belong to its name) is moved into
// damaged/; a record whose sequence does not fit between its segment's name
// and the next segment's, or that another segment holds, is set aside: a
// sequence is delivered at most once whatever files the folder holds.
#pragma once

#include <stdint.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/win32/posix/mqueue.h"

namespace korda::win32::mq {

struct Message;
struct SharedCounters;

class Journal {
 public:
  struct Segment;
  // A write that becomes durable once Sync(ticket) returns true.
  struct Ticket {
    std::shared_ptr<Segment> segment;
    uint64_t number = 0;
  };

  // folder and counters must outlive the journal.
  Journal(const std::string& folder, SharedCounters* counters);
  ~Journal();
  Journal(const Journal&) = delete;
  Journal& operator=(const Journal&) = delete;

  // The calls below need the queue's process mutex; those that change the
  // journal (Add, Take) also need its flock.

  // Reads what other processes added and notes the segments they made or
  // removed.
  void Refresh();
  // Closes the sealed segments whose files another process removed (their
  // records were all taken); cheap when no segment was removed.
  void ReleaseRemoved();
  // Sequences of the records not known to be taken, in order. A message
  // moved in from the one-file form counts once its old file's move is
  // complete (moved_up_to, the lock file's `moved`): until then a mover
  // killed before it removed the files leaves a record that the next move
  // must still find waiting, or it would be moved again.
  std::vector<uint64_t> Pending(uint64_t moved_up_to) const;
  uint64_t HighestSequence() const { return highest_; }
  // True when a record of that sequence is waiting in the journal.
  bool Holds(uint64_t sequence) const { return pending_.count(sequence) != 0; }

  enum ReadResult { kRead, kGone, kDamaged };
  // kDamaged: the record was copied into damaged/ and marked taken.
  ReadResult Read(uint64_t sequence, Message* message);

  // Another process made the segment this one was about to make: the
  // journal has been read again, pick the sequence again and retry.
  static constexpr HRESULT kListedAgain = 1;
  // Writes a record at the journal's end (a new segment when the newest is
  // full). MQ_OK, kListedAgain, MQ_ERROR_INSUFFICIENT_RESOURCES (disk full)
  // or MQ_ERROR_MESSAGE_STORAGE_FAILED. *sequence may be raised to the name
  // of the segment the record starts. `moved`: a message of the one-file
  // form, under its old sequence (never raised).
  HRESULT Add(uint64_t* sequence, const std::string& payload, Ticket* ticket, bool moved = false);
  // Marks the record taken; false when it already was (or is not there).
  bool Take(uint64_t sequence, Ticket* ticket);

  // Needs no lock. Threads that wait here together share one data sync: the
  // first one syncs for every write made before it started.
  bool Sync(const Ticket& ticket);

 private:
  struct Entry {
    std::shared_ptr<Segment> segment;
    off_t offset;
    uint32_t length;  // payload bytes
    bool moved;       // marked "OLDM"
  };

  void ListSegments();
  // Why a segment file is not one of the journal's, or nullptr.
  const char* Foreign(const Segment& segment, const struct stat& st);
  void MoveAside(const std::string& file, const char* why);
  void Scan(Segment& segment, const std::shared_ptr<Segment>& shared);
  // The offset of the first whole record at or after `from`, or -1.
  off_t FindRecord(const Segment& segment, off_t from);
  std::shared_ptr<Segment> NewSegment(uint64_t first, off_t size);
  uint64_t NextTicket(Segment& segment);
  void SetAside(const std::string& name, const std::string& bytes);
  void SetAsideRange(const Segment& segment, off_t from, off_t to);
  void Note(uint64_t sequence, const Entry& entry);
  void Forget(std::map<uint64_t, Entry>::iterator it);
  void Failing(bool failing, const std::string& what);
  // Removes an older segment whose records are all taken.
  void DropIfDone(const std::shared_ptr<Segment>& segment);

  const std::string folder_;
  SharedCounters* const counters_;
  std::map<uint64_t, std::shared_ptr<Segment>> segments_;  // by first sequence
  std::map<uint64_t, Entry> pending_;
  uint64_t highest_ = 0;
  uint64_t listed_generation_ = ~0ull;
  uint64_t released_generation_ = ~0ull;   // of the last ReleaseRemoved
  int folder_fd_ = -1;                     // for the folder's time
  struct timespec listed_mtime_ = {0, 0};  // of the folder, at the last listing
  bool listed_recent_ = true;              // that time may hide a change made in the same clock tick
  uint64_t tickets_ = 0;
  bool failing_ = false;  // the last Add failed: said once on stderr

  std::mutex sync_mutex_;  // guards each segment's synced and failed tickets
};

}  // namespace korda::win32::mq
