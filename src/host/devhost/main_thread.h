// The harness's stand-in for the window's main thread: one thread that runs
// the setup step and every dispatch, so synchronous commands run one at a
// time in arrival order, exactly as in the window.
#pragma once
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace vantel::devhost {

class MainThread {
 public:
  MainThread();
  ~MainThread();
  void post(std::function<void()> task);
  // Runs `task` there and waits for it.
  void run(std::function<void()> task);

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> tasks_;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace vantel::devhost
