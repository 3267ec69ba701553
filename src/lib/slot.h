// A shared record that the setup step creates after the commands have been
// registered (the shared state, the HTTPS client). A command keeps the slot,
// not the record, and reads it when it runs: commands are dispatched only
// once the setup step has filled every slot, and a slot is never refilled.
#pragma once
#include <memory>

namespace vantel {

template <class T>
class Slot {
 public:
  explicit Slot(const std::shared_ptr<T>& holder) : holder_(&holder) {}
  const std::shared_ptr<T>& get() const { return *holder_; }
  T& operator*() const { return **holder_; }
  T* operator->() const { return holder_->get(); }

 private:
  const std::shared_ptr<T>* holder_;
};

}  // namespace vantel
