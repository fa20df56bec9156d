// Board: the DRUV6 I/O board as one owned object. Built once in main and
// handed by reference to the handlers and tasks that use the board.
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
// Lock order: serviceMutex_ (enable, stop, leases; held while a run or
// watchdog thread is joined, which never take it) before watchdogMutex_
// before the link's locks; runMutex_, firmwareMutex_, holdersMutex_,
// stateMutex_ and the device info locks are leaves.
// Safe for concurrent use without external synchronization.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "board/board_link.h"
#include "board/board_metrics.h"
#include "board/device_info.h"
#include "board/event_forwarding.h"
#include "lighting/board_control.h"
#include "lighting/led_control.h"
#include "lighting/output_mirrors.h"
#include "metrics/registry.h"
#include "platform/stop_signal.h"

namespace act {

class BoardLease;

// How a lease found the board when it scanned for it, or how a station that
// uses the board last found it. Shown to the operator as boardReachText().
enum class BoardReach { unknown, connecting, ready, noAnswer, missing };
// "", "connecting", "ready", "no answer", "missing".
const char* boardReachText(BoardReach reach);

// How the board's service stands.
enum class BoardState { outOfService, none, connecting, inService, reconnecting };
// "I/O board out of service", "no I/O board in this product", "I/O board
// connecting", "I/O board in service", "I/O board lost, reconnecting".
const char* boardStateText(BoardState state);

// The answer of a query that found no board.
inline constexpr char kCannotConnect[] = "cannot connect to DRUV6";
// How long a query that waits for the connection keeps scanning.
inline constexpr std::chrono::milliseconds kConnectWaitLimit{20000};
// Pause between opening a device and writing its version query.
inline constexpr std::chrono::milliseconds kReplyReaderStartPause{500};
// How long the scan waits for one device's version reply before it counts the
// device as silent and goes on. The board answers within milliseconds; 2 s
// keeps a scan of twelve silent devices under half a minute.
inline constexpr std::chrono::milliseconds kVersionReplyBound{2000};
// How long a caller waits for the version read that starts a run: the
// connect loop's scanning, and a last scan's reply.
inline constexpr std::chrono::milliseconds kVersionReadBound = kConnectWaitLimit + 2 * kVersionReplyBound;
// How long a one-shot query waits for its reply.
inline constexpr std::chrono::milliseconds kQueryReplyBound{1100};
// How long a command waits for its reply.
inline constexpr std::chrono::milliseconds kCommandDeadline{3000};
// Pause of the connect loop after a failed scan and a reset.
inline constexpr std::chrono::milliseconds kConnectRetryPause{10000};
// Pauses of the initialisation: after connecting, and after the trigger mode
// and the lighting have been set.
inline constexpr std::chrono::milliseconds kInitSettlePause{10000};
inline constexpr std::chrono::milliseconds kInitStepPause{2000};
// How long the initialisation may take after the version answer: a scan, the
// pauses, and the trigger mode and first lighting command at their deadlines.
inline constexpr std::chrono::milliseconds kInitialiseBound =
    kReplyReaderStartPause + kVersionReplyBound + kInitSettlePause + 2 * kInitStepPause + 2 * kCommandDeadline;
// Watchdog tick: feeding period and the pause before arming.
inline constexpr std::chrono::milliseconds kWatchdogTick{3000};
// Number of device paths scanned: the serial device prefix followed by 0..11.
inline constexpr int kSerialDeviceCount = 12;
// Given to stty with "-F" and the path: 8 data bits, 115200 baud, raw, no echo,
// no flow control.
inline constexpr char kSerialLineSettings[] =
    "cs8 115200 ignbrk -brkint -icrnl -imaxbel -opost -onlcr -isig -icanon -iexten -echo -echoe -echok "
    "-echoctl -echoke noflsh -ixon -crtscts";
// How long the reader may take over one line before it counts as stuck. Its
// handlers queue events and store states; the longest wait they have is for
// room in a full forwarding queue, about one camera request (kForwardTimeout).
inline constexpr std::chrono::seconds kReaderStuckBound{20};
// Lowest firmware version whose watchdog the service uses.
inline constexpr char kMinWatchdogVersion[] = "1.18.5";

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
  bool command(const std::string& command, const std::string& value, const std::string& check = "",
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
  // The firmware version read when the board was last put in service, or
  // kCannotConnect; empty before.
  std::string firmware() const;
  // firmware(), but while the version read of a run that enable() started is
  // under way, waits for it up to bound first (an empty text when the bound
  // passes first).
  std::string awaitFirmware(std::chrono::milliseconds bound) const;
  // enable(), then waits up to bound for the run's version answer. Returns
  // the version, kCannotConnect when no board answered, or "" when the bound
  // passed first or a lease keeps the board.
  std::string enableAndAwaitVersion(std::chrono::milliseconds bound);
  // How a run that enable() started came into service.
  struct ServiceOutcome {
    std::string version;       // as enableAndAwaitVersion gives it
    bool initialised = false;  // the run then reached its initialised moment
  };
  // enable(), then waits up to kVersionReadBound for the run's version answer
  // and, after a version, up to kInitialiseBound for its initialisation.
  ServiceOutcome enableAndAwaitService();
  // Why a command sent now would not reach the board, in words ("the I/O
  // board is held by the relay test"); empty while it is in service.
  std::string outOfServiceReason() const;
  // Relay 1 on (true) or off through the exchange, in service only. The
  // service remembers a relay it switched on until the board confirmed it
  // off again: a stop switches it off while the port is still open, and the
  // next connect does when a stop or a lost board came first.
  bool setRelay(bool on);

  BoardState state() const;
  // The board's reader is not stuck handling a line: it waits for one, or
  // has been at it for less than kReaderStuckBound.
  bool readerResponsive() const { return link_.responsive(kReaderStuckBound); }
  // Registers the board's figures: its state and watchdog, its events, the
  // lighting's, and the firmware version as an info metric.
  void addMetricsTo(metrics::Registry& registry) const;

 private:
  friend class BoardLease;
  struct Run;

  void onLine(const std::string& raw, BoardLink::TimePoint readTime);
  void onReadFailure(const Status& s);
  void setState(BoardState state);

  // The exchange itself, in or out of service.
  bool exchange(const std::string& command, const std::string& value, const std::string& check,
                const std::string& compareCommand, const std::string& compareValue);
  // Scans the device paths once, until stop (optional) fires; the first
  // device that answers the version query stays attached to the link.
  // Returns whether one answered; *opened (optional) whether any device
  // could be opened at all.
  bool connectToSerial(StopSignal* stop = nullptr, bool* opened = nullptr);
  // connectToSerial, again and again for up to kConnectWaitLimit when wait is
  // set; ends early when stop (optional) fires.
  bool connectForQuery(bool wait, StopSignal* stop);
  // Scans, asks "get " name once. Returns the reply's
  // value (head name) or line (matching pattern); empty when none came within
  // kQueryReplyBound; kCannotConnect when no device answered.
  std::string query(const std::string& name, bool wait, const std::string& pattern, StopSignal* stop);

  void stopLocked();
  void giveBack(const std::string& holder);
  // Switches relay 1 off when the service left it on (see setRelay); logs
  // why, with cause. Returns whether nothing is left on.
  bool restoreRelay(const char* cause);
  void runBoard(Run& run);
  bool initialise(Run& run);
  // Returns whether a device answered; *reset whether a reset came first.
  bool connectLoop(Run& run, bool* reset);
  void resetBoard(Run& run);
  void startWatchdog();
  void stopWatchdog();
  void watchdogLoop(StopSignal& quit);
  bool writeWatchdogLine(const char* line);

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

  mutable std::mutex firmwareMutex_;
  mutable std::condition_variable firmwareRead_;  // versionReads_ or initialisations_ went up
  std::string firmware_;     // guarded by firmwareMutex_
  uint64_t versionReads_ = 0;  // guarded by firmwareMutex_: runs that read the version
  uint64_t initialisations_ = 0;  // guarded by firmwareMutex_: initialisations that ended in service
  bool versionPending_ = false;  // guarded by firmwareMutex_: a run's version read is under way

  mutable std::mutex holdersMutex_;
  std::vector<std::string> holders_;  // guarded by holdersMutex_: the named holders of the leases held

  mutable std::mutex stateMutex_;
  BoardState state_ = BoardState::outOfService;  // guarded by stateMutex_

  std::mutex serviceMutex_;
  std::shared_ptr<Run> run_;  // guarded by serviceMutex_; read by onReadFailure under runMutex_
  int leases_ = 0;            // guarded by serviceMutex_
  bool shutDown_ = false;     // guarded by serviceMutex_

  std::mutex runMutex_;
  std::shared_ptr<Run> failureTarget_;  // guarded by runMutex_: the run told of read failures

  std::mutex watchdogMutex_;
  std::thread watchdog_;                  // guarded by watchdogMutex_
  std::shared_ptr<StopSignal> watchdogQuit_;  // guarded by watchdogMutex_

  std::mutex tapMutex_;
  std::vector<std::function<void()>> triggerWaiters_;  // guarded by tapMutex_
  std::vector<std::function<void()>> lossWaiters_;     // guarded by tapMutex_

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
  // A one-shot query on a connection of its own ("get " name). Returns the
  // reply, an empty text, or kCannotConnect (see Board::query).
  std::string query(const std::string& name, const std::string& pattern);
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
