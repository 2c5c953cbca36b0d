/*
 * Collects tasks in a mutex-guarded list that drain takes whole.
 */
#include "engine/platform/MainQueue.h"

#include <mutex>
#include <vector>

namespace engine {
namespace {
std::mutex g_mutex;
std::vector<std::function<void()>> g_tasks;
}  // namespace

void MainQueue::post(std::function<void()> task) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_tasks.push_back(std::move(task));
}

void MainQueue::drain() {
  std::vector<std::function<void()>> batch;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    // Tasks run after the lock is released, so a task may itself call post without deadlocking on
    // the non-recursive mutex.
    batch.swap(g_tasks);
  }
  for (auto& task : batch) task();
}

void MainQueue::clear() {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_tasks.clear();
}

}  // namespace engine
