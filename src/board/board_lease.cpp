// Board: leases, the holders they name, and the taps a holder sets.
#include <algorithm>

#include "board/board.h"
#include "board/board_lines.h"
#include "board/commands.h"
#include "board/replies.h"

namespace act {

BoardLease Board::take(std::string holder) {
  if (!holder.empty()) {
    MutexLock lock(holdersMutex_);
    holders_.push_back(holder);
  }
  MutexLock lock(serviceMutex_);
  ++leases_;
  stopLocked();
  answeredLease_ = false;  // until the lease's own scan finds the board
  return BoardLease(*this, std::move(holder));
}

std::string Board::heldBy() const {
  MutexLock lock(holdersMutex_);
  std::string text;
  for (const auto& holder : holders_) text += (text.empty() ? "" : " and ") + holder;
  return text;
}

void Board::giveBack(const std::string& holder) {
  if (!holder.empty()) {
    MutexLock lock(holdersMutex_);
    if (auto it = std::find(holders_.begin(), holders_.end(), holder); it != holders_.end()) holders_.erase(it);
  }
  {
    MutexLock lock(serviceMutex_);
    if (--leases_ > 0) return;
  }
  enable();
}

void Board::fireTaps(std::vector<std::function<void()>> Board::*taps) {
  std::vector<std::function<void()>> waiters;
  {
    MutexLock lock(tapMutex_);
    waiters.swap(this->*taps);
  }
  for (auto& done : waiters) done();
}

BoardLease::~BoardLease() {
  if (board_ != nullptr) board_->giveBack(holder_);
}

BoardReach BoardLease::connect() {
  bool opened = false;
  if (board_->connectToSerial(nullptr, &opened)) {
    board_->answeredLease_ = true;
    return BoardReach::ready;
  }
  board_->answeredLease_ = false;
  return opened ? BoardReach::noAnswer : BoardReach::missing;
}

BoardAnswer BoardLease::query(const std::string& name, const std::string& pattern) {
  return board_->query(name, false, pattern, nullptr);
}

Status BoardLease::write(const std::string& line) { return board_->link_.write(line); }

Status BoardLease::request(const std::string& command, const std::string& value,
                           std::optional<std::string>* replyValue) {
  std::optional<std::string> reply;
  Status s = board_->link_.request(command + " " + value + druv6::kLineEnd, replyHeadBeginsWith(command),
                                   kCommandDeadline, &reply);
  replyValue->reset();
  if (reply) prepareStringFromDruv(*reply, druv6::kReplySeparator, &replyValue->emplace());
  return s;
}

void BoardLease::onNextTrigger(std::function<void()> done) {
  MutexLock lock(board_->tapMutex_);
  board_->triggerWaiters_.push_back(std::move(done));
}

void BoardLease::onNextReadFailure(std::function<void()> done) {
  MutexLock lock(board_->tapMutex_);
  board_->lossWaiters_.push_back(std::move(done));
}

}  // namespace act
