#include "stations/druv6_trigger_input_station.h"

#include <chrono>
#include <string>

#include "board/commands.h"
#include "platform/log.h"
#include "platform/mutex.h"
#include "platform/task.h"
#include "service/default_headers.h"
#include "stations/poll_reply.h"
#include "stations/verdict_update.h"

namespace act {

namespace {

// Pause before the station scans again for a board that is missing, did not
// answer or went away: a re-plugged board is found within it.
constexpr std::chrono::milliseconds kRescanPause{2000};

}  // namespace

// One load's watch for a trigger event: its flags and its task.
struct Druv6TriggerInputStation::TriggerWatch {
  Mutex mutex;
  CondVar changed;
  bool ended ACT_GUARDED_BY(mutex) = false;      // the watch is over, connect nothing more
  bool triggered ACT_GUARDED_BY(mutex) = false;  // the board reported a trigger event
  bool lost ACT_GUARDED_BY(mutex) = false;       // the connection failed while waiting
  std::shared_ptr<StationEvidence> evidence;  // of the watch's session
  Task task;  // last; stopped by the next watch or by the unload

  // Sets one of the flags above and wakes the watch.
  void note(bool TriggerWatch::*flag) {
    {
      MutexLock lock(mutex);
      this->*flag = true;
    }
    changed.notifyAll();
  }
  // Waits up to d for any flag; returns whether one is set.
  template <class Rep, class Period>
  bool waitAny(std::chrono::duration<Rep, Period> d) {
    MutexLock lock(mutex);
    return changed.waitFor(mutex, d, [this]() ACT_REQUIRES(mutex) { return ended || triggered || lost; });
  }
  bool hasEnded() {
    MutexLock lock(mutex);
    return ended;
  }
};

Druv6TriggerInputStation::Druv6TriggerInputStation(Board& board, AbandonedSession abandoned)
    : session_(board, kHolder,
               {"Trigger input test (I/O board)", "unloading, the I/O board goes back to normal service", kAbandoned},
               std::move(abandoned), [this] {
                 session_.mutex().assertHeld();  // an expiry holds it
                 unloadLocked();
               }) {}

Druv6TriggerInputStation::~Druv6TriggerInputStation() { shutdown(); }

std::string Druv6TriggerInputStation::missingEvidence() const {
  if (evidence()->has(kFactTriggerEvent)) return "";
  return "the service saw no trigger event from the I/O board since this test was started: apply a rising edge "
         "to trigger input 1 and wait for \"Event seen\" first";
}

void Druv6TriggerInputStation::endWatch(TriggerWatch& watch) { watch.note(&TriggerWatch::ended); }

std::shared_ptr<Druv6TriggerInputStation::TriggerWatch> Druv6TriggerInputStation::takeWatchLocked() {
  return std::exchange(watch_, nullptr);
}

void Druv6TriggerInputStation::startLoad() {
  MutexLock lock(session_.mutex());
  std::shared_ptr<TriggerWatch> previous = takeWatchLocked();
  if (previous) endWatch(*previous);
  board_state_ = BoardReach::connecting;
  auto watch = std::make_shared<TriggerWatch>();
  watch->evidence = session_.begin();
  watch->task.start("druv6-trigger", [this, watch, previous](const StopSignal&) {
    if (previous) previous->task.stop();
    load(watch);
  });
  watch_ = std::move(watch);
}

BoardReach Druv6TriggerInputStation::armLocked(const std::shared_ptr<TriggerWatch>& watch) {
  BoardLease& lease = session_.lease();
  const BoardReach reach = lease.connect();
  if (reach != BoardReach::ready) {
    logln(LogLevel::error, "Failed to connect to DRUV6");
    return reach;
  }
  // Both before the trigger mode is set, so that a prompt event is not missed.
  lease.onNextTrigger([watch] { watch->note(&TriggerWatch::triggered); });
  lease.onNextReadFailure([watch] { watch->note(&TriggerWatch::lost); });
  logln(std::string("setTriggerMode called: ") + druv6::kTriggerModeRising);
  std::optional<std::string> reply;
  if (Status s = lease.request(druv6::kTriggerModeCommand, druv6::kTriggerModeRising, &reply); !s.ok()) {
    logf(LogLevel::error, "Failed to set the trigger mode: %v", s);
    return BoardReach::missing;
  }
  if (!reply || *reply != druv6::kOk) {
    logln(LogLevel::error, "Trigger input test: the board did not confirm the trigger mode" +
                               (reply ? ": " + *reply : std::string()));
    return BoardReach::noAnswer;
  }
  return BoardReach::ready;
}

void Druv6TriggerInputStation::load(const std::shared_ptr<TriggerWatch>& watch) {
  {
    MutexLock lock(session_.leaseMutex());
    if (watch->hasEnded()) return;
    druv6TriggerInputTestStatus_ = false;
    session_.hold();
  }
  // Until an event or the end: scan, set the trigger mode, wait; a board that
  // is missing, silent or unplugged meanwhile is scanned for again.
  while (true) {
    BoardReach reach;
    {
      MutexLock lock(session_.leaseMutex());
      if (watch->hasEnded()) return;
      reach = armLocked(watch);
    }
    board_state_ = reach;
    if (reach == BoardReach::ready) {
      while (!watch->waitAny(std::chrono::hours(1))) {
      }
    } else {
      watch->waitAny(kRescanPause);
    }
    MutexLock lock(watch->mutex);
    if (watch->ended) return;
    if (watch->triggered) break;
    if (watch->lost) {
      watch->lost = false;
      if (reach == BoardReach::ready) {
        logln(LogLevel::error, "Trigger input test: the board went away; scanning again");
        board_state_ = BoardReach::missing;
      }
    }
  }
  watch->evidence->note(kFactTriggerEvent);
  logln("Trigger input test: successful");
  druv6TriggerInputTestStatus_ = true;
}

void Druv6TriggerInputStation::unload() {
  logln(LogLevel::debug, "triggerInputTestUnloadDruv6 started");
  MutexLock lock(session_.mutex());
  unloadLocked();
}

void Druv6TriggerInputStation::unloadLocked() {
  session_.end();
  std::shared_ptr<TriggerWatch> watch = takeWatchLocked();
  if (watch) {
    endWatch(*watch);
    watch->task.stop();
  }
  // The watch is over, so nothing takes the board after this.
  session_.giveBack();
}

void Druv6TriggerInputStation::shutdown() {
  session_.shutdown();  // first, and without the session's lock: an expiry under way takes it
  MutexLock lock(session_.mutex());
  std::shared_ptr<TriggerWatch> watch = takeWatchLocked();
  if (!watch) return;
  endWatch(*watch);
  watch->task.stop();
}

void onDruv6TriggerInput(StationContext& context, const Request&, Response& response) {
  TemplateData page = stationPageData(context, Station::Druv6TriggerInput);
  setDefaultHeaders(response);
  context.shell.render("triggerinputtestdruv6.html", std::move(page), response);
}

void onDruv6TriggerInputLoad(Druv6TriggerInputStation& station, const Request&, Response&) { station.startLoad(); }

void onDruv6TriggerInputUnload(Druv6TriggerInputStation& station, const Request&, Response&) {
  station.unload();
}

void onDruv6TriggerInputPoll(Druv6TriggerInputStation& station, const Request&, Response& response) {
  station.renew();
  writePollResult(station.status(), response, "", boardReachText(station.board()), station.expired());
}

void onDruv6TriggerInputUpdate(const Druv6TriggerInputStation& station, StationContext& context,
                               const Request& request, Response& response) {
  logln(LogLevel::debug, "onDruv6TriggerInputUpdate called");
  updateStation(context, Station::Druv6TriggerInput, request, response,
                {station.missingEvidence(), station.evidence()});
}

}  // namespace act
