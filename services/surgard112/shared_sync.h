// One sync for many waiters: whoever needs "everything written before now
// is on disk" joins the first sync that begins after its call. A thread of
// its own runs the syncs back to back while anyone waits, so a caller joins
// at once, may do other work while the sync runs (its own file's data sync,
// say) and waits only for what is left; callers that arrive while a sync
// runs share the next one, which begins the moment the running one ends.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

class SharedSync {
 public:
  // sync makes durable everything written before it began: 0, or an errno.
  explicit SharedSync(std::function<int()> sync);
  ~SharedSync();
  SharedSync(const SharedSync&) = delete;
  SharedSync& operator=(const SharedSync&) = delete;

  struct Batch;
  using Ticket = std::shared_ptr<Batch>;

  // A place in the first sync that begins after this call.
  Ticket Join();
  // Blocks until the ticket's sync has ended; its result.
  int Wait(const Ticket& ticket);
  int Wait() { return Wait(Join()); }

 private:
  void Run();

  std::function<int()> sync_;
  std::mutex mutex_;
  std::condition_variable wanted_;  // the sync thread: someone joined, or the end
  Ticket next_;                     // the batch that the next sync will cover
  bool stopping_ = false;
  std::thread thread_;
};
