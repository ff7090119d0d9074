// The worker pool, which grows while every worker is busy.
#include "platform/tasks.h"

namespace bw::platform {

TaskPool::TaskPool(std::size_t min_workers, std::size_t max_workers)
    : max_workers_(max_workers < min_workers ? min_workers : max_workers) {
  MutexLock g(mu_);
  for (std::size_t i = 0; i < min_workers; ++i) workers_.emplace_back([this] { work(); });
}

TaskPool::~TaskPool() {
  {
    MutexLock g(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  for (auto& t : workers_) t.join();
}

void TaskPool::spawn(std::function<void()> task) {
  {
    MutexLock g(mu_);
    queue_.push_back(std::move(task));
    if (idle_ < queue_.size() && workers_.size() < max_workers_) workers_.emplace_back([this] { work(); });
  }
  cv_.notify_one();
}

void TaskPool::work() {
  for (;;) {
    std::function<void()> task;
    {
      MutexLock g(mu_);
      ++idle_;
      while (!stopping_ && queue_.empty()) cv_.wait(mu_);
      --idle_;
      if (queue_.empty()) return;  // stopping, nothing left
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    task();
    // What the task captured is released here, before waiting again.
  }
}

}  // namespace bw::platform
