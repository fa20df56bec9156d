// SerialPort: one open serial device (the DRUV6 board's port), shared by
// std::shared_ptr between the tasks that write to it and the one that reads it.
//
// Thread safety: safe for concurrent use without external synchronization.
// Writes are serialised so lines never interleave. close() marks the port closed
// under its lock and wakes every read or write blocked on it; from then on every
// read and write fails with an error. The descriptor itself is released only
// when no call is inside it any more, so a read or write can never reach a file
// that later reused the descriptor number.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "platform/mutex.h"
#include "platform/status.h"

namespace act {

class SerialPort {
 public:
  // Opens path for reading and writing, not as the controlling terminal.
  // Returns OK with *port set; on failure the open error, e.g.
  // "open /dev/ttyACM0: No such file or directory".
  static Status open(const std::string& path, std::shared_ptr<SerialPort>* port);
  // Takes over an open descriptor (a socketpair or pipe end in tests) under the
  // given name. Returns OK with *port set, or the system error; fd is closed on
  // failure.
  static Status adopt(int fd, const std::string& name, std::shared_ptr<SerialPort>* port);

  SerialPort(const SerialPort&) = delete;
  SerialPort& operator=(const SerialPort&) = delete;
  ~SerialPort();

  // The path (or name) the port was opened with.
  const std::string& name() const { return name_; }

  // Writes all of data. Returns OK; or an error when the port is closed ("write
  // NAME: file already closed", also when closed during the write) or the
  // system refuses the write.
  Status write(std::string_view data);

  // Waits until bytes arrive and reads up to size of them into buf, *n their
  // count. Returns OK with *n > 0; an error "EOF" when the other end has gone
  // (a read of no bytes, e.g. the board unplugged); "read NAME: file already
  // closed" when the port is or gets closed; or the system error.
  Status read(char* buf, size_t size, size_t* n);

  // Closes the port; later and blocked reads and writes fail. Closing twice is
  // harmless.
  void close();
  bool closed() const;

 private:
  SerialPort(int fd, int wakeFd, std::string name);
  // Registers a call inside the descriptor; false when the port is closed.
  bool enter();
  // Ends a call; the last one out after a close releases the descriptors.
  void leave();
  void releaseLocked() ACT_REQUIRES(mutex_);
  Status closedError(const char* op) const;
  // Waits for events on the port or for the close; false when closed.
  bool waitFor(short events, short* revents);

  const std::string name_;
  mutable Mutex mutex_;
  // Set at the start, released (-1) under mutex_; a call registered by
  // enter() reads them without the lock, as nothing releases them meanwhile.
  int fd_;
  int wakeFd_;  // an eventfd made readable by close()
  bool closed_ ACT_GUARDED_BY(mutex_) = false;
  int users_ ACT_GUARDED_BY(mutex_) = 0;  // reads and writes inside fd_

  Mutex writeMutex_ ACT_ACQUIRED_BEFORE(mutex_);  // one write at a time, so lines never interleave
};

}  // namespace act
