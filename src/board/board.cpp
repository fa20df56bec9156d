#include "board/board.h"

#include "board/board_lines.h"
#include "board/board_session.h"
#include "platform/log.h"

namespace act {

// Both link callbacks capture this, so the Board must stay at its address while the link can call
// back. The destructor goes through shutdown(), which closes the link.
Board::Board(Hooks hooks)
    : hooks_(std::move(hooks)),
      link_([this](const std::string& raw, BoardLink::TimePoint t) { onLine(raw, t); },
            [this](const Status& s) { onReadFailure(s); }) {}

Board::~Board() { shutdown(); }

void Board::addMetricsTo(metrics::Registry& registry) const {
  registry.add("activation_service_board_in_service", "1 while the I/O board is connected, initialised and read.",
               metrics_.inService);
  registry.add("activation_service_board_reconnects_total",
               "Times the I/O board was back in service after a failed read (unplugged, reset).", metrics_.reconnects);
  registry.add("activation_service_board_scans_total",
               "Scans of the serial device paths for the I/O board (one per scan, not per path).", metrics_.scans);
  registry.add("activation_service_board_scans_without_board_total",
               "Scans of every serial device path that no I/O board answered.", metrics_.scansWithoutBoard);
  registry.add("activation_service_board_watchdog_armed", "1 while the I/O board's watchdog is armed and fed.",
               metrics_.watchdogArmed);
  registry.add("activation_service_board_watchdog_feeds_total", "Watchdog feeds written to the I/O board.",
               metrics_.watchdogFeeds);
  registry.addRead("activation_service_board_info", "The I/O board's firmware version, read when put in service.",
                   metrics::Type::gauge, [this] {
                     const BoardAnswer version = firmware();
                     if (!version.status.ok() || version.value.empty()) return std::vector<metrics::Sample>{};
                     return std::vector<metrics::Sample>{{{{"firmware", version.value}}, 1}};
                   });
  forwarder_.metrics().addTo(registry);
  lighting_.addTo(registry);
}

BoardAnswer Board::firmware() const {
  MutexLock lock(firmwareMutex_);
  return firmware_;
}

std::optional<BoardAnswer> Board::awaitFirmware(std::chrono::milliseconds bound) const {
  MutexLock lock(firmwareMutex_);
  if (!firmwareRead_.waitFor(firmwareMutex_, bound, [this]() ACT_REQUIRES(firmwareMutex_) { return !versionPending_; })) {
    return std::nullopt;
  }
  return firmware_;
}

void Board::onLine(const std::string& raw, BoardLink::TimePoint readTime) {
  // An event is queued before anything else, so logging never delays it.
  const LineKind kind = handleDruv6Line(raw, readTime, mirrors_, deviceInfo_, forwarder_);
  logln(LogLevel::debug, "Druv6 data received:", raw);
  if (logEnabled(LogLevel::debug)) logln(LogLevel::debug, hexBytes(raw));
  if (kind == LineKind::trigger) fireTaps(&Board::triggerWaiters_);
}

void Board::onReadFailure(const Status& s) {
  answeredLease_ = false;  // unplugged or restarted
  fireTaps(&Board::lossWaiters_);
  std::shared_ptr<BoardSession> session;
  {
    MutexLock lock(runMutex_);
    session = failureTarget_;
  }
  if (!session) {
    logf(LogLevel::warning, "Failed to read from serial port: %v", s);
    return;
  }
  {
    MutexLock lock(session->mutex);
    session->readFailed = true;
    session->failure = s;
  }
  session->changed.notifyAll();
}

}  // namespace act
