#include "shared_sync.h"

struct SharedSync::Batch {
  bool done = false;
  int result = 0;
  std::condition_variable ended;  // only this batch's waiters wake
};

SharedSync::SharedSync(std::function<int()> sync) : sync_(std::move(sync)) {
  thread_ = std::thread([this] { Run(); });
}

SharedSync::~SharedSync() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wanted_.notify_one();
  thread_.join();
}

SharedSync::Ticket SharedSync::Join() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (next_) return next_;
  next_ = std::make_shared<Batch>();
  wanted_.notify_one();
  return next_;
}

int SharedSync::Wait(const Ticket& ticket) {
  std::unique_lock<std::mutex> lock(mutex_);
  ticket->ended.wait(lock, [&] { return ticket->done; });
  return ticket->result;
}

void SharedSync::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    // Waiters left when the process stops still get their sync.
    wanted_.wait(lock, [&] { return next_ || stopping_; });
    if (!next_) return;
    // Whoever joins from now on may have written after this sync began:
    // they go into the next batch.
    Ticket batch = std::move(next_);
    next_.reset();
    lock.unlock();
    int result = sync_();
    lock.lock();
    batch->result = result;
    batch->done = true;
    batch->ended.notify_all();
  }
}
