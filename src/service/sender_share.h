// SenderShare: the connections that senders outside every allow list hold,
// so that one of them, or all of them together, cannot fill the server's cap
// and keep loopback and the allowed networks out. Such a sender can only be
// refused, so a few connections each are plenty.
//
// Safe for concurrent use (connections end on any I/O thread).
#pragma once

#include <cstddef>
#include <string>
#include <unordered_map>

#include "platform/mutex.h"

namespace act {

class SenderShare {
 public:
  // At most perSender connections of one address, and together at most total.
  SenderShare(size_t perSender, size_t total) : perSender_(perSender), total_(total) {}

  // Takes a place for a connection of address; false when its share or the
  // strangers' whole share is full.
  bool take(const std::string& address);
  // Gives back a place taken for address.
  void give(const std::string& address);

 private:
  const size_t perSender_;
  const size_t total_;
  Mutex mutex_;
  std::unordered_map<std::string, size_t> held_ ACT_GUARDED_BY(mutex_);
  size_t heldTotal_ ACT_GUARDED_BY(mutex_) = 0;
};

}  // namespace act
