// The worker threads on which the page's command calls run.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <thread>
#include <vector>

#include "base/mutex.h"

namespace bw::platform {

// A pool of worker threads. A task may block for a long time (a command waits
// for the state lock and then runs to its end), so when every worker is busy
// the pool starts another one, up to a fixed ceiling, rather than letting a
// call that needs no lock queue behind calls that do.
class TaskPool {
 public:
  explicit TaskPool(std::size_t min_workers = 4, std::size_t max_workers = 64);
  ~TaskPool();  // runs the queued tasks to their end, then joins
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  void spawn(std::function<void()> task) EXCLUDES(mu_);

 private:
  void work() EXCLUDES(mu_);

  Mutex mu_;
  CondVar cv_;
  std::deque<std::function<void()>> queue_ GUARDED_BY(mu_);
  std::vector<std::thread> workers_ GUARDED_BY(mu_);
  std::size_t idle_ GUARDED_BY(mu_) = 0;
  const std::size_t max_workers_;
  bool stopping_ GUARDED_BY(mu_) = false;
};

}  // namespace bw::platform
