#include "board/event_forwarding.h"

#include <ctime>

#include <fmt/format.h>

#include "board/device_info.h"
#include "platform/env.h"
#include "platform/log.h"
#include "service/http.h"

namespace act {
namespace {

bool isTrigger(const BoardEvent& event) { return event.kind == BoardEvent::Kind::trigger; }

// Any kind but tag maps to trigger, so callers must sort out deviceInfo first.
EventMetrics::Kind eventKind(BoardEvent::Kind kind) {
  return kind == BoardEvent::Kind::tag ? EventMetrics::tag : EventMetrics::trigger;
}

}  // namespace

std::string formatEventTime(std::chrono::system_clock::time_point t, long offsetSeconds) {
  using namespace std::chrono;
  // Adding the offset before the split lets gmtime_r below yield the local wall-clock reading.
  const auto ms = floor<milliseconds>(t.time_since_epoch()).count() + offsetSeconds * 1000;
  // Rounds down for times before 1970 too: ms = -1 gives -1 s and leaves 999 ms, where plain
  // division would give 0 s and -1 ms.
  const auto secs = static_cast<std::time_t>(ms >= 0 ? ms / 1000 : (ms - 999) / 1000);
  const int millis = static_cast<int>(ms - static_cast<long long>(secs) * 1000);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  // The sign is printed separately, so this works on the magnitude: -12600 s gives 210 minutes,
  // printed as "-03:30".
  const long offsetMinutes = (offsetSeconds < 0 ? -offsetSeconds : offsetSeconds) / 60;
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}{}{:02}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1,
                     tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, millis, offsetSeconds < 0 ? '-' : '+',
                     offsetMinutes / 60, offsetMinutes % 60);
}

std::string eventTime(std::chrono::system_clock::time_point t) {
  const std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm local{};
  localtime_r(&secs, &local);
  return formatEventTime(t, local.tm_gmtoff);
}

std::string triggerRequest(const std::string& timestamp) {
  return std::string(kTriggerUrl) + "?trigger_timestamp=" + percentEncode(timestamp, true) +
         "&trigger_source=" + kTriggerSource;
}

std::string tagRequest(const std::string& tag, const std::string& timestamp) {
  return std::string(kTagUrl) + "?trigger_timestamp=" + percentEncode(timestamp, true) +
         "&trigger_source=" + kTagSource + "&tag=" + percentEncode(tag, true);
}

std::string wireRequest(std::string_view url) {
  // url must begin with kCameraOrigin; cutting its length leaves the path and query, such as
  // "/api/v2/trigger?...".
  url.remove_prefix(std::string_view(kCameraOrigin).size());
  return fmt::format("GET {} HTTP/1.1\r\nHost: {}\r\nAccept: */*\r\n\r\n", url, kCameraHost);
}

EventForwarder::EventForwarder() {
  thread_.start("board-events", [this](const StopSignal&) { run(); });
}

EventForwarder::~EventForwarder() {
  {
    MutexLock lock(mutex_);
    ending_ = true;
  }
  changed_.notifyAll();
  thread_.stop();
}

EventForwarder::Outgoing EventForwarder::prepare(BoardEvent event) {
  Outgoing out;
  // Device info keeps an empty request, which is also what stops push from writing it to the
  // channel directly.
  if (event.kind != BoardEvent::Kind::deviceInfo) {
    const std::string time = eventTime(event.readTime);
    out.url = isTrigger(event) ? triggerRequest(time) : tagRequest(event.text, time);
    out.request = wireRequest(out.url);
  }
  out.event = std::move(event);
  return out;
}

void EventForwarder::push(BoardEvent event) {
  if (event.kind != BoardEvent::Kind::deviceInfo) metrics_.read(eventKind(event.kind));
  Outgoing out = prepare(std::move(event));
  MutexLock lock(mutex_);
  if (!channel_) channel_ = env().http->channel(kCameraHost, kCameraPort);
  // The one hop: nothing ahead of this event, so the reader writes it now.
  if (!busy_ && queue_.empty() && !out.request.empty() && channel_->trySend(out.request)) {
    out.sent = true;
    out.sentAt = std::chrono::steady_clock::now();
    sent_ = std::move(out);
    busy_ = true;
    lock.unlock();
    changed_.notifyAll();
    return;
  }
  if (queue_.size() >= kForwardQueueBound) {
    logf(LogLevel::warning, "Event forwarding queue full (%d events): reading the board waits for the camera application",
         kForwardQueueBound);
    changed_.wait(mutex_, [this]() ACT_REQUIRES(mutex_) { return queue_.size() < kForwardQueueBound || ending_; });
  }
  queue_.push_back(std::move(out));
  lock.unlock();
  changed_.notifyAll();
}

void EventForwarder::run() {
  MutexLock lock(mutex_);
  for (;;) {
    changed_.wait(mutex_, [this]() ACT_REQUIRES(mutex_) {
      return sent_ || (!busy_ && !queue_.empty()) || (!busy_ && ending_);
    });
    Outgoing out;
    if (sent_) {
      out = std::move(*sent_);
      sent_.reset();
    } else if (!queue_.empty()) {
      out = std::move(queue_.front());
      queue_.pop_front();
      busy_ = true;
    } else {
      return;
    }
    // Made by the first push and never replaced.
    HttpChannel& channel = *channel_;
    lock.unlock();
    changed_.notifyAll();
    deliver(out, channel);
    lock.lock();
    busy_ = false;
  }
}

void EventForwarder::deliver(const Outgoing& out, HttpChannel& channel) {
  if (out.event.kind == BoardEvent::Kind::deviceInfo) {
    writeDeviceInfoFile(out.event.text);
    return;
  }
  logln((isTrigger(out.event) ? "Send trigger: " : "Send tag: ") + out.url);
  auto timeout = kForwardTimeout;
  if (out.sent) {
    timeout -= std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - out.sentAt);
  }
  long status = 0;
  Status s = channel.exchange(out.request, out.sent, std::max(timeout, std::chrono::milliseconds(1)), &status);
  if (s.ok()) {
    forwarded(out, status);
  } else {
    failed(out, s.withPrefix("Get \"" + out.url + "\": "));
  }
}

void EventForwarder::forwarded(const Outgoing& out, long status) {
  metrics_.forwarded(eventKind(out.event.kind), Status::OK(), out.event.readTime);
  logf(LogLevel::debug, "The camera application answered %d to %s", status, out.url);
}

void EventForwarder::failed(const Outgoing& out, const Status& s) {
  metrics_.forwarded(eventKind(out.event.kind), s, out.event.readTime);
  logf(LogLevel::error, isTrigger(out.event) ? "Failed to send trigger from DRUV6: %v" : "Failed to send tag from DRUV6: %v",
       s);
}

}  // namespace act
