/*
 * Counts held places per address and in total, both under one lock.
 */
#include "service/sender_share.h"

namespace act {

bool SenderShare::take(const std::string& address) {
  MutexLock lock(mutex_);
  // Checked before the lookup below, which inserts an address not yet present.
  if (heldTotal_ >= total_) return false;
  size_t& held = held_[address];
  if (held >= perSender_) return false;
  ++held;
  ++heldTotal_;
  return true;
}

void SenderShare::give(const std::string& address) {
  MutexLock lock(mutex_);
  auto it = held_.find(address);
  if (it == held_.end()) return;
  --heldTotal_;
  if (--it->second == 0) held_.erase(it);
}

}  // namespace act
