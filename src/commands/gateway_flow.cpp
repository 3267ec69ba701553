/*
 * Compares the bytes delivered to a page with those it has read, to decide when a transfer pauses
 * and resumes. hold() sets held_, and read_up_to() clears it when it answers true, so one pause
 * gives at most one resume. The table keeps weak references, so an entry can outlive its flow, and
 * find() then gives null.
 */
#include "commands/gateway_flow.h"

namespace vantel::commands {

bool StreamFlow::hold() {
  std::lock_guard lock(m_);
  held_ = delivered_ - read_ >= kStreamWindow;
  return held_;
}

void StreamFlow::delivered(std::size_t n) {
  std::lock_guard lock(m_);
  delivered_ += n;
}

bool StreamFlow::read_up_to(std::uint64_t total) {
  std::lock_guard lock(m_);
  // A page cannot have read more than it was given.
  if (total > delivered_) total = delivered_;
  if (total > read_) read_ = total;
  // With 1048576 bytes delivered, a held stream stays held at 524288 read and resumes at 524289.
  if (!held_ || delivered_ - read_ >= kResumeBelow) return false;
  held_ = false;
  return true;
}

void FlowTable::add(const std::string& page, std::uint32_t id, const std::shared_ptr<StreamFlow>& flow) {
  std::lock_guard lock(m_);
  flows_[{page, id}] = flow;
}

void FlowTable::remove(const std::string& page, std::uint32_t id, const StreamFlow* flow) {
  std::lock_guard lock(m_);
  auto it = flows_.find({page, id});
  if (it == flows_.end()) return;
  auto current = it->second.lock();
  if (!current || current.get() == flow) flows_.erase(it);
}

std::shared_ptr<StreamFlow> FlowTable::find(const std::string& page, std::uint32_t id) {
  std::lock_guard lock(m_);
  auto it = flows_.find({page, id});
  return it == flows_.end() ? nullptr : it->second.lock();
}

void FlowTable::forget_page(const std::string& page) {
  std::lock_guard lock(m_);
  flows_.erase(flows_.lower_bound({page, 0}), flows_.upper_bound({page, UINT32_MAX}));
}

}  // namespace vantel::commands
