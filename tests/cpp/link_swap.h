// A folder and a link beside it exchanged over and over on a thread, so
// that any operation running meanwhile may meet either at the folder's path.
#pragma once
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>

#include <atomic>
#include <filesystem>
#include <thread>

class LinkSwapper {
 public:
  LinkSwapper(std::filesystem::path folder, std::filesystem::path link)
      : folder_(std::move(folder)), link_(std::move(link)), thread_([this] {
          while (!done_) {
            // Atomically exchanges the real folder and the link.
            ASSERT_EQ(::renameat2(AT_FDCWD, folder_.c_str(), AT_FDCWD, link_.c_str(), RENAME_EXCHANGE), 0);
            ++swaps_;
          }
        }) {}
  ~LinkSwapper() { stop(); }
  LinkSwapper(const LinkSwapper&) = delete;
  LinkSwapper& operator=(const LinkSwapper&) = delete;

  // Stops the exchanges and returns how many were made.
  long stop() {
    done_ = true;
    if (thread_.joinable()) thread_.join();
    return swaps_;
  }

 private:
  std::filesystem::path folder_, link_;
  std::atomic<bool> done_{false};
  std::atomic<long> swaps_{0};
  std::thread thread_;
};
