// The on-disk form of the message queues, for the queue calls and the queue
// tool. Internal to the layer.
//
// <state folder>/queues/private$/<store::FileNameFor(name)>/ holds
//   lock        flock'ed by a writer; its first bytes are the queue's shared
//               counters (next sequence, changes, deleted, segment changes),
//               mapped by every process that has the queue open
//   queue       the path name and label the queue was created with
//   j<seq>      the journal's segments (journal.h)
//   t.<pid>.<n> a segment being made under the lock (never read); one
//               found under the lock is a killed maker's, removed when the
//               queue is opened
//   m<seq>      a message in the earlier one-file-per-message form: moved
//               into the journal when the queue is first used (a move that
//               stops, on a full disk, goes on later where it stopped)
//   damaged/    records that could not be read, set aside
// Folders are 0700 and files 0600; a queue folder of another user or open
// to group or others is refused.
#pragma once

#include <stdint.h>
#include <sys/types.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/win32/posix/mqueue.h"

namespace korda::win32::mq {

constexpr size_t kMaxBody = 4u * 1024 * 1024;
constexpr size_t kMaxLabel = 249;  // wide characters, without the terminating zero
constexpr size_t kMaxName = 124;

// ".\private$\NAME" (ASCII case ignored in "private$") to NAME in UTF-8;
// false for every other form.
bool ParsePathName(const wchar_t* path, std::string* name);
// "DIRECT=OS:<path name>"; false for any other text.
bool ParseFormatName(const wchar_t* format_name, std::string* name, std::string* path_name);
std::wstring FormatNameFor(const wchar_t* path_name);

std::string Utf8(const wchar_t* wide);

// "<prefix><sequence as 20 digits>": message files (m) and journal
// segments (j).
std::string SequenceName(char prefix, uint64_t sequence);
bool ParseSequenceName(const char* name, char prefix, uint64_t* sequence);
bool SyncFolder(const std::string& folder);  // fsync of a folder

std::string QueuesFolder();  // created (0700) when missing
std::string FolderFor(const std::string& name);

struct Message {
  uint64_t sequence = 0;
  bool has_label = false;
  std::wstring label;
  uint32_t app_specific = 0;
  uint8_t delivery = 0;
  int64_t sent_time = 0;  // seconds since 1970-01-01 UTC
  std::string body;
};

std::string EncodeMessage(const Message& message);
// False for a record that is damaged (short, wrong magic or checksum).
bool DecodeMessage(const std::string& record, Message* message);

struct SharedCounters {
  std::atomic<uint64_t> next_sequence;
  std::atomic<uint64_t> changes;  // advanced by every send, receive and delete
  std::atomic<uint32_t> deleted;
  std::atomic<uint64_t> segments;  // advanced when a journal segment is made or removed
  std::atomic<uint64_t> last_added;  // the highest sequence written whole: a zero word before it is damage
  std::atomic<uint64_t> moved;       // one-file messages up to this sequence are in the journal (synced)
};

class Journal;

// One queue folder opened by this process: the lock file and its counters.
// Thread-safe.
class QueueFolder {
 public:
  ~QueueFolder();
  QueueFolder(const QueueFolder&) = delete;
  QueueFolder& operator=(const QueueFolder&) = delete;

  // MQ_OK, MQ_ERROR_QUEUE_EXISTS, MQ_ERROR_ILLEGAL_QUEUE_PATHNAME (a name
  // the file system cannot hold) or MQ_ERROR_MESSAGE_STORAGE_FAILED.
  static HRESULT Create(const std::string& name, const std::string& path_name, const std::string& label);
  // MQ_OK, MQ_ERROR_QUEUE_NOT_FOUND or MQ_ERROR_ACCESS_DENIED.
  static HRESULT Open(const std::string& name, std::unique_ptr<QueueFolder>* folder);
  // Removes the queue and its messages; open folders see Deleted().
  static HRESULT Delete(const std::string& name);

  const std::string& path() const { return path_; }
  uint64_t Changes() const { return counters_->changes.load(std::memory_order_acquire); }
  bool Deleted() const { return counters_->deleted.load(std::memory_order_acquire) != 0; }

  // The sequence numbers of the queue's messages, in order (some may have
  // been received by another handle since: Read tells).
  std::vector<uint64_t> List();
  // Stores the message durably and gives it the next sequence number.
  HRESULT Append(const Message& message);
  enum ReadResult { kRead, kGone, kDamaged };
  // kDamaged: the record was set aside in damaged/.
  ReadResult Read(uint64_t sequence, Message* message);
  // False when the message is gone (another receiver took it);
  // *changes_after is the change counter that this removal set.
  bool Remove(uint64_t sequence, uint64_t* changes_after);

 private:
  QueueFolder();
  // Under lock_mutex_: on the first use, moves messages of the one-file
  // form into the journal (under the flock, taken here unless held).
  void Prepare(bool have_flock);
  bool MoveOldMessages(bool have_flock);
  // A thread of the layer lets go, about once a second, of the segments
  // that other processes removed, also for a handle that makes no call.
  static void Watch(QueueFolder* folder);
  void ReleaseRemoved();

  std::string path_;
  int lock_fd_ = -1;
  SharedCounters* counters_ = nullptr;
  std::mutex lock_mutex_;  // the flock is per file description: threads take this first
  std::unique_ptr<Journal> journal_;  // guarded by lock_mutex_
  bool prepared_ = false;             // likewise
  long long retry_at_ = 0;            // likewise: when a move that stopped is tried again
  uint64_t old_ceiling_ = 0;          // likewise: the highest sequence of a one-file message seen
};

// The names of every queue (as created), for the tool.
std::vector<std::string> QueueNames();

}  // namespace korda::win32::mq
