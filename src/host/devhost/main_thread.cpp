/*
 * Runs posted tasks one after another on a single worker thread, fed by a queue that shares its
 * mutex with the stop flag.
 */
#include "host/devhost/main_thread.h"

#include <future>

namespace vantel::devhost {

MainThread::MainThread() {
  thread_ = std::thread([this] {
    for (;;) {
      std::function<void()> task;
      {
        std::unique_lock lock(m_);
        cv_.wait(lock, [&] { return stop_ || !tasks_.empty(); });
        // The queue is empty here only when stopping, so tasks queued before destruction still
        // run.
        if (tasks_.empty()) return;
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      task();
    }
  });
}

MainThread::~MainThread() {
  {
    std::lock_guard lock(m_);
    stop_ = true;
  }
  cv_.notify_all();
  thread_.join();
}

void MainThread::post(std::function<void()> task) {
  {
    std::lock_guard lock(m_);
    tasks_.push_back(std::move(task));
  }
  cv_.notify_one();
}

// A task must not call this on its own thread: the wait would block the thread it waits for.
void MainThread::run(std::function<void()> task) {
  std::promise<void> done;
  post([&] {
    task();
    done.set_value();
  });
  done.get_future().wait();
}

}  // namespace vantel::devhost
