// One sync for many waiters: whoever needs "everything written before now
// is on disk" waits for the first sync that begins after its call. Callers
// that arrive while a sync runs share the next one, so a busy receiver pays
// for durability once per batch of frames, not once per frame.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

class SharedSync {
 public:
  // sync makes durable everything written before it began: 0, or an errno.
  explicit SharedSync(std::function<int()> sync) : sync_(std::move(sync)) {}

  // Blocks until a sync that began after this call has ended; its result.
  int Wait();

 private:
  struct Batch {
    bool done = false;
    int result = 0;
  };
  std::function<int()> sync_;
  std::mutex mutex_;
  std::condition_variable ended_;
  bool running_ = false;
  std::shared_ptr<Batch> next_;  // the batch that the next sync will cover
};
