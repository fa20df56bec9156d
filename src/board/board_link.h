// BoardLink: the board's open port, the one thread that reads it and the one
// path for requests (a line written, its reply matched, a deadline).
//
// Threads: attach() starts one reader thread for the port it is given; close()
// (or the next attach) closes the port and joins that thread. The reader hands
// every line to the line handler with the time it was read, then offers it to
// the pending request. A read failure of a port that close() did not end goes
// to the failure handler, and the reader ends; the port stays attached until
// someone closes it. Handlers run on the reader thread with no lock held and
// must not call attach() or close().
//
// mutex_ is never held across a wait or a handler. Safe for concurrent use
// without external synchronization.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "board/serial_port.h"
#include "platform/mutex.h"
#include "platform/status.h"
#include "platform/stop_signal.h"
#include "platform/task.h"

namespace act {

class BoardLink {
 public:
  using TimePoint = std::chrono::system_clock::time_point;
  using LineHandler = std::function<void(const std::string& raw, TimePoint readTime)>;
  using FailureHandler = std::function<void(const Status&)>;
  // True when raw (a line as read, line feed included) answers the request.
  using ReplyMatcher = std::function<bool(const std::string& raw)>;

  BoardLink(LineHandler onLine, FailureHandler onReadFailure);
  ~BoardLink();
  BoardLink(const BoardLink&) = delete;
  BoardLink& operator=(const BoardLink&) = delete;

  // Closes the port from before, if any, and starts reading port. Lines that
  // arrive meanwhile wait in the device's queue for the new reader.
  void attach(std::shared_ptr<SerialPort> port);
  // Closes the attached port, if any, and waits for its reader to end; a
  // pending request ends at once without a reply.
  void close();
  // A port is attached and not closed.
  bool isOpen() const;
  // Ends a pending request at once without a reply.
  void cancelPending();
  // The reader is waiting for a line, or has been handling the last one for
  // less than bound: it is not stuck in a handler.
  bool responsive(std::chrono::steady_clock::duration bound) const;

  // Writes line as it stands. Fails without writing when no port is open.
  Status write(const std::string& line);

  // Writes line, then waits up to bound (real time) for a line that matcher
  // accepts. Returns OK with *reply the raw reply, or nullopt when none came
  // in time or the port was closed meanwhile; the write's error when it
  // failed (nothing awaited then).
  Status request(const std::string& line, const ReplyMatcher& matcher, std::chrono::milliseconds bound,
                 std::optional<std::string>* reply);

 private:
  struct Pending {
    ReplyMatcher matcher;
    StopSignal done;  // fired by the reply or the close
    std::optional<std::string> reply;
  };

  void readLoop(std::shared_ptr<SerialPort> port);
  void offer(const std::string& raw);

  const LineHandler onLine_;
  const FailureHandler onReadFailure_;
  Mutex requestMutex_ ACT_ACQUIRED_BEFORE(mutex_);  // one request at a time, held across its wait
  mutable Mutex mutex_;
  std::shared_ptr<SerialPort> port_ ACT_GUARDED_BY(mutex_);
  std::unique_ptr<Task> reader_ ACT_GUARDED_BY(mutex_);  // one per attached port
  std::shared_ptr<Pending> pending_ ACT_GUARDED_BY(mutex_);
  // When the reader began handling its line (steady clock ticks); 0 while it waits.
  std::atomic<std::chrono::steady_clock::rep> handlingSince_{0};
};

}  // namespace act
