#include "shared_sync.h"

int SharedSync::Wait() {
  std::unique_lock<std::mutex> lock(mutex_);
  if (!next_) next_ = std::make_shared<Batch>();
  std::shared_ptr<Batch> mine = next_;
  while (!mine->done) {
    if (!running_ && next_ == mine) {
      // Nobody syncs: this caller syncs for its whole batch. Later callers
      // join a new batch, as this sync may have begun after their writes.
      running_ = true;
      next_.reset();
      lock.unlock();
      int result = sync_();
      lock.lock();
      mine->result = result;
      mine->done = true;
      running_ = false;
      ended_.notify_all();
    } else {
      ended_.wait(lock);
    }
  }
  return mine->result;
}
