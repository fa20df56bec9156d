/*
 * Exercises the run store against real SQLite files in a temporary directory. A run is either
 * recorded in one go or begun, given evidence and finished; the store fills in its id and the
 * activation it belongs to. Closing and reopening the store on the same path stands for a restart
 * of the service, which is how the tests check what the file really keeps. The others cover
 * filters and paging, pruning to a bound, refused writes, schema migration, and the outbox of runs
 * awaiting delivery.
 */
#include "history/run_store.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <sstream>

#include "history/schema.h"
#include "platform/log.h"
#include "testing/temp_workdir.h"

namespace act {
namespace {

// Each test gets its own fixture and so its own directory. Within a test the path stays the same,
// so a second open() sees the file the first one left.
class RunStoreTest : public ::testing::Test {
 protected:
  std::string path() const { return dir_.path() + "/history.db"; }

  // A failed open is reported here with its message but does not end the test. Tests that expect a
  // refusal call RunStore::open() themselves.
  std::unique_ptr<RunStore> open(HistoryLimits limits = {}) {
    std::unique_ptr<RunStore> store;
    Status s = RunStore::open(path(), limits, &store);
    EXPECT_TRUE(s.ok()) << s.message();
    return store;
  }

  // All runs share the same start and end time, so the order the tests expect can only come from
  // the ids or from the order in which runs ended.
  static act::Run run(RunKind kind, std::string outcome, std::string station = "") {
    act::Run r;
    r.kind = kind;
    r.station = std::move(station);
    r.startedMs = 1000;
    r.endedMs = 2000;
    r.outcome = std::move(outcome);
    r.device = {"SN1", "Camera", "PN", "A"};
    return r;
  }

  static std::vector<int64_t> ids(const std::vector<act::Run>& runs) {
    std::vector<int64_t> out;
    for (const act::Run& r : runs) out.push_back(r.id);
    return out;
  }

  testing::TempDir dir_;
};

TEST_F(RunStoreTest, RunComesBackWholeAfterReopening) {
  act::Run recorded = run(RunKind::Check, kFailed);
  recorded.operatorName = "Jürgen";
  recorded.values = {{"lpr_camera firmware", "2.1", "2.0", kFailed, ""}, {"duration", "600", "601", "", "s"}};
  recorded.steps = {{"Record saved", kPassed, ""}, {"Upload", kFailed, "Error 500"}};
  recorded.evidence = {{1500, "temperatures", "tempAO 45"}};
  // The store is a temporary and closes at the end of this statement. The find below opens another
  // one, so it reads from the file and not from memory.
  ASSERT_TRUE(open()->record(&recorded).ok());
  ASSERT_GT(recorded.id, 0);

  std::optional<act::Run> found;
  ASSERT_TRUE(open()->find(recorded.id, &found).ok());
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->kind, RunKind::Check);
  EXPECT_EQ(found->outcome, kFailed);
  EXPECT_EQ(found->endedMs, 2000);
  EXPECT_EQ(found->operatorName, "Jürgen");
  EXPECT_EQ(found->device.partNumber, "PN");
  ASSERT_EQ(found->values.size(), 2u);
  EXPECT_EQ(found->values[0].measured, "2.0");
  EXPECT_EQ(found->values[1].unit, "s");
  ASSERT_EQ(found->steps.size(), 2u);
  EXPECT_EQ(found->steps[1].detail, "Error 500");
  ASSERT_EQ(found->evidence.size(), 1u);
  EXPECT_EQ(found->evidence[0].atMs, 1500);
}

// An open with nothing to mark interrupted only reads: the start-up of the
// service writes and syncs nothing.
TEST_F(RunStoreTest, ReopeningWithNothingOpenWritesNothing) {
  act::Run ended = run(RunKind::Check, kPassed);
  ASSERT_TRUE(open()->record(&ended).ok());
  // This store must stay open during the check: SQLite normally deletes the write-ahead log when
  // the last connection closes, and the check would then prove nothing.
  auto store = open();
  ASSERT_NE(store, nullptr);
  std::error_code error;
  // A log file that does not exist sets the error code, which counts as nothing written, just like
  // a size of 0.
  const auto walBytes = std::filesystem::file_size(path() + "-wal", error);
  EXPECT_TRUE(error || walBytes == 0) << walBytes << " bytes in the write-ahead log";
}

TEST_F(RunStoreTest, RunOpenAtAStopIsInterruptedAtTheNextOpen) {
  act::Run open1 = run(RunKind::LoadTest, kRunning, "jetson_load");
  {
    auto store = open();
    // The block ends without a finish(), so the file is left with a run still marked running.
    ASSERT_TRUE(store->begin(&open1).ok());
    ASSERT_TRUE(store->addEvidence(open1.id, {{1100, "temperatures", "tempAO 45"}}).ok());
  }
  std::ostringstream log;
  // The log is redirected before the open because the message is written during it, and set back
  // right after, since the string stream is local to this test.
  redirectLog(log, false);
  auto store = open();
  redirectLog(std::cerr, false);
  EXPECT_NE(log.str().find("1 run left open by the last stop marked interrupted"), std::string::npos) << log.str();
  std::optional<act::Run> found;
  ASSERT_TRUE(store->find(open1.id, &found).ok());
  EXPECT_EQ(found->outcome, kInterrupted);
  // How long the run really lasted is unknown, so no end time may appear, even though run() had
  // filled in 2000.
  EXPECT_FALSE(found->endedMs.has_value());
  EXPECT_EQ(found->evidence.size(), 1u);  // what it saw before the stop is kept
}

TEST_F(RunStoreTest, FinishEndsAnOpenRunOnce) {
  auto store = open();
  act::Run r = run(RunKind::LoadTest, kRunning, "jetson_load");
  ASSERT_TRUE(store->begin(&r).ok());
  ASSERT_TRUE(store->addEvidence(r.id, {{1100, "temperatures", "a"}}).ok());
  r.outcome = kPassed;
  r.values = {{"highest tempAO", "at most 80", "61", kPassed, "°C"}};
  // finish() adds this to the evidence stored earlier: "a" comes first, then "b". Sending "a"
  // again would store it twice.
  r.evidence = {{1900, "temperatures", "b"}};
  ASSERT_TRUE(store->finish(r).ok());
  // The run is no longer open, so a second finish is an error. The counts below, two pieces of
  // evidence and one value, show that it added nothing.
  EXPECT_FALSE(store->finish(r).ok());
  std::optional<act::Run> found;
  ASSERT_TRUE(store->find(r.id, &found).ok());
  EXPECT_EQ(found->outcome, kPassed);
  ASSERT_EQ(found->evidence.size(), 2u);
  EXPECT_EQ(found->evidence[1].value, "b");
  EXPECT_EQ(found->values.size(), 1u);
}

// What puts an activation in force is the activates flag, not the outcome: both activations here
// failed, but only the one with the flag set counts for later runs.
TEST_F(RunStoreTest, RunsBelongToTheActivationInForceAcrossReopening) {
  act::Run before = run(RunKind::Check, kPassed);
  act::Run refused = run(RunKind::Activation, kFailed);  // the record was not saved
  act::Run activation = run(RunKind::Activation, kFailed);
  activation.activates = true;  // saved, a later step failed
  act::Run check = run(RunKind::Check, kPassed);
  {
    auto store = open();
    for (act::Run* r : {&before, &refused, &activation, &check}) ASSERT_TRUE(store->record(r).ok());
  }
  EXPECT_EQ(before.activation, std::nullopt);
  EXPECT_EQ(refused.activation, std::nullopt);
  // The run that activates belongs to itself, so the store has to set the field once the new id is
  // known.
  EXPECT_EQ(activation.activation, activation.id);
  EXPECT_EQ(check.activation, activation.id);

  // A new store object has to find the activation in force from the file, since nothing in memory
  // carries over.
  auto store = open();
  act::Run station = run(RunKind::Station, kPassed, "strobe_output");
  act::Run deactivation = run(RunKind::Deactivation, kPassed);
  act::Run after = run(RunKind::Check, kPassed);
  for (act::Run* r : {&station, &deactivation, &after}) ASSERT_TRUE(store->record(r).ok());
  EXPECT_EQ(station.activation, activation.id);
  EXPECT_EQ(deactivation.activation, activation.id);  // it ends that one
  EXPECT_EQ(after.activation, std::nullopt);
  int64_t total = store->size();
  // Four runs before the reopening and three after it.
  EXPECT_EQ(total, 7);  // a deactivation erases nothing
}

TEST_F(RunStoreTest, ListFiltersAndPagesNewestFirst) {
  auto store = open();
  struct Row {
    RunKind kind;
    const char* outcome;
    const char* station;
  };
  // Recorded in this order into an empty file, the rows get the ids 1 to 6, which the expected
  // lists refer to.
  const Row rows[] = {{RunKind::Check, kPassed, ""},           {RunKind::Station, kFailed, "trigger_input"},
                      {RunKind::Station, kPassed, "trigger_input"}, {RunKind::LoadTest, kFailed, "jetson_load"},
                      {RunKind::Station, kFailed, "strobe_output"}, {RunKind::Check, kFailed, ""}};
  for (const Row& row : rows) {
    act::Run r = run(row.kind, row.outcome, row.station);
    ASSERT_TRUE(store->record(&r).ok());
  }
  struct Case {
    RunFilter filter;
    std::vector<int64_t> expected;
  };
  // A filter holds kind, station and outcome, and a part left empty does not restrict. The parts
  // combine with "and": Station gives 5, 3 and 2, trigger_input keeps 3 and 2, and kFailed keeps
  // only 2.
  const Case cases[] = {
      {{}, {6, 5, 4, 3, 2, 1}},
      {{RunKind::Station, "", ""}, {5, 3, 2}},
      {{std::nullopt, "trigger_input", ""}, {3, 2}},
      {{std::nullopt, "", kFailed}, {6, 5, 4, 2}},
      {{RunKind::Station, "trigger_input", kFailed}, {2}},
      {{RunKind::Connect, "", ""}, {}},
      {{std::nullopt, "x' OR '1'='1", ""}, {}},  // values are bound, never part of the statement
  };
  for (const Case& c : cases) {
    std::vector<act::Run> runs;
    ASSERT_TRUE(store->list(c.filter, std::nullopt, std::nullopt, 50, &runs).ok());
    EXPECT_EQ(ids(runs), c.expected);
  }
  std::vector<act::Run> page;
  // The bounds exclude the id they name, and the last number is the page size.
  ASSERT_TRUE(store->list({}, 5, std::nullopt, 2, &page).ok());
  EXPECT_EQ(ids(page), (std::vector<int64_t>{4, 3}));  // older than 5
  // Of 3, 4, 5 and 6 the page takes the two next to the bound, not the two newest, yet still
  // returns them newest first. Otherwise paging back towards newer runs would skip some.
  ASSERT_TRUE(store->list({}, std::nullopt, 2, 2, &page).ok());
  EXPECT_EQ(ids(page), (std::vector<int64_t>{4, 3}));  // the oldest two newer than 2
  // batch() applies the same filter and excludes the bound too: run 5 is a station run but is not
  // returned.
  ASSERT_TRUE(store->batch({RunKind::Station, "", ""}, 5, 10, &page).ok());
  EXPECT_EQ(ids(page), (std::vector<int64_t>{3, 2}));
  std::vector<std::string> keys;
  ASSERT_TRUE(store->stations(&keys).ok());
  // Each station appears once, in alphabetical order; the checks, which have none, add no empty
  // entry.
  EXPECT_EQ(keys, (std::vector<std::string>{"jetson_load", "strobe_output", "trigger_input"}));
}

TEST_F(RunStoreTest, PrunesTheOldestFinishedRunsPastTheBound) {
  std::ostringstream log;
  redirectLog(log, false);
  auto store = open({.maxRuns = 5, .maxBytes = int64_t{64} << 20});
  act::Run running = run(RunKind::LoadTest, kRunning, "jetson_load");
  ASSERT_TRUE(store->begin(&running).ok());  // the oldest, but under way
  // The running test has id 1 and these get 2 to 7. Recording run 6 makes six runs and removes run
  // 2; run 7 removes run 3. Run 1 is older than both but is passed over because it has not ended.
  for (int i = 0; i < 6; ++i) {
    act::Run r = run(RunKind::Station, kPassed, "strobe_output");
    r.values = {{"v", "", std::to_string(i), "", ""}};
    ASSERT_TRUE(store->record(&r).ok());
  }
  redirectLog(std::cerr, false);
  std::vector<act::Run> runs;
  ASSERT_TRUE(store->list({}, std::nullopt, std::nullopt, 50, &runs).ok());
  EXPECT_EQ(ids(runs), (std::vector<int64_t>{7, 6, 5, 4, 1}));
  EXPECT_NE(log.str().find("History pruned: 1 oldest runs removed, up to run 2 (kept within 5 runs)"),
            std::string::npos)
      << log.str();
  std::optional<act::Run> gone;
  ASSERT_TRUE(store->find(2, &gone).ok());
  EXPECT_FALSE(gone.has_value());
}

TEST_F(RunStoreTest, PrunesToTheByteBound) {
  std::ostringstream log;
  redirectLog(log, false);
  // The run bound is far above the 60 runs recorded, so only the bytes can trigger a prune: 256 <<
  // 10 is 262144 bytes, while 60 values of 8000 come to 480000.
  auto store = open({.maxRuns = 100000, .maxBytes = 256 << 10});
  const std::string big(8000, 'x');
  for (int i = 0; i < 60; ++i) {
    act::Run r = run(RunKind::Check, kPassed);
    r.values = {{"blob", "", big, "", ""}};
    ASSERT_TRUE(store->record(&r).ok());
  }
  int64_t total = store->size();
  redirectLog(std::cerr, false);
  // 256 KiB hold some 30 runs of 8 KB; each prune makes room for a few more.
  EXPECT_LT(total, 33);
  // The lower bound catches a prune that throws away much more than it needs to.
  EXPECT_GT(total, 15);
  std::vector<act::Run> newest;
  ASSERT_TRUE(store->list({}, std::nullopt, std::nullopt, 1, &newest).ok());
  EXPECT_EQ(newest[0].id, 60);
  const std::string lines = log.str();
  EXPECT_NE(lines.find("(kept within 256 KiB)"), std::string::npos) << lines;
  // At least 27 runs have to go, so fewer than 10 log lines show that each prune removes several
  // runs at once instead of one per recording.
  EXPECT_LT(std::count(lines.begin(), lines.end(), '\n'), 10) << lines;
}

// A write the file system refuses (here: past the process's file size
// limit, as a full disk refuses it) fails the recording whole, and the store
// goes on once writes succeed again.
TEST_F(RunStoreTest, RefusedWriteIsAnErrorAndKeepsNothingOfTheRun) {
  auto store = open();
  act::Run small = run(RunKind::Check, kPassed);
  ASSERT_TRUE(store->record(&small).ok());
  act::Run big = run(RunKind::Check, kPassed);
  // 2000 values of 500 bytes are about 1 MB, well past the 256 KiB limit set below, so the write
  // is bound to hit it.
  big.values.assign(2000, RunValue{"v", "", std::string(500, 'y'), "", ""});

  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  // By default SIGXFSZ ends the process. Once ignored, the write returns an error instead, so this
  // has to come before the limit is lowered.
  auto oldHandler = signal(SIGXFSZ, SIG_IGN);
  rlimit low = saved;
  // Only the soft limit changes. The hard one stays as it was, which lets the process raise the
  // soft limit again afterwards.
  low.rlim_cur = 256 << 10;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &low), 0);
  Status s = store->record(&big);
  // The limit holds for the whole process, so it is put back before any check that could leave the
  // test early.
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, oldHandler);

  EXPECT_FALSE(s.ok());
  EXPECT_EQ(s.message().rfind("history: ", 0), 0u) << s.message();
  // What the file holds, not what the store counted: no row of the refused
  // run, also once the file is opened again.
  auto storedIds = [](const RunStore& from) {
    std::vector<act::Run> runs;
    // INT64_MAX as the upper bound excludes none of the runs stored here.
    EXPECT_TRUE(from.batch(RunFilter{}, INT64_MAX, 100, &runs).ok());
    std::vector<int64_t> ids;
    for (const act::Run& r : runs) ids.push_back(r.id);
    return ids;
  };
  EXPECT_EQ(storedIds(*store), std::vector<int64_t>{small.id});
  act::Run after = run(RunKind::Check, kFailed);
  ASSERT_TRUE(store->record(&after).ok());
  // Closes the first store before the next opens. With the assignment alone, the new one would
  // open while the old connection was still there.
  store.reset();
  store = open();
  EXPECT_EQ(storedIds(*store), (std::vector<int64_t>{after.id, small.id}));
  EXPECT_EQ(store->size(), 2);
}

// The schema: an empty file and a file of version 1 (runs, values and steps,
// before evidence and activations) come up to the current version with their
// runs kept.
TEST_F(RunStoreTest, MigratesAnEmptyFile) {
  auto store = open();
  std::unique_ptr<SqliteDb> db;
  // A second, plain connection looks at the file while the store is still open, so the checks do
  // not depend on the store's own answers.
  ASSERT_TRUE(SqliteDb::open(path(), false, &db).ok());
  int64_t version = 0;
  ASSERT_TRUE(db->queryInteger("PRAGMA user_version", &version).ok());
  EXPECT_EQ(version, kSchemaVersion);
  // WAL mode is kept in the database file itself, which is why another connection can see it.
  SqliteStatement mode(*db, "PRAGMA journal_mode");
  bool row = false;
  ASSERT_TRUE(mode.step(&row).ok());
  EXPECT_EQ(mode.text(0), "wal");
  // Starts at -1 so that the 0 expected below can only come from the query.
  int64_t runs = -1;
  ASSERT_TRUE(db->queryInteger("SELECT count(*) FROM runs", &runs).ok());
  EXPECT_EQ(runs, 0);
}

TEST_F(RunStoreTest, MigratesAVersion1FileKeepingItsRuns) {
  {
    std::unique_ptr<SqliteDb> db;
    ASSERT_TRUE(SqliteDb::open(path(), false, &db).ok());
    // Stops the migration at version 1, which gives an old file to start from.
    ASSERT_TRUE(migrateSchema(*db, 1).ok());
    // Run 1 has ended and has a value and a step. Run 2 is still running, so opening the store
    // must both migrate the file and mark that run interrupted.
    ASSERT_TRUE(db->exec("INSERT INTO runs (kind, station, started_ms, ended_ms, outcome, serial_number) "
                         "VALUES ('station', 'trigger_input', 5, 6, 'passed', 'SN0');"
                         "INSERT INTO runs (kind, started_ms, outcome) VALUES ('load_test', 7, 'running');"
                         "INSERT INTO run_values VALUES (1, 0, 'n', 'e', 'm', 'passed', 'u');"
                         "INSERT INTO run_steps VALUES (1, 0, 's', 'passed', '');")
                    .ok());
  }
  auto store = open();
  std::optional<act::Run> old;
  ASSERT_TRUE(store->find(1, &old).ok());
  ASSERT_TRUE(old.has_value());
  EXPECT_EQ(old->device.serialNumber, "SN0");
  EXPECT_EQ(old->activation, std::nullopt);
  ASSERT_EQ(old->values.size(), 1u);
  EXPECT_EQ(old->values[0].unit, "u");
  EXPECT_EQ(old->steps.size(), 1u);
  std::optional<act::Run> open2;
  ASSERT_TRUE(store->find(2, &open2).ok());
  EXPECT_EQ(open2->outcome, kInterrupted);
  // What version 2 added works on the migrated file.
  act::Run r = run(RunKind::Station, kFailed, "trigger_input");
  r.evidence = {{10, "level", "high"}};
  ASSERT_TRUE(store->record(&r).ok());
  // Ids go on after the two migrated runs instead of starting again.
  EXPECT_EQ(r.id, 3);
  std::vector<act::Run> failed;
  ASSERT_TRUE(store->list({std::nullopt, "trigger_input", kFailed}, std::nullopt, std::nullopt, 10, &failed).ok());
  EXPECT_EQ(ids(failed), (std::vector<int64_t>{3}));
  // Version 3 queued the runs the file held (the finished one, then the one
  // the opening ended), and queues new ones as they end.
  std::vector<RunStore::OutboxRun> queued;
  // Asks for entries after sequence number 0, at most 10 of them.
  ASSERT_TRUE(store->outbox(0, 10, &queued).ok());
  std::vector<int64_t> queuedIds;
  for (const auto& q : queued) queuedIds.push_back(q.run.id);
  EXPECT_EQ(queuedIds, (std::vector<int64_t>{1, 2, 3}));
  EXPECT_EQ(store->undelivered(), 3);
  EXPECT_EQ(queued[0].run.values.size(), 1u);  // whole
}

// The outbox: runs are queued as they end (an open run when it finishes), in
// that order, and leave it only when marked delivered; a prune counts the
// queued runs it removes.
TEST_F(RunStoreTest, OutboxKeepsTheOrderRunsEnded) {
  // At most 3 runs and 64 MiB. The first two runs fit, and the three recorded at the end bring the
  // total to five, which forces a prune.
  auto store = open({3, int64_t{64} << 20, true});
  act::Run loadTest = run(RunKind::LoadTest, kRunning);
  ASSERT_TRUE(store->begin(&loadTest).ok());
  act::Run check = run(RunKind::Check, kPassed);
  ASSERT_TRUE(store->record(&check).ok());
  loadTest.outcome = kPassed;
  ASSERT_TRUE(store->finish(loadTest).ok());
  std::vector<RunStore::OutboxRun> queued;
  ASSERT_TRUE(store->outbox(0, 10, &queued).ok());
  ASSERT_EQ(queued.size(), 2u);
  // The load test began first and has the lower id, but the check ended first, so it leads the
  // queue. Sorting by id would swap them.
  EXPECT_EQ(queued[0].run.id, check.id);
  EXPECT_EQ(queued[1].run.id, loadTest.id);
  EXPECT_EQ(queued[1].run.outcome, kPassed);
  std::vector<act::Run> listed;
  ASSERT_TRUE(store->list({}, std::nullopt, std::nullopt, 10, &listed).ok());
  EXPECT_TRUE(listed[0].undelivered);

  // Takes the sequence number of the queue entry, not the id of the run.
  ASSERT_TRUE(store->markDelivered({queued[0].seq}).ok());
  EXPECT_EQ(store->undelivered(), 1);
  ASSERT_TRUE(store->outbox(0, 10, &queued).ok());
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(queued[0].run.id, loadTest.id);
  // The number given is itself excluded, so asking after the last entry returns nothing, although
  // that run is still undelivered.
  ASSERT_TRUE(store->outbox(queued[0].seq, 10, &queued).ok());
  EXPECT_TRUE(queued.empty());

  // Past 3 runs the oldest go, the undelivered load test among them: counted.
  for (int i = 0; i < 3; ++i) {
    act::Run more = run(RunKind::Check, kFailed);
    ASSERT_TRUE(store->record(&more).ok());
  }
  // The check was already delivered and does not count when it is pruned, but the load test does.
  EXPECT_GE(store->prunedUndelivered(), 1);
  ASSERT_TRUE(store->outbox(0, 10, &queued).ok());
  // The counter has to follow the prune as well and agree with what the outbox really returns.
  EXPECT_EQ(store->undelivered(), static_cast<int64_t>(queued.size()));
  for (const auto& q : queued) EXPECT_NE(q.run.id, loadTest.id);
}

TEST_F(RunStoreTest, RefusesAFileOfANewerVersionAndLeavesIt) {
  {
    std::unique_ptr<SqliteDb> db;
    ASSERT_TRUE(SqliteDb::open(path(), false, &db).ok());
    // Writes only the version number, so the number alone has to be enough for the refusal.
    ASSERT_TRUE(db->exec("PRAGMA user_version = 99").ok());
  }
  std::unique_ptr<RunStore> store;
  Status s = RunStore::open(path(), {}, &store);
  EXPECT_FALSE(s.ok());
  EXPECT_NE(s.message().find("schema version 99"), std::string::npos) << s.message();
  std::unique_ptr<SqliteDb> db;
  // Read over a plain connection, since the store will not open this file. A version still at 99
  // shows that the refused open did not overwrite it.
  ASSERT_TRUE(SqliteDb::open(path(), false, &db).ok());
  int64_t version = 0;
  ASSERT_TRUE(db->queryInteger("PRAGMA user_version", &version).ok());
  EXPECT_EQ(version, 99);
}

}  // namespace
}  // namespace act
