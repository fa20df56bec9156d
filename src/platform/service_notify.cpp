#include "platform/service_notify.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string_view>

#include "platform/number_text.h"

namespace act {
namespace {

// The variable's value when set and not empty, else nullptr.
const char* variable(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : nullptr;
}

// A decimal number that is the whole of text (and above zero), else 0.
uint64_t positive(const char* text) {
  uint64_t n = 0;
  return text != nullptr && parseWhole(std::string_view(text), &n) ? n : 0;
}

}  // namespace

// One datagram to the socket NOTIFY_SOCKET names: a path, or an abstract name
// after "@".
void SystemdNotifier::notify(const std::string& state) {
  const char* socketName = variable("NOTIFY_SOCKET");
  if (socketName == nullptr) return;
  std::string_view name(socketName);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (name.size() >= sizeof(address.sun_path) || (name[0] != '/' && name[0] != '@')) return;
  std::memcpy(address.sun_path, name.data(), name.size());
  if (name[0] == '@') address.sun_path[0] = '\0';
  const socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size() +
                                                  (name[0] == '/' ? 1 : 0));
  const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  (void)sendto(fd, state.data(), state.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&address), length);
  close(fd);
}

bool SystemdNotifier::listening() const { return variable("NOTIFY_SOCKET") != nullptr; }

// WATCHDOG_USEC, when WATCHDOG_PID (if set) names this process.
std::chrono::microseconds SystemdNotifier::watchdogInterval() const {
  if (const char* pid = variable("WATCHDOG_PID"); pid != nullptr && positive(pid) != static_cast<uint64_t>(getpid()))
    return std::chrono::microseconds(0);
  return std::chrono::microseconds(positive(variable("WATCHDOG_USEC")));
}

}  // namespace act
