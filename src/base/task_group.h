#pragma once
// Background threads the owner can join. Finished threads are joined as new ones start, so a
// long run with many agent restarts does not pile up thread stacks.

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

namespace tarvo {

class TaskGroup {
 public:
  TaskGroup() = default;
  ~TaskGroup() { JoinAll(); }
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;

  void Go(std::function<void()> fn);
  // Joins every task, including tasks started by tasks while joining. Never call from a task.
  void JoinAll();

 private:
  struct Task {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> finished;
  };
  std::mutex mu_;  // guards tasks_
  std::list<Task> tasks_;
};

}  // namespace tarvo
