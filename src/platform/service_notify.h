// The service manager's notification seam: how the service tells systemd that
// it is ready, what its state is, that it is alive and that it stops.
//
// SystemdNotifier sends datagrams to the socket named by
// NOTIFY_SOCKET; without that variable every call does nothing. Built once by
// main and handed to those who report; safe from any thread.
#pragma once

#include <chrono>
#include <string>

namespace act {

class ServiceNotifier {
 public:
  virtual ~ServiceNotifier() = default;
  // Sends one notification, as "READY=1", "STATUS=text", "WATCHDOG=1" or
  // "STOPPING=1". Failures are not reported: the service runs on regardless.
  virtual void notify(const std::string& state) = 0;
  // Whether a service manager listens (NOTIFY_SOCKET is set).
  virtual bool listening() const = 0;
  // How often the manager wants WATCHDOG=1 at least (WatchdogSec=), or zero
  // when it watches nothing.
  virtual std::chrono::microseconds watchdogInterval() const = 0;
};

class SystemdNotifier : public ServiceNotifier {
 public:
  void notify(const std::string& state) override;
  bool listening() const override;
  std::chrono::microseconds watchdogInterval() const override;
};

}  // namespace act
