// Board: the DRUV6 I/O board as one owned object. Built once in main and
// handed by reference to the handlers and tasks that use the board.
//
// Its members are defined by concern: board.cpp (construction, lines read,
// figures), board_lifecycle.cpp (enable, stop, shutdown), board_scan.cpp (the
// scan of the device paths and the one-shot queries), board_run.cpp (the run
// loop: connect, initialise, reset), board_watchdog.cpp, board_exchange.cpp
// (commands and the relay) and board_lease.cpp (leases and their taps).
//
// Threads:
//  - the link's reader (board_link.h): reads every line for as long as a port
//    is open: in service, during scans, queries, leases and the
//    initialisation pauses. Events go to the forwarder stamped with their read
//    time, status lines to the output mirrors, device info to its state, and
//    every line is offered to the pending command;
//  - the forwarder's thread (event_forwarding.h) sends events in order;
//  - the run thread: reads the firmware version, connects (resetting the board
//    between scans), initialises, then waits for a read failure (reconnect)
//    or the stop. At most one; enable() starts it, stop() joins it;
//  - the watchdog thread: sets, arms and feeds the board's watchdog while the
//    board is in service; restarted after each connect that needed it.
//  - callers: commands from HTTP handlers, the lighting and the illuminator
//    status tasks; exclusive users through a BoardLease.
//
// Ownership: the Board owns the link (and so the open port), the forwarder,
// the run and watchdog threads, the lighting's tasks, the output mirrors, the
// lighting's state, the illuminator's device info state, the firmware text and
// its figures.
//
// serviceMutex_ is held while a run or watchdog thread is joined; neither
// takes it. Safe for concurrent use without external synchronization.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "board/board_link.h"
#include "board/board_metrics.h"
#include "board/board_state.h"
#include "board/board_timing.h"
#include "board/device_info.h"
#include "board/event_forwarding.h"
#include "lighting/board_control.h"
#include "lighting/led_control.h"
#include "lighting/output_mirrors.h"
#include "metrics/registry.h"
#include "platform/mutex.h"
#include "platform/status.h"
#include "platform/stop_signal.h"
#include "platform/task.h"

namespace act {

class BoardLease;
struct BoardSession;

// How pages, replies and logs show a query that no board answered.
inline constexpr char kCannotConnect[] = "cannot connect to DRUV6";

// What a query for one of the board's texts (its firmware version, part
// number) gave: Unavailable when no board answered the scan, else OK with the
// text, which is empty when the reply did not come in time.
struct BoardAnswer {
  Status status;
  std::string value;
  // The value, or kCannotConnect when no board answered.
  std::string shown() const { return status.ok() ? value : kCannotConnect; }
};

class Board : public BoardControl {
 public:
  // What the board's service needs from the rest of the device, called on the
  // run thread: whether the product has a board, and the initialisation's
  // steps after connecting (trigger mode; lighting; illuminator status task);
  // and, optionally, who hears of each change of its state (called on the
  // changing thread, one change at a time).
  struct Hooks {
    std::function<bool()> productHasBoard;
    std::function<void(Board&)> setTriggerMode;
    std::function<void(Board&)> startLighting;
    std::function<void(Board&)> startIlmStatus;
    std::function<void(BoardState)> stateChanged = nullptr;
  };

  explicit Board(Hooks hooks);
  // shutdown().
  ~Board() override;
  Board(const Board&) = delete;
  Board& operator=(const Board&) = delete;

  // Puts the board in service when the product has one, else takes it out.
  // Ends a run from before, then starts the run thread (firmware version,
  // connect, initialisation) and returns at once. While a lease is held the
  // board is given back only when the last lease ends.
  void enable();
  // Takes the board out of service: the watchdog is disarmed, then the run
  // ends. The port stays open and read until the next scan replaces it (or
  // the board is enabled for a product without one, or destroyed).
  void stop();
  // The service's end: takes the board out of service (watchdog disarmed),
  // closes its port, then ends the lighting's tasks. Calling it again does
  // nothing more.
  void shutdown();
  // Takes the board for exclusive use (see BoardLease). A holder, when
  // named ("the relay test station"), is told to the callers the board turns
  // away meanwhile (heldBy()).
  BoardLease take(std::string holder = "");
  // Who holds the board now, as take() named them, joined by " and "; empty
  // while no lease that names its holder is held.
  std::string heldBy() const;

  // BoardControl: a command waits up to kCommandDeadline for its reply.
  Status command(const std::string& command, const std::string& value, const std::string& check = "",
                 const std::string& compareCommand = "", const std::string& compareValue = "") override;
  bool inService() const override { return inService_.load(); }
  OutputMirrors& mirrors() override { return mirrors_; }
  LightingState& lighting() override { return lighting_; }
  // The lighting's ticker and runs, which use this board.
  LedTasks& leds() { return leds_; }
  // The illuminator's device info: written by the reader and the ILM status
  // task, read by the get-ilm-status endpoint.
  DeviceInfoState& deviceInfo() { return deviceInfo_; }
  const DeviceInfoState& deviceInfo() const { return deviceInfo_; }
  // The firmware of the board found by the last scan supports the watchdog.
  bool watchdogSupported() const { return runJwd_.load(); }
  // The firmware version read when the board was last put in service; an
  // empty value before.
  BoardAnswer firmware() const;
  // firmware(), but while the version read of a run that enable() started is
  // under way, waits for it up to bound first (nullopt when the bound passes
  // first).
  std::optional<BoardAnswer> awaitFirmware(std::chrono::milliseconds bound) const;
  // enable(), then waits up to bound for the run's version answer. Returns
  // it, or nullopt when the bound passed first or a lease keeps the board.
  std::optional<BoardAnswer> enableAndAwaitVersion(std::chrono::milliseconds bound);
  // How a run that enable() started came into service.
  struct ServiceOutcome {
    std::optional<BoardAnswer> version;  // as enableAndAwaitVersion gives it
    bool initialised = false;            // the run then reached its initialised moment
  };
  // enable(), then waits up to kVersionReadBound for the run's version answer
  // and, after a version, up to kInitialiseBound for its initialisation.
  ServiceOutcome enableAndAwaitService();
  // OK while the board is in service; else Unavailable with why a command
  // sent now would not reach it, in words ("the I/O board is held by the
  // relay test").
  Status commandsReachBoard() const;
  // Relay 1 on (true) or off through the exchange, in service only. The
  // service remembers a relay it switched on until the board confirmed it
  // off again: a stop switches it off while the port is still open, and the
  // next connect does when a stop or a lost board came first. Returns the
  // command's outcome (see command()).
  Status setRelay(bool on);

  BoardState state() const;
  // The board's reader is not stuck handling a line: it waits for one, or
  // has been at it for less than kReaderStuckBound.
  bool readerResponsive() const { return link_.responsive(kReaderStuckBound); }
  // Registers the board's figures: its state and watchdog, its events, the
  // lighting's, and the firmware version as an info metric.
  void addMetricsTo(metrics::Registry& registry) const;

 private:
  friend class BoardLease;

  // board.cpp: the reader's handlers.
  void onLine(const std::string& raw, BoardLink::TimePoint readTime);
  void onReadFailure(const Status& s);

  // board_lifecycle.cpp.
  void setState(BoardState state) ACT_EXCLUDES(stateMutex_);
  void stopLocked() ACT_REQUIRES(serviceMutex_);

  // board_exchange.cpp: the exchange itself, in or out of service.
  Status exchange(const std::string& command, const std::string& value, const std::string& check,
                  const std::string& compareCommand, const std::string& compareValue);
  // Switches relay 1 off when the service left it on (see setRelay); logs
  // why, with cause, and whether the board confirmed it.
  void restoreRelay(const char* cause);

  // board_scan.cpp. Scans the device paths once, until stop (optional)
  // fires; the first device that answers the version query stays attached to
  // the link. Returns whether one answered; *opened (optional) whether any
  // device could be opened at all.
  bool connectToSerial(const StopSignal* stop = nullptr, bool* opened = nullptr);
  // connectToSerial, again and again for up to kConnectWaitLimit when wait is
  // set; ends early when stop (optional) fires.
  bool connectForQuery(bool wait, const StopSignal* stop);
  // Scans, asks "get " name once. Returns the reply's value (head name) or
  // line (matching pattern); an empty value when none came within
  // kQueryReplyBound; Unavailable when no device answered.
  BoardAnswer query(const std::string& name, bool wait, const std::string& pattern, const StopSignal* stop);

  // board_run.cpp: the run thread's body and its steps.
  void runBoard(BoardSession& session);
  bool initialise(BoardSession& session);
  // Returns whether a device answered; *reset whether a reset came first.
  bool connectLoop(BoardSession& session, bool* reset);
  void resetBoard(BoardSession& session);

  // board_watchdog.cpp.
  void startWatchdog() ACT_EXCLUDES(watchdogMutex_);
  void stopWatchdog() ACT_EXCLUDES(watchdogMutex_);
  void watchdogLoop(const StopSignal& quit);
  bool writeWatchdogLine(const char* line);

  // board_lease.cpp: the end of a lease, and the taps the reader's handlers fire.
  void giveBack(const std::string& holder);
  void fireTaps(std::vector<std::function<void()>> Board::*taps) ACT_EXCLUDES(tapMutex_);

  const Hooks hooks_;
  BoardMetrics metrics_;
  OutputMirrors mirrors_;
  LightingState lighting_;
  DeviceInfoState deviceInfo_;
  EventForwarder forwarder_;
  BoardLink link_;
  std::atomic<bool> inService_{false};
  std::atomic<bool> runJwd_{false};
  std::atomic<bool> relayLeftOn_{false};  // set before "on" is sent, cleared once "off" is confirmed
  // A lease's scan found the board answering and nothing lost it since: the
  // board has not restarted, so giving it back needs no settling pause.
  std::atomic<bool> answeredLease_{false};

  // The order: serviceMutex_ (enable, stop, leases), then watchdogMutex_,
  // then the link's locks; the others are leaves.
  Mutex serviceMutex_ ACT_ACQUIRED_BEFORE(watchdogMutex_);
  std::shared_ptr<BoardSession> session_ ACT_GUARDED_BY(serviceMutex_);
  int leases_ ACT_GUARDED_BY(serviceMutex_) = 0;
  bool shutDown_ ACT_GUARDED_BY(serviceMutex_) = false;

  Mutex watchdogMutex_ ACT_ACQUIRED_AFTER(serviceMutex_);
  std::unique_ptr<Task> watchdog_ ACT_GUARDED_BY(watchdogMutex_);  // one per stretch in service

  mutable Mutex firmwareMutex_ ACT_ACQUIRED_AFTER(serviceMutex_, watchdogMutex_);
  mutable CondVar firmwareRead_;  // versionReads_ or initialisations_ went up
  BoardAnswer firmware_ ACT_GUARDED_BY(firmwareMutex_);
  uint64_t versionReads_ ACT_GUARDED_BY(firmwareMutex_) = 0;     // runs that read the version
  uint64_t initialisations_ ACT_GUARDED_BY(firmwareMutex_) = 0;  // initialisations that ended in service
  bool versionPending_ ACT_GUARDED_BY(firmwareMutex_) = false;   // a run's version read is under way

  mutable Mutex holdersMutex_ ACT_ACQUIRED_AFTER(serviceMutex_, watchdogMutex_);
  std::vector<std::string> holders_ ACT_GUARDED_BY(holdersMutex_);  // the named holders of the leases held

  mutable Mutex stateMutex_ ACT_ACQUIRED_AFTER(serviceMutex_, watchdogMutex_);
  BoardState state_ ACT_GUARDED_BY(stateMutex_) = BoardState::outOfService;

  Mutex runMutex_ ACT_ACQUIRED_AFTER(serviceMutex_, watchdogMutex_);
  std::shared_ptr<BoardSession> failureTarget_ ACT_GUARDED_BY(runMutex_);  // the run told of read failures

  Mutex tapMutex_ ACT_ACQUIRED_AFTER(serviceMutex_, watchdogMutex_);
  std::vector<std::function<void()>> triggerWaiters_ ACT_GUARDED_BY(tapMutex_);
  std::vector<std::function<void()>> lossWaiters_ ACT_GUARDED_BY(tapMutex_);

  LedTasks leds_;  // last: its tasks use the members above
};

// Exclusive use of the board: while a lease lives the board is out of service
// (watchdog disarmed, run ended) and its commands from elsewhere are not
// written; the holder opens its own connections through the lease. The reader
// keeps reading whichever connection is open, so events are still forwarded.
// The last lease to end gives the board back (Board::enable), however the
// holder's code leaves. Leases may overlap; one holder uses its lease from one
// task.
class BoardLease {
 public:
  BoardLease(BoardLease&& other) noexcept
      : board_(std::exchange(other.board_, nullptr)), holder_(std::move(other.holder_)) {}
  BoardLease& operator=(BoardLease&&) = delete;
  ~BoardLease();

  // Scans for the board; it stays connected (and read) until the next scan.
  // Returns ready when a device answered, noAnswer when a device could be
  // opened but none answered, missing when none could be opened.
  BoardReach connect();
  // A one-shot query on a connection of its own ("get " name), as
  // Board::query.
  BoardAnswer query(const std::string& name, const std::string& pattern);
  // Writes line as it stands to the lease's connection.
  Status write(const std::string& line);
  // Writes command, a blank and value as one line to the lease's connection
  // and waits up to kCommandDeadline for the board's reply to it. Returns the
  // write's outcome; *replyValue gets the reply's value ("ok" for a set the
  // board took), or nullopt when no reply came.
  Status request(const std::string& command, const std::string& value, std::optional<std::string>* replyValue);
  // Calls done (on the reader's thread) at the next "event trigger" line read.
  void onNextTrigger(std::function<void()> done);
  // Calls done (on the reader's thread) at the next failed read of the
  // connection, as when the board is unplugged.
  void onNextReadFailure(std::function<void()> done);

 private:
  friend class Board;
  BoardLease(Board& board, std::string holder) : board_(&board), holder_(std::move(holder)) {}
  Board* board_;
  std::string holder_;  // as take() named it
};

}  // namespace act
