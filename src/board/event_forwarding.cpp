#include "board/event_forwarding.h"

#include <ctime>

#include <fmt/format.h>

#include "board/device_info.h"
#include "platform/env.h"
#include "platform/log.h"

namespace act {
namespace {

bool keptAsIs(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == '.' || c == '~';
}

Status send(const std::string& request, const char* sentLog, const char* failedLog) {
  logln(sentLog + request);
  HttpReply reply;
  Status s = env().http->get(request, kForwardTimeout, &reply);
  if (!s.ok()) logf(LogLevel::error, failedLog, s);
  return s;
}

EventMetrics::Kind eventKind(BoardEvent::Kind kind) {
  return kind == BoardEvent::Kind::tag ? EventMetrics::tag : EventMetrics::trigger;
}

}  // namespace

std::string formatEventTime(std::chrono::system_clock::time_point t, long offsetSeconds) {
  using namespace std::chrono;
  const auto ms = floor<milliseconds>(t.time_since_epoch()).count() + offsetSeconds * 1000;
  const auto secs = static_cast<std::time_t>(ms >= 0 ? ms / 1000 : (ms - 999) / 1000);
  const int millis = static_cast<int>(ms - static_cast<long long>(secs) * 1000);
  std::tm tm{};
  gmtime_r(&secs, &tm);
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

std::string escapeQueryComponent(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size() * 3);
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    if (keptAsIs(c)) {
      out += ch;
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0f];
    }
  }
  return out;
}

std::string triggerRequest(const std::string& timestamp) {
  return std::string(kTriggerUrl) + "?trigger_timestamp=" + escapeQueryComponent(timestamp) +
         "&trigger_source=" + kTriggerSource;
}

std::string tagRequest(const std::string& tag, const std::string& timestamp) {
  return std::string(kTagUrl) + "?trigger_timestamp=" + escapeQueryComponent(timestamp) +
         "&trigger_source=" + kTagSource + "&tag=" + escapeQueryComponent(tag);
}

Status sendTrigger(const std::string& timestamp) {
  return send(triggerRequest(timestamp), "Send trigger: ", "Failed to send trigger from DRUV6: %v");
}

Status sendTag(const std::string& tag, const std::string& timestamp) {
  return send(tagRequest(tag, timestamp), "Send tag: ", "Failed to send tag from DRUV6: %v");
}

EventForwarder::EventForwarder() : thread_([this] { run(); }) {}

EventForwarder::~EventForwarder() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ending_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void EventForwarder::push(BoardEvent event) {
  if (event.kind != BoardEvent::Kind::deviceInfo) metrics_.read(eventKind(event.kind));
  std::unique_lock<std::mutex> lock(mutex_);
  if (queue_.size() >= kForwardQueueBound) {
    logf(LogLevel::warning, "Event forwarding queue full (%d events): reading the board waits for the camera application",
         kForwardQueueBound);
    changed_.wait(lock, [this] { return queue_.size() < kForwardQueueBound || ending_; });
  }
  queue_.push_back(std::move(event));
  lock.unlock();
  changed_.notify_all();
}

void EventForwarder::run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return !queue_.empty() || ending_; });
    if (queue_.empty()) return;
    BoardEvent event = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    changed_.notify_all();
    switch (event.kind) {
      case BoardEvent::Kind::trigger:
        metrics_.forwarded(EventMetrics::trigger, sendTrigger(eventTime(event.readTime)), event.readTime);
        break;
      case BoardEvent::Kind::tag:
        metrics_.forwarded(EventMetrics::tag, sendTag(event.text, eventTime(event.readTime)), event.readTime);
        break;
      case BoardEvent::Kind::deviceInfo:
        writeDeviceInfoFile(event.text);
        break;
    }
    lock.lock();
  }
}

}  // namespace act
