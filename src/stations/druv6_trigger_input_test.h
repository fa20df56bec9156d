// The board trigger input station: takes the DRUV6 board out of normal
// service, opens a test connection of its own, sets trigger input 1 to rising
// edges and waits for the board to report a trigger event; the unload gives
// the board back. The operator's verdict is recorded through the update route.
//
// Each load runs in a task of its own (a "run"). A load while an earlier run
// still holds the board ends that run (its connection is closed, its reading
// loop stops) and the new run waits for it to finish before it connects, so
// the serial device never has two readers. The unload ends the run and waits
// for its task before it gives the board back; when the run is still scanning
// for the board, that wait lasts until the scan ends.
//
// Thread-safety: the flags are atomic; the present run is guarded by the
// station's lock, which also serialises load requests against unloads; a
// run's test connection and stop signal are guarded by the run's own lock.
// Safe for concurrent use.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>

#include "board/serial_port.h"
#include "platform/stop_signal.h"
#include "service/http.h"

namespace act {

// Pause after a failed read of the test connection, so a board that went away
// does not make the reading loop spin. Ended early by the unload.
inline constexpr std::chrono::milliseconds kFailedReadPause{100};

class Druv6TriggerInputStation {
 public:
  Druv6TriggerInputStation() = default;
  // shutdown().
  ~Druv6TriggerInputStation();
  Druv6TriggerInputStation(const Druv6TriggerInputStation&) = delete;
  Druv6TriggerInputStation& operator=(const Druv6TriggerInputStation&) = delete;

  // Starts a run of triggerInputTestLoadDruv6 in a task of its own and returns
  // at once; an earlier run is ended first (see above).
  void startLoad();
  // Logs its line; ends the present run and waits for it; when the station
  // holds the board, closes the test connection and gives the board back
  // (enableDruv6). Otherwise nothing else happens.
  void triggerInputTestUnloadDruv6();
  // Ends the present run and waits for it, without giving the board back.
  void shutdown();

  // The board reported a trigger event since the last load.
  bool status() const { return druv6TriggerInputTestStatus_.load(); }
  // The station has taken the board out of service and must give it back.
  bool holdsBoard() const { return triggerTestRunning_.load(); }

 private:
  struct Run;
  // The load steps of one run: take the board, connect, set the trigger mode
  // and read lines until an event, the end of the run or a closed connection.
  void triggerInputTestLoadDruv6(Run& run);
  // Fires the run's stop and clears druvTestEnabled, so the run connects
  // nothing more and its reading loop ends. Returns the run's test connection
  // (nullptr when it has none), for the caller to close.
  static std::shared_ptr<SerialPort> endRun(Run& run);
  // Takes the present run out of run_ (nullptr when none). The caller holds mutex_.
  std::shared_ptr<Run> takeRunLocked();

  std::atomic<bool> druv6TriggerInputTestStatus_{false};
  std::atomic<bool> triggerTestRunning_{false};
  std::mutex mutex_;  // guards run_; held through a whole unload
  std::shared_ptr<Run> run_;
};

// The service's board trigger input station. Its task is ended when the
// process exits, before the Env and the logger it uses are destroyed.
Druv6TriggerInputStation& druv6TriggerInputStation();

// /druv6_trigger_input: the station page, with the default no-cache headers.
void onDruv6TriggerInput(const Request& request, Response& response);
// /druv6-trigger-input-test/load: starts the load; empty reply at once.
void onDruv6TriggerInputLoad(const Request& request, Response& response);
// /druv6-trigger-input-test/unload: unloads, then answers empty.
void onDruv6TriggerInputUnload(const Request& request, Response& response);
// /druv6-trigger-input-test/poll-status: {"result": true|false}, tab-indented.
void onDruv6TriggerInputPoll(const Request& request, Response& response);
// /druv6-trigger-input-test/update: records the verdict, key "druv6_trigger_input".
void onDruv6TriggerInputUpdate(const Request& request, Response& response);

}  // namespace act
