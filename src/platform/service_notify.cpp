/*
 * Hands state texts and the watchdog query to libsystemd and reads the environment anew on each
 * call.
 */
#include "platform/service_notify.h"

#include <systemd/sd-daemon.h>

#include <cstdlib>

namespace act {

// The 0 keeps NOTIFY_SOCKET set, so later notifications still find it.
void SystemdNotifier::notify(const std::string& state) { sd_notify(0, state.c_str()); }

bool SystemdNotifier::listening() const {
  const char* socket = std::getenv("NOTIFY_SOCKET");
  return socket != nullptr && *socket != '\0';
}

std::chrono::microseconds SystemdNotifier::watchdogInterval() const {
  uint64_t usec = 0;
  if (sd_watchdog_enabled(0, &usec) <= 0) return std::chrono::microseconds(0);
  return std::chrono::microseconds(usec);
}

}  // namespace act
