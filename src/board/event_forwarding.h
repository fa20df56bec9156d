// Forwarding of the board's trigger events and RS485 tags to the camera
// application's local HTTP interface.
//
// The board's reader stamps each event when its line is read and pushes it to
// the EventForwarder. When nothing is queued or under way, the reader writes
// the request itself, at once, on the connection kept open to the camera
// application (one hop from the line to the socket); the forwarder's thread
// then reads the reply. Otherwise the event is queued and that thread sends it
// in turn, so the order holds and a slow or hung camera application never
// stops the reading. Each request is bounded by kForwardTimeout. The
// illuminator's device info file is written on the same thread, so a slow disk
// does not stop the reading either. EventForwarder is safe for concurrent
// use; the formatting helpers are stateless and safe from any thread.
#pragma once

#include <chrono>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "board/event_metrics.h"
#include "platform/http_channel.h"
#include "platform/mutex.h"
#include "platform/status.h"
#include "platform/task.h"

namespace act {

// Time limit of one forwarding request (connect and whole exchange). The camera
// application answers on loopback within milliseconds; 2 s drops a request
// only when it hangs, and bounds the pause in reading the board.
inline constexpr std::chrono::milliseconds kForwardTimeout{2000};

// The camera application's local HTTP interface.
inline constexpr char kCameraHost[] = "localhost";
inline constexpr int kCameraPort = 80;
inline constexpr char kCameraOrigin[] = "http://localhost";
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

// The full request texts of a trigger and of a tag.
std::string triggerRequest(const std::string& timestamp);
std::string tagRequest(const std::string& tag, const std::string& timestamp);

// The bytes of a GET of url (a request text above) on the wire: the request
// line with url's path and query, then the Host and Accept fields.
std::string wireRequest(std::string_view url);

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

  // Sends event at once when nothing is queued or under way, else queues it;
  // waits for room while the queue is full. A request that fails is logged
  // and the event dropped.
  void push(BoardEvent event);

  const EventMetrics& metrics() const { return metrics_; }

 private:
  // An event on its way, with its request built once.
  struct Outgoing {
    BoardEvent event;
    std::string url;      // the request text, as logged
    std::string request;  // its bytes on the wire
    bool sent = false;    // written already (by the reader)
    std::chrono::steady_clock::time_point sentAt;
  };
  static Outgoing prepare(BoardEvent event);

  void run();
  // Sends out (unless sent) on channel and reads the reply, or writes the
  // device info.
  void deliver(const Outgoing& out, HttpChannel& channel);
  // The outcome of one request: the reply's HTTP status (not looked at
  // further), or the failure, which drops the event.
  void forwarded(const Outgoing& out, long status);
  void failed(const Outgoing& out, const Status& s);

  Mutex mutex_;
  CondVar changed_;  // an event queued or sent, room made, or the end
  // Made with the first event. Used by one thread at a time: the reader while
  // it holds mutex_ and busy_ is clear, else the thread that set busy_.
  std::unique_ptr<HttpChannel> channel_ ACT_GUARDED_BY(mutex_);  // the pointer
  std::deque<Outgoing> queue_ ACT_GUARDED_BY(mutex_);
  std::optional<Outgoing> sent_ ACT_GUARDED_BY(mutex_);  // written by the reader, reply not read yet
  bool busy_ ACT_GUARDED_BY(mutex_) = false;             // a request is under way
  bool ending_ ACT_GUARDED_BY(mutex_) = false;
  EventMetrics metrics_;
  Task thread_;  // last: stops before what it uses goes
};

}  // namespace act
