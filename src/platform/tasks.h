// The worker threads on which the page's command calls run.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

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

  void spawn(std::function<void()> task);

 private:
  void work();

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  std::vector<std::thread> workers_;
  std::size_t idle_ = 0;
  std::size_t max_workers_;
  bool stopping_ = false;
};

}  // namespace bw::platform
