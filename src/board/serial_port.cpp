/*
 * Carries bytes to and from a serial device so that another task can end a blocked call by closing
 * the port. Each read or write registers with enter(), works on the non-blocking descriptor and,
 * when it has to wait, sleeps in poll() on both the device and an eventfd. close() sets closed_
 * and then either releases the descriptors itself or signals the eventfd and leaves the release to
 * the last leave(). The count users_ and the flag closed_, both under mutex_, decide which of the
 * two happens.
 */
#include "board/serial_port.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "platform/system_error.h"

namespace act {

Status SerialPort::open(const std::string& path, std::shared_ptr<SerialPort>* port) {
  // Non-blocking, so the open does not wait for a modem line and a full output
  // queue never blocks a write that close() must be able to end.
  int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return systemError("open", path, errno);
  return adopt(fd, path, port);
}

Status SerialPort::adopt(int fd, const std::string& name, std::shared_ptr<SerialPort>* port) {
  // The flag is set here too because an adopted descriptor may still be blocking, and a call stuck
  // inside the system's write would never get to poll(), where close() can wake it.
  int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) {
    // The error is built before the close below, which may overwrite errno.
    Status s = systemError("open", name, errno);
    ::close(fd);
    return s;
  }
  int wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wakeFd < 0) {
    Status s = systemError("open", name, errno);
    ::close(fd);
    return s;
  }
  port->reset(new SerialPort(fd, wakeFd, name));
  return Status::OK();
}

SerialPort::SerialPort(int fd, int wakeFd, std::string name) : name_(std::move(name)), fd_(fd), wakeFd_(wakeFd) {}

SerialPort::~SerialPort() {
  MutexLock lock(mutex_);
  releaseLocked();
}

bool SerialPort::enter() {
  MutexLock lock(mutex_);
  if (closed_) return false;
  ++users_;
  return true;
}

void SerialPort::leave() {
  MutexLock lock(mutex_);
  // The count drops on every call. With two calls inside at close(), the first to leave takes it
  // from 2 to 1 and releases nothing, the second takes it to 0 and releases.
  if (--users_ == 0 && closed_) releaseLocked();
}

void SerialPort::releaseLocked() {
  if (fd_ >= 0) ::close(fd_);
  if (wakeFd_ >= 0) ::close(wakeFd_);
  // The -1 makes a second run do nothing, as when the destructor follows a close() that already
  // released.
  fd_ = wakeFd_ = -1;
}

void SerialPort::close() {
  MutexLock lock(mutex_);
  if (closed_) return;
  closed_ = true;
  if (users_ == 0) {
    releaseLocked();
    return;
  }
  // Never read back, so it stays readable and wakes every waiter for good.
  uint64_t one = 1;
  [[maybe_unused]] ssize_t n = ::write(wakeFd_, &one, sizeof one);
}

bool SerialPort::closed() const {
  MutexLock lock(mutex_);
  return closed_;
}

Status SerialPort::closedError(const char* op) const {
  return Status::Unavailable(std::string(op) + " " + name_ + ": file already closed");
}

bool SerialPort::waitFor(short events, short* revents) {
  // fd_ and wakeFd_ stay valid while this call is registered by enter().
  for (;;) {
    pollfd fds[2] = {{fd_, events, 0}, {wakeFd_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      *revents = POLLERR;
      return true;
    }
    // The wake descriptor is looked at first, so a close wins even when the device has bytes
    // ready.
    if (fds[1].revents != 0) return false;
    if (fds[0].revents != 0) {
      *revents = fds[0].revents;
      return true;
    }
  }
}

Status SerialPort::write(std::string_view data) {
  // Taken before enter(), so a writer queued behind another registers only when its turn comes and
  // sees a close that happened meanwhile.
  MutexLock writing(writeMutex_);
  if (!enter()) return closedError("write");
  Status result;
  while (!data.empty()) {
    ssize_t n = ::write(fd_, data.data(), data.size());
    if (n >= 0) {
      // The system may take only part: of 10 bytes with 4 accepted, the loop goes on with the
      // remaining 6.
      data.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN) {
      result = systemError("write", name_, errno);
      break;
    }
    short revents = 0;
    // The events reported are not examined, as a device error shows up in the next write.
    if (!waitFor(POLLOUT, &revents)) {
      result = closedError("write");
      break;
    }
  }
  leave();
  return result;
}

Status SerialPort::read(char* buf, size_t size, size_t* n) {
  *n = 0;
  if (!enter()) return closedError("read");
  Status result;
  for (;;) {
    short revents = 0;
    if (!waitFor(POLLIN, &revents)) {
      result = closedError("read");
      break;
    }
    ssize_t got = ::read(fd_, buf, size);
    if (got > 0) {
      *n = static_cast<size_t>(got);
      break;
    }
    if (got == 0) {
      result = Status::Unavailable("EOF");
      break;
    }
    if (errno == EINTR) continue;
    // Readiness without bytes or a hang-up just means waiting again. With a hang-up or error flag
    // poll() would return at once every time, so that case ends as EOF instead of spinning.
    if (errno == EAGAIN && (revents & (POLLHUP | POLLERR | POLLNVAL)) == 0) continue;
    result = errno == EAGAIN ? Status::Unavailable("EOF") : systemError("read", name_, errno);
    break;
  }
  leave();
  return result;
}

}  // namespace act
