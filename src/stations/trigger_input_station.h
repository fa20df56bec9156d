// The GPIO trigger input station: exports GPIO line 216 through sysfs, samples
// its level once a second while the station page is open, and records the
// operator's verdict. Each load starts a session whose evidence holds the
// levels read; "passed" needs both. The page's polls keep the session
// (StationSession); after kStationLeaseTimeout without one the station stops
// sampling as the unload route does.
//
// Thread-safety: the last sample is an atomic flag and its read error is
// guarded by a lock of its own, which a sample takes alone (so a join of the
// sampling task under the sampling lock cannot wait for itself); whether
// sampling is on and the sampling task are guarded by the sampling lock, so
// there is at most one sampling task however loads and unloads interleave.
// Lock order: the session's, the loader's, then the sampling lock.
// Safe for concurrent use.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "platform/mutex.h"
#include "platform/stop_signal.h"
#include "platform/task.h"
#include "service/http.h"
#include "stations/station_context.h"
#include "stations/station_evidence.h"
#include "stations/station_session.h"

namespace act {

class TriggerInputStation {
 public:
  // The words an abandoned session is recorded with.
  static constexpr char kAbandoned[] = "abandoned: the page stopped polling; sampling stopped by the service";

  explicit TriggerInputStation(AbandonedSession abandoned = nullptr);
  // shutdown().
  ~TriggerInputStation();
  TriggerInputStation(const TriggerInputStation&) = delete;
  TriggerInputStation& operator=(const TriggerInputStation&) = delete;

  // Ends the sampling task, the load tasks and the lease, if any, and waits
  // for them.
  void shutdown();
  // A poll of the page: the session goes on for kStationLeaseTimeout more.
  void renew() { session_.renew(); }
  // The last session ended because its page stopped polling.
  bool expired() const { return session_.expired(); }

  // Starts the session's lease, then runs load in a task of
  // its own and returns at once; the task waits for the one of an earlier
  // load first.
  void startLoad();

  // Starts a session, exports the line, waits 1 s, makes it an input
  // (neither command is waited for; one that cannot be started is logged),
  // then starts the sampling task unless it is already on.
  void load();
  // Ends sampling (the last sample stays) and unexports the line.
  void unload();
  // One sample: reads the value file and records whether it is not 0, and
  // the level read in the session's evidence; a value that cannot be read
  // counts as 0 and its error is kept (lastRead()).
  void sample();
  // The last sample: the input was not 0.
  bool status() const { return triggerInputTestStatus_.load(); }
  // Why the last sample could not be read; OK when it was.
  Status lastRead() const;
  // Whether the sampling task is on.
  bool started() const;
  // What the service observed in the present or last session (empty before
  // the first load).
  std::shared_ptr<const StationEvidence> evidence() const { return evidence_.current(); }
  // Why "passed" cannot be taken now, in words; empty when both levels of
  // the input were read in the present or last session.
  std::string missingEvidence() const;

 private:
  void sampleUntil(const StopSignal& stop);  // the sampling task
  void stopSampling() ACT_EXCLUDES(mutex_);
  // The expiry's steps: waits for a load under way (it would start sampling
  // again after this), then stops sampling.
  void stopOnExpiry() ACT_EXCLUDES(loaderMutex_, mutex_);

  std::atomic<bool> triggerInputTestStatus_{false};
  mutable Mutex errorMutex_;
  Status lastRead_ ACT_GUARDED_BY(errorMutex_);
  SessionEvidence evidence_;
  mutable Mutex mutex_ ACT_ACQUIRED_AFTER(loaderMutex_);  // the sampling lock
  bool started_ ACT_GUARDED_BY(mutex_) = false;
  // Stopped by an unload, ended and joined by the next load or shutdown().
  std::optional<Task> sampler_ ACT_GUARDED_BY(mutex_);
  Mutex loaderMutex_;
  std::shared_ptr<Task> loader_ ACT_GUARDED_BY(loaderMutex_);  // the last load's task
  StationSession session_;  // last: its expiry uses the members above
};

// /trigger_input: the station page.
void onTriggerInput(StationContext& context, const Request& request, Response& response);
// /trigger-input-test/load: starts the load in a task of its own; empty reply.
void onTriggerInputLoad(TriggerInputStation& station, const Request& request, Response& response);
// /trigger-input-test/unload: unloads, then answers empty.
void onTriggerInputUnload(TriggerInputStation& station, const Request& request, Response& response);
// /trigger-input-test/poll-status: renews the session; {"result": true|false},
// with "expired": true once the last session ended because the page stopped
// polling; tab-indented.
void onTriggerInputPoll(TriggerInputStation& station, const Request& request, Response& response);
// /trigger-input-test/update: records the verdict, key "trigger_input", with
// the station's session as its proof.
void onTriggerInputUpdate(const TriggerInputStation& station, StationContext& context, const Request& request,
                          Response& response);

}  // namespace act
