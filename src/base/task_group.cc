/*
 * Runs functions on threads kept in a list. Each thread sets its own finished flag as its last
 * step, Go joins flagged threads outside the lock, and JoinAll drains the list repeatedly.
 */
#include "base/task_group.h"

namespace tarvo {

void TaskGroup::Go(std::function<void()> fn) {
  std::list<Task> done;
  {
    std::lock_guard lock(mu_);
    for (auto it = tasks_.begin(); it != tasks_.end();) {
      auto next = std::next(it);
      if (it->finished->load(std::memory_order_acquire)) done.splice(done.end(), tasks_, it);
      it = next;
    }
    auto finished = std::make_shared<std::atomic<bool>>(false);
    tasks_.push_back(Task{std::thread([fn = std::move(fn), finished] {
                            fn();
                            finished->store(true, std::memory_order_release);
                          }),
                          finished});
  }
  // These have run their last line; joining them only collects their stacks.
  for (auto& t : done) t.thread.join();
}

void TaskGroup::JoinAll() {
  for (;;) {
    std::list<Task> all;
    {
      std::lock_guard lock(mu_);
      // Swapping the list out under the lock and joining outside it lets running tasks still call
      // Go; the loop then collects those tasks too.
      all.swap(tasks_);
    }
    if (all.empty()) return;
    for (auto& t : all) t.thread.join();
  }
}

}  // namespace tarvo
