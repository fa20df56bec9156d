// The history file's schema, versioned by SQLite's user_version: each
// version's step takes the file from the version before it, so a file of any
// earlier version (0: a new, empty file) is brought up to date at start-up.
//
// Stateless; the caller serialises use of the connection.
#pragma once

#include "history/sqlite_db.h"

namespace act {

inline constexpr int kSchemaVersion = 3;

// Brings db from its version up to upTo (at most kSchemaVersion), one
// transaction per step. Returns the failing step's error, or an error for a
// file of a newer version than this service knows (which is left untouched).
Status migrateSchema(SqliteDb& db, int upTo = kSchemaVersion);

}  // namespace act
