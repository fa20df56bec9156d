// Forwarding of the board's trigger events and RS485 tags to the camera
// application's local HTTP interface.
//
// The board's reader stamps each event when its line is read and queues it on
// an EventForwarder, whose own thread sends the requests in order; a slow or
// hung camera application therefore never stops the reading. Each request is
// bounded by kForwardTimeout. The illuminator's device info file is written on
// the same thread, so a slow disk does not stop the reading either. EventForwarder is safe for concurrent use; the
// formatting helpers and senders are stateless and safe from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "board/event_metrics.h"
#include "platform/status.h"

namespace act {

// Time limit of one forwarding request (connect and whole exchange). The camera
// application answers on loopback within milliseconds; 2 s drops a request
// only when it hangs, and bounds the pause in reading the board.
inline constexpr std::chrono::milliseconds kForwardTimeout{2000};

inline constexpr char kTriggerUrl[] = "http://localhost/api/v2/trigger";
inline constexpr char kTagUrl[] = "http://localhost/api/v2/tag";
inline constexpr char kTriggerSource[] = "DRUV6";
inline constexpr char kTagSource[] = "DRUV6Tag";

// Returns t as "2024-05-29T17:06:40.123+02:00": the wall-clock reading at
// offsetSeconds east of UTC, milliseconds truncated, the offset always as a
// sign and hours:minutes (never "Z").
std::string formatEventTime(std::chrono::system_clock::time_point t, long offsetSeconds);

// formatEventTime with the local zone's offset at t.
std::string eventTime(std::chrono::system_clock::time_point t);

// Returns s escaped as a query component: letters, digits and "-_.~" stay, a
// blank becomes "+", every other byte "%XX" with upper-case hex digits.
std::string escapeQueryComponent(std::string_view s);

// The full request texts of a trigger and of a tag.
std::string triggerRequest(const std::string& timestamp);
std::string tagRequest(const std::string& tag, const std::string& timestamp);

// Send the request (GET through env().http, kForwardTimeout) and drop the
// reply unread. A failure is logged and returned; the event is dropped.
Status sendTrigger(const std::string& timestamp);
Status sendTag(const std::string& tag, const std::string& timestamp);

// What the board reported, with the time its line was read.
struct BoardEvent {
  enum class Kind { trigger, tag, deviceInfo };
  Kind kind = Kind::trigger;
  std::string text;  // the tag, or the device info
  std::chrono::system_clock::time_point readTime;
};

// Events waiting to be sent, at most kForwardQueueBound: about half an hour of
// a busy lane. When it is full the board's reader waits for room (logged), so
// the lines wait in the serial port's buffer and no event is dropped.
inline constexpr size_t kForwardQueueBound = 1000;

class EventForwarder {
 public:
  EventForwarder();
  // Sends what is queued, then ends the thread.
  ~EventForwarder();
  EventForwarder(const EventForwarder&) = delete;
  EventForwarder& operator=(const EventForwarder&) = delete;

  // Queues event; waits for room while the queue is full.
  void push(BoardEvent event);

  const EventMetrics& metrics() const { return metrics_; }

 private:
  void run();

  std::mutex mutex_;
  std::condition_variable changed_;          // an event queued, room made or the end
  std::deque<BoardEvent> queue_;             // guarded by mutex_
  bool ending_ = false;                      // guarded by mutex_
  EventMetrics metrics_;
  std::thread thread_;
};

}  // namespace act
