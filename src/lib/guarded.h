// A value under an exclusive lock that remembers a failed holder. If an
// exception escapes while the lock is held, the value may be half-changed, so
// the lock is marked unusable and every later user is told so instead of
// seeing that state: each caller then skips the step that needed it.
#pragma once
#include <mutex>
#include <optional>
#include <type_traits>

namespace vantel {

template <class T>
class Guarded {
 public:
  Guarded() = default;
  explicit Guarded(T value) : value_(std::move(value)) {}
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  // Runs f(value) under the lock. Returns false (or nullopt for a non-void
  // f) without calling f when an earlier holder failed. An exception from f
  // marks the lock unusable and propagates.
  template <class F>
  auto with(F&& f) {
    using R = std::invoke_result_t<F, T&>;
    std::lock_guard lock(mutex_);
    if constexpr (std::is_void_v<R>) {
      if (poisoned_) return false;
      run(f);
      return true;
    } else {
      if (poisoned_) return std::optional<R>{};
      return std::optional<R>{run(f)};
    }
  }

  bool usable() const {
    std::lock_guard lock(mutex_);
    return !poisoned_;
  }

 private:
  template <class F>
  decltype(auto) run(F& f) {
    struct Mark {
      bool& poisoned;
      bool done = false;
      ~Mark() {
        if (!done) poisoned = true;
      }
    } mark{poisoned_};
    if constexpr (std::is_void_v<std::invoke_result_t<F, T&>>) {
      f(value_);
      mark.done = true;
    } else {
      auto r = f(value_);
      mark.done = true;
      return r;
    }
  }

  mutable std::mutex mutex_;
  bool poisoned_ = false;
  T value_{};
};

}  // namespace vantel
