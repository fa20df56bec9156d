/*
 * Keeps runs in SQLite tables and mirrors a few facts about them in memory: the run count, the
 * undelivered count and the activation in force. A run enters either whole through record, or
 * through begin, addEvidence and finish; its rows and its outbox entry are written in a
 * transaction, and the counters move after the commit. Pruning follows an insert and works on the
 * writer connection under the same lock. Queries use the reader connection: they fetch rows of
 * runs first and, where whole runs are wanted, attach values, steps and evidence in loadChildren.
 */
#include "history/run_store.h"

#include <algorithm>
#include <map>

#include "history/schema.h"
#include "platform/log.h"

namespace act {
namespace {

constexpr int64_t kIncrementalVacuum = 2;  // PRAGMA auto_vacuum's value for INCREMENTAL

// readRun picks these columns by position, so the two must change together. The text ends at FROM
// runs so that callers can append WHERE and ORDER BY; outbox instead wraps it as a subquery. The
// EXISTS column is 1 while the run has an outbox row.
constexpr char kRunColumns[] =
    "SELECT id, kind, station, started_ms, ended_ms, outcome, serial_number, product, part_number, revision, "
    "operator, activation_id, EXISTS (SELECT 1 FROM run_outbox o WHERE o.run_id = runs.id) FROM runs";

// The runs a prune may remove: finished ones up to an id.
constexpr char kPrunable[] = "SELECT id FROM runs WHERE id <= ?1 AND outcome != 'running'";

// The run of kRunColumns' row, whose columns begin at first.
Run readRun(const SqliteStatement& st, int first = 0) {
  // Shifts the positions for a statement with columns in front: outbox selects o.seq as column 0
  // and passes first = 1, so the id is read from column 1.
  auto at = [first](int i) { return first + i; };
  Run r;
  r.id = st.integer(at(0));
  // A kind text that parseKind does not know reads as Check rather than failing the whole query.
  r.kind = parseKind(st.text(at(1))).value_or(RunKind::Check);
  r.station = st.text(at(2));
  r.startedMs = st.integer(at(3));
  // NULL leaves endedMs unset: the run is open, or was interrupted and so has no known end.
  if (!st.isNull(at(4))) r.endedMs = st.integer(at(4));
  r.outcome = st.text(at(5));
  r.device = {st.text(at(6)), st.text(at(7)), st.text(at(8)), st.text(at(9))};
  r.operatorName = st.text(at(10));
  if (!st.isNull(at(11))) r.activation = st.integer(at(11));
  r.undelivered = st.integer(at(12)) != 0;
  return r;
}

// The WHERE clause of filter (and of an id bound), with its values bound in
// order by bindFilter. Only fixed texts go into the statement.
std::string whereClause(const RunFilter& filter, const char* idBound) {
  // With kind and outcome set and the bound "id < ?", the result is " WHERE kind = ? AND outcome =
  // ? AND id < ?". With nothing set it is empty, and the statement covers every run.
  std::string where;
  auto add = [&where](const char* condition) { where += (where.empty() ? " WHERE " : " AND ") + std::string(condition); };
  if (filter.kind) add("kind = ?");
  if (!filter.station.empty()) add("station = ?");
  if (!filter.outcome.empty()) add("outcome = ?");
  if (idBound != nullptr) add(idBound);
  return where;
}

// Must test the same members in the same order as whereClause, or values land on the wrong
// placeholders. Returns the last index used, from which the caller goes on: with station and
// outcome set they take 1 and 2, and an id bound takes 3.
int bindFilter(SqliteStatement& st, const RunFilter& filter) {
  int i = 0;
  if (filter.kind) st.bind(++i, kindName(*filter.kind));
  if (!filter.station.empty()) st.bind(++i, filter.station);
  if (!filter.outcome.empty()) st.bind(++i, filter.outcome);
  return i;
}

void bindOptional(SqliteStatement& st, int index, const std::optional<int64_t>& v) {
  if (v) {
    st.bind(index, *v);
  } else {
    st.bindNull(index);
  }
}

}  // namespace

// The order matters: the vacuum mode has to precede the first table, the migration has to precede
// load, which reads tables of later schema versions, and load has to precede pruning, which needs
// the run count. *out is set at the very end, so a failure at any step leaves it empty.
Status RunStore::open(const std::string& path, HistoryLimits limits, std::unique_ptr<RunStore>* out) {
  out->reset();
  std::unique_ptr<SqliteDb> writer, reader;
  if (Status s = SqliteDb::open(path, false, &writer); !s.ok()) return s;
  // Incremental vacuum takes effect on a new file only (before its first
  // table); it lets a prune give pages back to the file system. Set only when
  // not yet so: setting it writes the file's first page, with its syncs, at
  // every start.
  int64_t autoVacuum = 0;
  if (Status s = writer->queryInteger("PRAGMA auto_vacuum", &autoVacuum); !s.ok()) return s;
  if (autoVacuum != kIncrementalVacuum) {
    if (Status s = writer->exec("PRAGMA auto_vacuum = INCREMENTAL"); !s.ok()) return s;
  }
  // WAL mode is stored in the file, but synchronous belongs to the connection and has to be set at
  // each open.
  for (const char* pragma : {"PRAGMA journal_mode = WAL", "PRAGMA synchronous = FULL"}) {
    if (Status s = writer->exec(pragma); !s.ok()) return s;
  }
  if (Status s = migrateSchema(*writer); !s.ok()) return s;
  if (Status s = SqliteDb::open(path, false, &reader); !s.ok()) return s;
  // Pages and exports read through 1 MiB of cache at most; the file system
  // caches the rest.
  if (Status s = reader->exec("PRAGMA query_only = 1; PRAGMA cache_size = -1024"); !s.ok()) return s;
  // The constructor is private, so std::make_unique could not call it.
  std::unique_ptr<RunStore> store(new RunStore(std::move(writer), std::move(reader), limits));
  {
    // No other thread can reach the store yet; the lock meets what load and pruneLocked require.
    // Pruning here applies limits that are now lower than when the file was last written.
    MutexLock lock(store->writeMutex_);
    if (Status s = store->load(); !s.ok()) return s;
    store->pruneLocked();
    // What opening read (the schema's pages, the counts) is not kept for the
    // service's life: the first page or run reads it again.
    store->writer_->releaseMemory();
  }
  {
    MutexLock lock(store->readMutex_);
    store->reader_->releaseMemory();
  }
  *out = std::move(store);
  return Status::OK();
}

// Queues the open runs before marking them, because the UPDATE removes the 'running' outcome by
// which the INSERT finds them. If the process stops between the two statements, the next start
// finds the runs still 'running', and OR IGNORE passes over those already queued.
Status RunStore::load() {
  // A run cut short ends here: it is queued for the plant as it ends.
  if (Status s = writer_->exec("INSERT OR IGNORE INTO run_outbox (run_id) SELECT id FROM runs WHERE outcome = 'running' "
                               "ORDER BY id");
      !s.ok())
    return s;
  if (Status s = writer_->exec("UPDATE runs SET outcome = 'interrupted' WHERE outcome = 'running'"); !s.ok()) return s;
  if (const int cut = writer_->changes(); cut > 0)
    logln(LogLevel::warning, "History:", cut, cut == 1 ? "run" : "runs", "left open by the last stop marked interrupted");
  int64_t count = 0;
  if (Status s = writer_->queryInteger("SELECT count(*) FROM runs", &count); !s.ok()) return s;
  runCount_ = count;
  // Counted after the interrupted runs were queued, so they are included.
  if (Status s = writer_->queryInteger("SELECT count(*) FROM run_outbox", &count); !s.ok()) return s;
  undelivered_ = count;
  SqliteStatement st(*writer_, "SELECT value FROM history_state WHERE key = 'activation'");
  bool row = false;
  if (Status s = st.step(&row); !s.ok()) return s;
  // No row means that no activation was ever stored; a NULL value means that the last one was
  // ended. Both leave activation_ empty.
  if (row && !st.isNull(0)) activation_ = st.integer(0);
  return Status::OK();
}

// Reports the coming activation through next instead of setting activation_, since the transaction
// may still fail and memory must not run ahead of the file.
Status RunStore::insertLocked(Run* run, std::optional<int64_t>* next) {
  SqliteStatement st(*writer_,
                     "INSERT INTO runs (kind, station, started_ms, ended_ms, outcome, serial_number, product, "
                     "part_number, revision, operator, activation_id) VALUES (?,?,?,?,?,?,?,?,?,?,?)");
  st.bind(1, kindName(run->kind)).bind(2, run->station).bind(3, run->startedMs);
  bindOptional(st, 4, run->endedMs);
  st.bind(5, run->outcome).bind(6, run->device.serialNumber).bind(7, run->device.product);
  st.bind(8, run->device.partNumber).bind(9, run->device.revision).bind(10, run->operatorName);
  // The row first gets the activation in force before this run. A deactivation keeps it and so
  // belongs to the activation it ends: with 7 in force, deactivation run 9 stores 7, and *next
  // becomes empty.
  bindOptional(st, 11, activation_);
  if (Status s = st.run(); !s.ok()) return s;
  run->id = writer_->lastInsertId();
  run->activation = activation_;
  *next = activation_;
  if (run->kind == RunKind::Deactivation) next->reset();
  if (run->kind == RunKind::Activation && run->activates) {
    // An activation belongs to itself, and the runs after it too.
    *next = run->activation = run->id;
    // The id exists only once the row is inserted, hence a second statement. An activating run
    // that gets id 12 is inserted with the previous activation and then changed to 12.
    SqliteStatement self(*writer_, "UPDATE runs SET activation_id = id WHERE id = ?");
    if (Status s = self.bind(1, run->id).run(); !s.ok()) return s;
  }
  // Most runs leave the activation as it is, and the state row needs no write. Two empty optionals
  // compare equal too.
  if (*next == activation_) return Status::OK();
  SqliteStatement state(*writer_, "INSERT OR REPLACE INTO history_state (key, value) VALUES ('activation', ?)");
  bindOptional(state, 1, *next);
  return state.run();
}

// Numbers values and steps from 0, so the run must not have any yet: the primary key (run_id, seq)
// refuses a second set. Evidence is numbered by insertEvidence, which can append.
Status RunStore::insertChildren(const Run& run) {
  {
    SqliteStatement st(*writer_,
                       "INSERT INTO run_values (run_id, seq, name, expected, measured, verdict, unit) "
                       "VALUES (?,?,?,?,?,?,?)");
    int64_t seq = 0;
    for (const RunValue& v : run.values) {
      st.bind(1, run.id).bind(2, seq++).bind(3, v.name).bind(4, v.expected).bind(5, v.measured);
      st.bind(6, v.verdict).bind(7, v.unit);
      if (Status s = st.run(); !s.ok()) return s;
      // A statement that has run must be reset before it takes new values and runs again.
      st.reset();
    }
  }
  {
    SqliteStatement st(*writer_, "INSERT INTO run_steps (run_id, seq, name, outcome, detail) VALUES (?,?,?,?,?)");
    int64_t seq = 0;
    for (const RunStep& step : run.steps) {
      st.bind(1, run.id).bind(2, seq++).bind(3, step.name).bind(4, step.outcome).bind(5, step.detail);
      if (Status s = st.run(); !s.ok()) return s;
      st.reset();
    }
  }
  return insertEvidence(run.id, run.evidence);
}

// Goes on from the highest seq the run holds: after 0, 1 and 2 the next is 3. For a run without
// evidence max is NULL, and coalesce turns that into 0. The aggregate yields one row in either
// case, so row needs no check.
Status RunStore::insertEvidence(int64_t id, const std::vector<RunEvidence>& evidence) {
  if (evidence.empty()) return Status::OK();
  int64_t seq = 0;
  {
    SqliteStatement next(*writer_, "SELECT coalesce(max(seq) + 1, 0) FROM run_evidence WHERE run_id = ?");
    bool row = false;
    if (Status s = next.bind(1, id).step(&row); !s.ok()) return s;
    seq = next.integer(0);
  }
  SqliteStatement st(*writer_, "INSERT INTO run_evidence (run_id, seq, at_ms, name, value) VALUES (?,?,?,?,?)");
  for (const RunEvidence& e : evidence) {
    st.bind(1, id).bind(2, seq++).bind(3, e.atMs).bind(4, e.name).bind(5, e.value);
    if (Status s = st.run(); !s.ok()) return s;
    st.reset();
  }
  return Status::OK();
}

Status RunStore::record(Run* run) {
  MutexLock lock(writeMutex_);
  // Works on a copy so that the caller's run stays unchanged, without an id, when the transaction
  // fails.
  Run recorded = *run;
  std::optional<int64_t> next;
  Status s = inTransaction(*writer_, [&] {
    writeMutex_.assertHeld();  // run by inTransaction within this lock
    if (Status inserted = insertLocked(&recorded, &next); !inserted.ok()) return inserted;
    if (Status children = insertChildren(recorded); !children.ok()) return children;
    return queueLocked(recorded.id);
  });
  if (!s.ok()) return s;
  *run = std::move(recorded);
  // From here on the run is committed. A failure to prune is logged and does not turn the result
  // into an error.
  activation_ = next;
  ++runCount_;
  pruneLocked();
  queued();
  return Status::OK();
}

// Stores the run's row alone, even if the caller's run already carries results. No outbox row is
// written: that comes with finish, or with load after a stop.
Status RunStore::begin(Run* run) {
  Run open = *run;
  open.outcome = kRunning;
  open.endedMs.reset();
  open.values.clear();
  open.steps.clear();
  open.evidence.clear();
  // Without this, insertLocked would make an activation the one in force before its outcome is
  // known.
  open.activates = false;
  MutexLock lock(writeMutex_);
  std::optional<int64_t> next;
  Status s = inTransaction(*writer_, [&] {
    writeMutex_.assertHeld();
    return insertLocked(&open, &next);
  });
  if (!s.ok()) return s;
  // Copies back just what the store decided; the values, steps and evidence in the caller's run
  // stay as they were.
  run->id = open.id;
  run->activation = open.activation;
  run->outcome = kRunning;
  // Open runs count towards maxRuns, although pruning passes over them.
  ++runCount_;
  pruneLocked();
  return Status::OK();
}

Status RunStore::addEvidence(int64_t id, const std::vector<RunEvidence>& evidence) {
  MutexLock lock(writeMutex_);
  return inTransaction(*writer_, [&] {
    writeMutex_.assertHeld();
    return insertEvidence(id, evidence);
  });
}

// Needs the row that begin made. Outcome, children and outbox entry go into one transaction, so a
// reader does not see a finished run without its values. runCount_ stays as it is, because begin
// counted the run.
Status RunStore::finish(const Run& run) {
  MutexLock lock(writeMutex_);
  Status s = inTransaction(*writer_, [&] {
    writeMutex_.assertHeld();
    SqliteStatement st(*writer_, "UPDATE runs SET outcome = ?, ended_ms = ? WHERE id = ?");
    st.bind(1, run.outcome);
    bindOptional(st, 2, run.endedMs);
    if (Status s = st.bind(3, run.id).run(); !s.ok()) return s;
    // No row matched the id, so there is nothing to attach children to.
    if (writer_->changes() == 0) return Status::NotFound("history: no run " + std::to_string(run.id) + " to finish");
    Run children = run;
    // insertChildren would write the evidence as well, and the call to insertEvidence below would
    // then store it twice.
    children.evidence.clear();
    {
      // Values and steps come whole with the end; evidence may have come before.
      SqliteStatement seq(*writer_, "SELECT coalesce(max(seq) + 1, 0) FROM run_values WHERE run_id = ?");
      bool row = false;
      if (Status s = seq.bind(1, run.id).step(&row); !s.ok()) return s;
      // begin stores no values, so a row in run_values shows that the run's results were written
      // before. The error also undoes the UPDATE above.
      if (seq.integer(0) != 0) return Status::InvalidInput("history: run " + std::to_string(run.id) + " was finished before");
    }
    if (Status s = insertChildren(children); !s.ok()) return s;
    if (Status s = insertEvidence(run.id, run.evidence); !s.ok()) return s;
    return queueLocked(run.id);
  });
  if (s.ok()) queued();
  return s;
}

// A run already in the outbox is ignored and changes() is then 0, so the count follows the rows
// really added. The number waits in pendingQueued_ until queued() moves it to undelivered_ after
// the commit.
Status RunStore::queueLocked(int64_t id) {
  SqliteStatement st(*writer_, "INSERT OR IGNORE INTO run_outbox (run_id) VALUES (?)");
  if (Status s = st.bind(1, id).run(); !s.ok()) return s;
  pendingQueued_ += writer_->changes();
  return Status::OK();
}

// Called after the commit, so whoever onQueued_ wakes finds the new row through the reader
// connection.
void RunStore::queued() {
  undelivered_ += std::exchange(pendingQueued_, 0);
  if (onQueued_) onQueued_();
}

// afterSeq is exclusive: 0 starts at the oldest entry, and passing the last seq received fetches
// the next piece. Runs and seqs are gathered in parallel vectors because loadChildren takes plain
// runs; *out is filled at the end, so it stays empty on an error.
Status RunStore::outbox(int64_t afterSeq, int limit, std::vector<OutboxRun>* out) const {
  out->clear();
  std::vector<Run> runs;
  std::vector<int64_t> seqs;
  MutexLock lock(readMutex_);
  {
    SqliteStatement st(*reader_, std::string("SELECT o.seq, r.* FROM run_outbox o JOIN (") + kRunColumns +
                                     ") r ON r.id = o.run_id WHERE o.seq > ? ORDER BY o.seq LIMIT ?");
    st.bind(1, afterSeq).bind(2, static_cast<int64_t>(limit));
    bool row = false;
    Status s;
    for (s = st.step(&row); s.ok() && row; s = st.step(&row)) {
      seqs.push_back(st.integer(0));
      runs.push_back(readRun(st, 1));
    }
    if (!s.ok()) return s;
  }
  if (Status s = loadChildren(&runs); !s.ok()) return s;
  for (size_t i = 0; i < runs.size(); ++i) out->push_back({seqs[i], std::move(runs[i])});
  return Status::OK();
}

// A seq no longer in the outbox, for example of a run pruned during its delivery, deletes nothing
// and is not counted. For 4, 5 and 6 with 5 already pruned, removed is 2; prune has subtracted the
// third.
Status RunStore::markDelivered(const std::vector<int64_t>& seqs) {
  if (seqs.empty()) return Status::OK();
  MutexLock lock(writeMutex_);
  int removed = 0;
  Status s = inTransaction(*writer_, [&] {
    writeMutex_.assertHeld();
    SqliteStatement st(*writer_, "DELETE FROM run_outbox WHERE seq = ?");
    for (int64_t seq : seqs) {
      if (Status d = st.bind(1, seq).run(); !d.ok()) return d;
      removed += writer_->changes();
      st.reset();
    }
    return Status::OK();
  });
  if (s.ok()) undelivered_ -= removed;
  return s;
}

// An interrupted run has no ended_ms, so its start stands in. The oldest is the one with the
// lowest seq, not the one with the earliest time.
Status RunStore::oldestUndelivered(std::optional<int64_t>* endedMs) const {
  endedMs->reset();
  MutexLock lock(readMutex_);
  SqliteStatement st(*reader_,
                     "SELECT coalesce(r.ended_ms, r.started_ms) FROM run_outbox o JOIN runs r ON r.id = o.run_id "
                     "ORDER BY o.seq LIMIT 1");
  bool row = false;
  if (Status s = st.step(&row); !s.ok()) return s;
  if (row) *endedMs = st.integer(0);
  return Status::OK();
}

// Free pages are left out because later inserts reuse them, and so a prune shows its effect even
// before the file shrinks. With 20000 pages, 4000 of them free, and 4096 bytes a page, the result
// is 65536000.
Status RunStore::usedBytes(int64_t* out) {
  int64_t pages = 0, freePages = 0, pageSize = 0;
  if (Status s = writer_->queryInteger("PRAGMA page_count", &pages); !s.ok()) return s;
  if (Status s = writer_->queryInteger("PRAGMA freelist_count", &freePages); !s.ok()) return s;
  if (Status s = writer_->queryInteger("PRAGMA page_size", &pageSize); !s.ok()) return s;
  *out = (pages - freePages) * pageSize;
  return Status::OK();
}

namespace {

// A bound as the log names it.
std::string boundText(int64_t bytes) {
  // 67108864 gives "64 MiB"; 1572864 is no whole number of MiB and gives "1536 KiB".
  return bytes % (1 << 20) == 0 ? std::to_string(bytes >> 20) + " MiB" : std::to_string(bytes >> 10) + " KiB";
}

}  // namespace

void RunStore::pruneLocked() {
  // A slice below the bound goes at once, so a full history logs a line per
  // slice rather than one per run.
  const int64_t runSlice = std::max<int64_t>(1, limits_.maxRuns / 100);
  // With maxRuns 100000 the slice is 1000. At 100001 runs the count is 1 + 1000 - 1 = 1000, which
  // leaves 99001, so the next prune by count comes 1000 runs later. Below 200 runs the slice is 1
  // and just the excess goes.
  if (runCount_ > limits_.maxRuns) {
    if (Status s = prune(runCount_ - limits_.maxRuns + runSlice - 1, std::to_string(limits_.maxRuns) + " runs");
        !s.ok())
      logln(LogLevel::error, "History: pruning failed:", s);
  }
  // One percent of the bound, but at least 64 KiB.
  const int64_t byteSlice = std::max<int64_t>(limits_.maxBytes / 100, 64 << 10);
  int64_t used = 0;
  // The number of runs to remove is an estimate from their average size, so the space is measured
  // again after each prune. The cap on rounds also ends the loop when prune finds nothing it may
  // remove and the size stays the same.
  for (int round = 0; round < 100 && runCount_ > 1; ++round) {
    if (Status s = usedBytes(&used); !s.ok() || used <= limits_.maxBytes) return;
    const int64_t perRun = std::max<int64_t>(1, used / runCount_);
    // Divides the excess plus the slice by the average size, rounded up. With 70000000 bytes in
    // 70000 runs, perRun is 1000; against 67108864 the excess is 2891136, the slice adds 671088,
    // and 3563 runs are to go.
    const int64_t count = (used - limits_.maxBytes + byteSlice + perRun - 1) / perRun;
    if (Status s = prune(count, boundText(limits_.maxBytes)); !s.ok()) {
      logln(LogLevel::error, "History: pruning failed:", s);
      return;
    }
  }
}

// Turns a number of runs into an id: everything finished up to lastId is removed, in one
// transaction.
Status RunStore::prune(int64_t count, const std::string& bound) {
  count = std::min(count, runCount_ - 1);  // the newest run stays
  if (count <= 0) return Status::OK();
  int64_t lastId = 0;
  {
    // Skipping count - 1 rows lands on the last run to remove. With finished runs 2, 5 and 6, run
    // 4 open and count 3, lastId is 6, and run 4 stays because kPrunable leaves out running ones.
    SqliteStatement st(*writer_, "SELECT id FROM runs WHERE outcome != 'running' ORDER BY id LIMIT 1 OFFSET ?");
    bool row = false;
    if (Status s = st.bind(1, count - 1).step(&row); !s.ok()) return s;
    // Fewer than count finished runs exist; nothing is removed.
    if (!row) return Status::OK();
    lastId = st.integer(0);
  }
  int removed = 0;
  int undelivered = 0;
  Status s = inTransaction(*writer_, [&] {
    writeMutex_.assertHeld();
    {
      // The outbox and the child tables go before runs, because kPrunable looks the ids up in
      // runs. Once those rows were deleted it would match nothing, and the children would stay
      // behind.
      SqliteStatement st(*writer_, std::string("DELETE FROM run_outbox WHERE run_id IN (") + kPrunable + ")");
      if (Status d = st.bind(1, lastId).run(); !d.ok()) return d;
      undelivered = writer_->changes();
    }
    for (const char* table : {"run_values", "run_steps", "run_evidence"}) {
      SqliteStatement st(*writer_, std::string("DELETE FROM ") + table + " WHERE run_id IN (" + kPrunable + ")");
      if (Status d = st.bind(1, lastId).run(); !d.ok()) return d;
    }
    SqliteStatement st(*writer_, std::string("DELETE FROM runs WHERE id IN (") + kPrunable + ")");
    if (Status d = st.bind(1, lastId).run(); !d.ok()) return d;
    // changes() tells of the latest statement, so it is read before anything else runs on the
    // connection.
    removed = writer_->changes();
    return Status::OK();
  });
  if (!s.ok()) return s;
  runCount_ -= removed;
  // Hands the freed pages back to the file system. The result is not needed: usedBytes leaves free
  // pages out, so a failure just leaves the file larger.
  writer_->exec("PRAGMA incremental_vacuum");
  logln("History pruned:", removed, "oldest runs removed, up to run", lastId, "(kept within " + bound + ")");
  // The pruned runs leave the queue without delivery, so they move from one counter to the other.
  undelivered_ -= undelivered;
  prunedUndelivered_ += undelivered;
  if (undelivered > 0 && limits_.publishing) {
    logln(LogLevel::warning, "History:", undelivered, undelivered == 1 ? "run" : "runs",
          "pruned before their delivery to the plant's broker");
  }
  return Status::OK();
}

Status RunStore::list(const RunFilter& filter, std::optional<int64_t> before, std::optional<int64_t> after, int limit,
                      std::vector<Run>* out) const {
  out->clear();
  // When both are given, after wins and before is ignored.
  const char* bound = after ? "id > ?" : before ? "id < ?" : nullptr;
  // LIMIT has to keep the runs next to the bound. With ids 1 to 10, after 4 and limit 3, ascending
  // order takes 5, 6 and 7; descending order would take 10, 9 and 8. The reversal below restores
  // newest first.
  const std::string order = after ? " ORDER BY id ASC LIMIT ?" : " ORDER BY id DESC LIMIT ?";
  MutexLock lock(readMutex_);
  SqliteStatement st(*reader_, kRunColumns + whereClause(filter, bound) + order);
  // Binding follows the text of the statement: filter values, then the id bound if there is one,
  // then the limit.
  int i = bindFilter(st, filter);
  if (bound != nullptr) st.bind(++i, after ? *after : *before);
  st.bind(++i, static_cast<int64_t>(limit));
  bool row = false;
  Status s;
  for (s = st.step(&row); s.ok() && row; s = st.step(&row)) out->push_back(readRun(st));
  if (!s.ok()) return s;
  if (after) std::reverse(out->begin(), out->end());
  if (!limits_.publishing)
    for (Run& r : *out) r.undelivered = false;  // no broker: nothing awaits delivery
  return Status::OK();
}

// An unknown id is no error: the status is OK and *out is empty.
Status RunStore::find(int64_t id, std::optional<Run>* out) const {
  out->reset();
  std::vector<Run> runs;
  MutexLock lock(readMutex_);
  {
    SqliteStatement st(*reader_, std::string(kRunColumns) + " WHERE id = ?");
    bool row = false;
    if (Status s = st.bind(1, id).step(&row); !s.ok()) return s;
    if (!row) return Status::OK();
    runs.push_back(readRun(st));
  }
  if (Status s = loadChildren(&runs); !s.ok()) return s;
  *out = std::move(runs.front());
  return Status::OK();
}

// The caller gets the next piece by passing the lowest id of this one as before. The read lock is
// held for one piece at a time, so other reads can come in between. If a step fails, *out may hold
// the rows read so far, without their children.
Status RunStore::batch(const RunFilter& filter, int64_t before, int limit, std::vector<Run>* out) const {
  out->clear();
  MutexLock lock(readMutex_);
  {
    SqliteStatement st(*reader_, kRunColumns + whereClause(filter, "id < ?") + " ORDER BY id DESC LIMIT ?");
    int i = bindFilter(st, filter);
    st.bind(i + 1, before).bind(i + 2, static_cast<int64_t>(limit));
    bool row = false;
    Status s;
    for (s = st.step(&row); s.ok() && row; s = st.step(&row)) out->push_back(readRun(st));
    if (!s.ok()) return s;
  }
  return loadChildren(out);
}

// Runs one query per child table for all the runs together, not one per run. byId points into
// *runs, so the vector must not grow or be reordered meanwhile. The ids must be distinct, as those
// read from the primary key are, so that placeholders and bound values match in number.
Status RunStore::loadChildren(std::vector<Run>* runs) const {
  if (runs->empty()) return Status::OK();
  std::map<int64_t, Run*> byId;
  std::string ids;
  for (Run& r : *runs) {
    byId[r.id] = &r;
    // Three runs give "?,?,?". The number of runs is therefore bounded by SQLite's limit on
    // parameters.
    ids += ids.empty() ? "?" : ",?";
  }
  // Each query passed in must select run_id as column 0, which finds the run a row belongs to.
  // Ordering by seq restores the order in which the children were recorded.
  auto each = [&](const std::string& sql, auto add) ACT_REQUIRES(readMutex_) {
    SqliteStatement st(*reader_, sql + " WHERE run_id IN (" + ids + ") ORDER BY run_id, seq");
    int i = 0;
    for (const auto& entry : byId) st.bind(++i, entry.first);
    bool row = false;
    Status s;
    for (s = st.step(&row); s.ok() && row; s = st.step(&row)) add(*byId.at(st.integer(0)), st);
    return s;
  };
  if (Status s = each("SELECT run_id, name, expected, measured, verdict, unit FROM run_values",
                      [](Run& r, const SqliteStatement& st) {
                        // The braces fill the value by position, so the order of the selected
                        // columns matters; the steps and the evidence below work the same way.
                        r.values.push_back({st.text(1), st.text(2), st.text(3), st.text(4), st.text(5)});
                      });
      !s.ok())
    return s;
  if (Status s = each("SELECT run_id, name, outcome, detail FROM run_steps",
                      [](Run& r, const SqliteStatement& st) {
                        r.steps.push_back({st.text(1), st.text(2), st.text(3)});
                      });
      !s.ok())
    return s;
  return each("SELECT run_id, at_ms, name, value FROM run_evidence", [](Run& r, const SqliteStatement& st) {
    r.evidence.push_back({st.integer(1), st.text(2), st.text(3)});
  });
}

// Each step of the recursion asks for the smallest station above the last one. With stations A and
// B it yields A, B and then NULL, which ends the recursion and is filtered out. Runs with an empty
// station are left out, and an empty history gives no rows.
Status RunStore::stations(std::vector<std::string>* out) const {
  out->clear();
  MutexLock lock(readMutex_);
  // One index lookup per station rather than a scan of every run.
  SqliteStatement st(*reader_,
                     "WITH RECURSIVE s(station) AS (SELECT min(station) FROM runs WHERE station > '' UNION ALL "
                     "SELECT (SELECT min(station) FROM runs WHERE station > s.station) FROM s WHERE s.station IS NOT NULL) "
                     "SELECT station FROM s WHERE station IS NOT NULL");
  bool row = false;
  Status s;
  for (s = st.step(&row); s.ok() && row; s = st.step(&row)) out->push_back(st.text(0));
  return s;
}

}  // namespace act
