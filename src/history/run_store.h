// RunStore: the durable run history, one SQLite file in WAL mode.
//
// A run is committed (and, with synchronous=FULL, on the disk) before a
// recording call returns, so whatever the service replies after it survives
// a kill or a power cut. A run still open when the service stopped is marked
// "interrupted" when the file is opened next. The store keeps at most
// maxRuns runs and maxBytes of used pages: past either bound it removes the
// oldest finished runs (a slice of them at once) and logs a line.
//
// Thread-safety: safe for concurrent use. Writes go through one connection
// and are serialised by writeMutex_; reads (pages, exports) go through a
// second connection under readMutex_, so a long read never delays a verdict's
// recording (WAL lets the reader see the last commit while the writer goes on).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "history/run.h"
#include "history/sqlite_db.h"
#include "platform/mutex.h"

namespace act {

struct HistoryLimits {
  int64_t maxRuns = 100000;
  int64_t maxBytes = int64_t{64} << 20;
  // The runs go to the plant's broker: one pruned before its delivery is
  // logged (it is counted either way).
  bool publishing = false;
};

// Which runs a page or an export shows; an empty member matches every run.
struct RunFilter {
  std::optional<RunKind> kind;
  std::string station;
  std::string outcome;
};

class RunStore {
 public:
  // Opens the file at path (creating it), brings its schema up to date and
  // marks the runs left open "interrupted" (logged with their count). Returns
  // the open or migration error; *out is then empty.
  static Status open(const std::string& path, HistoryLimits limits, std::unique_ptr<RunStore>* out);

  // Records a finished run whole; sets run->id and run->activation. Returns the
  // error (a full disk: "history: database or disk is full"); nothing of the
  // run is kept then.
  Status record(Run* run);
  // Records run as open ("running", no end): its start, device and operator.
  // Sets run->id and run->activation.
  Status begin(Run* run);
  // Appends evidence to the open run id.
  Status addEvidence(int64_t id, const std::vector<RunEvidence>& evidence);
  // Ends the run begun as run.id: its outcome, end time and values, steps
  // and evidence (appended to what it has).
  Status finish(const Run& run);

  // Up to limit runs matching filter, newest first, without their values,
  // steps and evidence (Run::undelivered only while publishing): those older than before, or (when after is given)
  // the oldest newer than after.
  Status list(const RunFilter& filter, std::optional<int64_t> before, std::optional<int64_t> after, int limit,
              std::vector<Run>* out) const;
  // How many runs the history holds (kept, not counted).
  int64_t size() const { return runCount_.load(); }
  // The run id whole, or nothing in *out when there is none.
  Status find(int64_t id, std::optional<Run>* out) const;
  // Up to limit runs matching filter with ids below before, newest first,
  // whole: one piece of an export.
  Status batch(const RunFilter& filter, int64_t before, int limit, std::vector<Run>* out) const;
  // The station keys that runs name, in order.
  Status stations(std::vector<std::string>* out) const;

  // The outbox: each finished run is queued as it ends (with its recording,
  // in the same transaction) until markDelivered; pruning a queued run counts it.
  struct OutboxRun {
    int64_t seq = 0;  // its place in the outbox: the order runs ended
    Run run;          // whole
  };
  // Up to limit queued runs after afterSeq, in order.
  Status outbox(int64_t afterSeq, int limit, std::vector<OutboxRun>* out) const;
  // Takes the runs of seqs out of the outbox, in one transaction.
  Status markDelivered(const std::vector<int64_t>& seqs);
  // How many runs are queued; how many were pruned before delivery since the start.
  int64_t undelivered() const { return undelivered_.load(); }
  int64_t prunedUndelivered() const { return prunedUndelivered_.load(); }
  // When the oldest queued run ended (began, for one interrupted); none when none is queued.
  Status oldestUndelivered(std::optional<int64_t>* endedMs) const;
  // Called after each run is queued, with the store's write lock held: it may
  // only wake someone, never use the store. Set
  // during start-up, before any recording.
  void setOnQueued(std::function<void()> onQueued) { onQueued_ = std::move(onQueued); }

 private:
  RunStore(std::unique_ptr<SqliteDb> writer, std::unique_ptr<SqliteDb> reader, HistoryLimits limits)
      : writer_(std::move(writer)), reader_(std::move(reader)), limits_(limits) {}
  Status load() ACT_REQUIRES(writeMutex_);  // the state kept in memory
  // Inserts run's row; *next gets the activation in force after it. In a
  // transaction.
  Status insertLocked(Run* run, std::optional<int64_t>* next) ACT_REQUIRES(writeMutex_);
  Status insertChildren(const Run& run) ACT_REQUIRES(writeMutex_);  // in a transaction
  Status insertEvidence(int64_t id, const std::vector<RunEvidence>& evidence) ACT_REQUIRES(writeMutex_);  // likewise
  void pruneLocked() ACT_REQUIRES(writeMutex_);
  Status queueLocked(int64_t id) ACT_REQUIRES(writeMutex_);  // in a transaction
  void queued() ACT_REQUIRES(writeMutex_);                   // after a commit that queued
  Status prune(int64_t count, const std::string& bound) ACT_REQUIRES(writeMutex_);
  Status usedBytes(int64_t* out) ACT_REQUIRES(writeMutex_);
  Status loadChildren(std::vector<Run>* runs) const ACT_REQUIRES(readMutex_);

  Mutex writeMutex_;
  std::unique_ptr<SqliteDb> writer_ ACT_GUARDED_BY(writeMutex_);
  mutable Mutex readMutex_;
  std::unique_ptr<SqliteDb> reader_ ACT_GUARDED_BY(readMutex_);
  const HistoryLimits limits_;
  std::atomic<int64_t> runCount_{0};         // changed under writeMutex_
  std::optional<int64_t> activation_ ACT_GUARDED_BY(writeMutex_);  // the activation in force
  std::atomic<int64_t> undelivered_{0};      // changed under writeMutex_
  std::atomic<int64_t> prunedUndelivered_{0};  // changed under writeMutex_
  int64_t pendingQueued_ ACT_GUARDED_BY(writeMutex_) = 0;  // queued in the transaction under way
  std::function<void()> onQueued_;
};

}  // namespace act
