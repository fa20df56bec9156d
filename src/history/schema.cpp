#include "history/schema.h"

#include <string>

namespace act {
namespace {

// Version 1: runs, their values and steps, newest first by kind.
constexpr char kVersion1[] = R"sql(
CREATE TABLE runs (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  kind TEXT NOT NULL,
  station TEXT NOT NULL DEFAULT '',
  started_ms INTEGER NOT NULL,
  ended_ms INTEGER,
  outcome TEXT NOT NULL,
  serial_number TEXT NOT NULL DEFAULT '',
  product TEXT NOT NULL DEFAULT '',
  part_number TEXT NOT NULL DEFAULT '',
  revision TEXT NOT NULL DEFAULT '',
  operator TEXT NOT NULL DEFAULT ''
);
CREATE INDEX runs_by_kind ON runs (kind, id);
CREATE TABLE run_values (
  run_id INTEGER NOT NULL,
  seq INTEGER NOT NULL,
  name TEXT NOT NULL,
  expected TEXT NOT NULL DEFAULT '',
  measured TEXT NOT NULL DEFAULT '',
  verdict TEXT NOT NULL DEFAULT '',
  unit TEXT NOT NULL DEFAULT '',
  PRIMARY KEY (run_id, seq)
) WITHOUT ROWID;
CREATE TABLE run_steps (
  run_id INTEGER NOT NULL,
  seq INTEGER NOT NULL,
  name TEXT NOT NULL,
  outcome TEXT NOT NULL,
  detail TEXT NOT NULL DEFAULT '',
  PRIMARY KEY (run_id, seq)
) WITHOUT ROWID;
)sql";

// Version 2: the evidence a station observed, the activation each run belongs
// to (and the one in force), and the filters by station and outcome.
constexpr char kVersion2[] = R"sql(
ALTER TABLE runs ADD COLUMN activation_id INTEGER;
CREATE INDEX runs_by_station ON runs (station, id);
CREATE INDEX runs_by_outcome ON runs (outcome, id);
CREATE TABLE run_evidence (
  run_id INTEGER NOT NULL,
  seq INTEGER NOT NULL,
  at_ms INTEGER NOT NULL,
  name TEXT NOT NULL,
  value TEXT NOT NULL DEFAULT '',
  PRIMARY KEY (run_id, seq)
) WITHOUT ROWID;
CREATE TABLE history_state (
  key TEXT PRIMARY KEY,
  value INTEGER
) WITHOUT ROWID;
)sql";

// Version 3: the outbox of finished runs not yet delivered to the plant's
// broker, in the order they ended. The runs a file already holds are queued,
// oldest first, so none is lost to the plant while the history keeps it.
constexpr char kVersion3[] = R"sql(
CREATE TABLE run_outbox (
  seq INTEGER PRIMARY KEY AUTOINCREMENT,
  run_id INTEGER NOT NULL UNIQUE
);
INSERT INTO run_outbox (run_id) SELECT id FROM runs WHERE outcome != 'running' ORDER BY id;
)sql";

constexpr const char* kSteps[kSchemaVersion] = {kVersion1, kVersion2, kVersion3};

}  // namespace

Status migrateSchema(SqliteDb& db, int upTo) {
  int64_t version = 0;
  if (Status s = db.queryInteger("PRAGMA user_version", &version); !s.ok()) return s;
  if (version > kSchemaVersion) {
    return Status::InvalidInput("history: the file is of schema version " + std::to_string(version) +
                                ", newer than this service's " + std::to_string(kSchemaVersion));
  }
  for (int v = static_cast<int>(version); v < upTo; ++v) {
    const std::string setVersion = "PRAGMA user_version = " + std::to_string(v + 1);
    Status s = inTransaction(db, [&] {
      if (Status step = db.exec(kSteps[v]); !step.ok()) return step;
      return db.exec(setVersion.c_str());
    });
    if (!s.ok()) return s.withSuffix(" (migrating to schema version " + std::to_string(v + 1) + ")");
  }
  return Status::OK();
}

}  // namespace act
