#include "board/board_link.h"

#include <utility>

#include "board/line_reader.h"
#include "platform/env.h"

namespace act {

BoardLink::BoardLink(LineHandler onLine, FailureHandler onReadFailure)
    : onLine_(std::move(onLine)), onReadFailure_(std::move(onReadFailure)) {}

BoardLink::~BoardLink() { close(); }

void BoardLink::attach(std::shared_ptr<SerialPort> port) {
  close();
  MutexLock lock(mutex_);
  port_ = port;
  reader_ = std::make_unique<Task>("board-reader", [this, port = std::move(port)](const StopSignal&) { readLoop(port); });
}

void BoardLink::close() {
  std::shared_ptr<SerialPort> port;
  std::unique_ptr<Task> reader;
  std::shared_ptr<Pending> pending;
  {
    MutexLock lock(mutex_);
    port = std::exchange(port_, nullptr);
    reader = std::move(reader_);
    pending = pending_;
  }
  if (port) port->close();  // ends the reader's blocked read
  if (reader) reader->stop();
  if (pending) pending->done.fire();
}

void BoardLink::cancelPending() {
  std::shared_ptr<Pending> pending;
  {
    MutexLock lock(mutex_);
    pending = pending_;
  }
  if (pending) pending->done.fire();
}

bool BoardLink::isOpen() const {
  MutexLock lock(mutex_);
  return port_ && !port_->closed();
}

Status BoardLink::write(const std::string& line) {
  std::shared_ptr<SerialPort> port;
  {
    MutexLock lock(mutex_);
    port = port_;
  }
  if (!port) return Status::Unavailable("write: no serial port open");
  return port->write(line);
}

Status BoardLink::request(const std::string& line, const ReplyMatcher& matcher, std::chrono::milliseconds bound,
                          std::optional<std::string>* reply) {
  MutexLock one(requestMutex_);
  auto pending = std::make_shared<Pending>();
  pending->matcher = matcher;
  {
    MutexLock lock(mutex_);
    pending_ = pending;
  }
  Status s = write(line);
  // A deadline for a peer that answers in real time, not a pause: not on the Env clock.
  if (s.ok()) pending->done.waitFor(bound);
  MutexLock lock(mutex_);
  pending_.reset();
  *reply = std::move(pending->reply);
  return s;
}

void BoardLink::offer(const std::string& raw) {
  std::shared_ptr<Pending> pending;
  {
    MutexLock lock(mutex_);
    if (!pending_ || pending_->reply || !pending_->matcher(raw)) return;
    pending_->reply = raw;
    pending = pending_;
  }
  pending->done.fire();
}

void BoardLink::readLoop(std::shared_ptr<SerialPort> port) {
  LineReader reader(port);
  for (;;) {
    std::string raw;
    Status s = reader.readLine(&raw);
    const TimePoint readTime = env().clock->now();
    if (!s.ok()) {
      if (!port->closed()) onReadFailure_(s);
      return;
    }
    handlingSince_ = std::chrono::steady_clock::now().time_since_epoch().count();
    // The handler runs before the offer, so when a request returns with its reply, the handler has
    // already dealt with that line.
    onLine_(raw, readTime);
    offer(raw);
    handlingSince_ = 0;
  }
}

bool BoardLink::responsive(std::chrono::steady_clock::duration bound) const {
  const auto since = handlingSince_.load();
  if (since == 0) return true;
  return std::chrono::steady_clock::now().time_since_epoch().count() - since < bound.count();
}

}  // namespace act
