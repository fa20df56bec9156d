// A thin owner of one SQLite connection and its prepared statements, with
// errors as Status values ("history: database or disk is full").
//
// A SqliteDb and its statements are not safe for concurrent use: the owner
// serialises every use of one connection (RunStore holds a lock per
// connection).
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/status.h"

namespace act {

class SqliteDb {
 public:
  // Opens (readOnly false: creating) the database file at path and sets a
  // busy timeout, so a writer waits for another connection's short commit
  // rather than failing. Returns the open error; *out is then empty.
  static Status open(const std::string& path, bool readOnly, std::unique_ptr<SqliteDb>* out);
  ~SqliteDb();
  SqliteDb(const SqliteDb&) = delete;
  SqliteDb& operator=(const SqliteDb&) = delete;

  // Runs one or more statements that return no rows. Returns the first error.
  Status exec(const char* sql);
  // The integer the first column of the first row of sql holds (a PRAGMA, a
  // count), into *out. Returns the error.
  Status queryInteger(const char* sql, int64_t* out);
  // The connection's last error as a Status naming what failed.
  Status error(int code) const;
  int64_t lastInsertId() const { return sqlite3_last_insert_rowid(db_); }
  int changes() const { return sqlite3_changes(db_); }
  // Gives back the pages the connection caches but no statement holds; they
  // are read again (from the file system's cache) when next needed.
  void releaseMemory() { sqlite3_db_release_memory(db_); }
  sqlite3* handle() const { return db_; }

 private:
  explicit SqliteDb(sqlite3* db) : db_(db) {}
  sqlite3* db_;
};

// One prepared statement of a connection. Bind indexes start at 1, columns at
// 0; text columns of NULL read as "".
class SqliteStatement {
 public:
  // Prepares sql; a failure is kept in status() and every later call fails.
  SqliteStatement(SqliteDb& db, std::string_view sql);
  ~SqliteStatement();
  SqliteStatement(const SqliteStatement&) = delete;
  SqliteStatement& operator=(const SqliteStatement&) = delete;

  const Status& status() const { return status_; }
  SqliteStatement& bind(int index, int64_t value);
  SqliteStatement& bind(int index, std::string_view text);
  SqliteStatement& bindNull(int index);

  // Runs the statement to its next row: true in *row when there is one.
  // Returns the error (also an earlier one of prepare or bind).
  Status step(bool* row);
  // Runs a statement that returns no row to its end.
  Status run();
  // Makes the statement ready to run again with new bindings.
  void reset();

  int64_t integer(int column) const { return sqlite3_column_int64(stmt_, column); }
  bool isNull(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }
  std::string text(int column) const;

 private:
  void check(int code);
  SqliteDb& db_;
  sqlite3_stmt* stmt_ = nullptr;
  Status status_;
};

// Runs a write transaction on db: BEGIN IMMEDIATE, then body; COMMIT when
// body returned OK, else ROLLBACK. Returns body's error or the commit's.
template <class Body>
Status inTransaction(SqliteDb& db, Body body) {
  if (Status s = db.exec("BEGIN IMMEDIATE"); !s.ok()) return s;
  Status s = body();
  if (s.ok()) s = db.exec("COMMIT");
  if (!s.ok() && !sqlite3_get_autocommit(db.handle())) db.exec("ROLLBACK");
  return s;
}

}  // namespace act
