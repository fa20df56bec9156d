#include "history/sqlite_db.h"

#include <mutex>
#include <utility>

namespace act {
namespace {

// How long a connection waits for another one's write to end.
constexpr int kBusyTimeoutMs = 5000;

// Each connection's page cache would take a block of 20 pages as it first
// reads, and touch it all; without that block pages come as they are read.
void configureOnce() {
  static std::once_flag once;
  std::call_once(once, [] { sqlite3_config(SQLITE_CONFIG_PAGECACHE, nullptr, 0, 0); });
}

// The error of SQLite's result code (primary or extended): a file that is no
// database or a damaged one is Corrupt, so the history can set it aside.
Status codedError(int code, std::string message) {
  switch (code & 0xff) {
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB: return Status::Corrupt(std::move(message));
    case SQLITE_BUSY:
    case SQLITE_LOCKED: return Status::Unavailable(std::move(message));
    case SQLITE_CONSTRAINT:
    case SQLITE_MISUSE:
    case SQLITE_RANGE: return Status::InvalidInput(std::move(message));
    default: return Status::IoError(std::move(message));
  }
}

}  // namespace

Status SqliteDb::open(const std::string& path, bool readOnly, std::unique_ptr<SqliteDb>* out) {
  out->reset();
  configureOnce();
  sqlite3* db = nullptr;
  const int flags = (readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE) |
                    SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_PRIVATECACHE;
  const int code = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  if (code != SQLITE_OK) {
    Status s = codedError(code, "history: cannot open " + path + ": " +
                                    (db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(code)));
    sqlite3_close(db);
    return s;
  }
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
  sqlite3_extended_result_codes(db, 1);
  out->reset(new SqliteDb(db));
  return Status::OK();
}

// SQLite refuses to close a connection that still has prepared statements, so each SqliteStatement
// must be destroyed before its SqliteDb.
SqliteDb::~SqliteDb() { sqlite3_close(db_); }

Status SqliteDb::exec(const char* sql) {
  const int code = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
  return code == SQLITE_OK ? Status::OK() : error(code);
}

Status SqliteDb::queryInteger(const char* sql, int64_t* out) {
  SqliteStatement st(*this, sql);
  bool row = false;
  if (Status s = st.step(&row); !s.ok()) return s;
  *out = row ? st.integer(0) : 0;
  return Status::OK();
}

Status SqliteDb::error(int code) const {
  // The connection's message is more telling than the code's, when it belongs to it.
  const char* message = sqlite3_extended_errcode(db_) == code ? sqlite3_errmsg(db_) : sqlite3_errstr(code);
  return codedError(code, std::string("history: ") + message);
}

SqliteStatement::SqliteStatement(SqliteDb& db, std::string_view sql) : db_(db) {
  check(sqlite3_prepare_v2(db.handle(), sql.data(), static_cast<int>(sql.size()), &stmt_, nullptr));
}

SqliteStatement::~SqliteStatement() { sqlite3_finalize(stmt_); }

void SqliteStatement::check(int code) {
  if (code != SQLITE_OK && status_.ok()) status_ = db_.error(code);
}

SqliteStatement& SqliteStatement::bind(int index, int64_t value) {
  if (status_.ok()) check(sqlite3_bind_int64(stmt_, index, value));
  return *this;
}

SqliteStatement& SqliteStatement::bind(int index, std::string_view text) {
  // SQLITE_TRANSIENT makes SQLite copy the text at once, so the caller's buffer may go away before
  // step.
  if (status_.ok()) check(sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT));
  return *this;
}

SqliteStatement& SqliteStatement::bindNull(int index) {
  if (status_.ok()) check(sqlite3_bind_null(stmt_, index));
  return *this;
}

Status SqliteStatement::step(bool* row) {
  *row = false;
  if (!status_.ok()) return status_;
  const int code = sqlite3_step(stmt_);
  if (code == SQLITE_ROW) {
    *row = true;
    return Status::OK();
  }
  if (code == SQLITE_DONE) return Status::OK();
  return db_.error(code);
}

Status SqliteStatement::run() {
  bool row = false;
  Status s;
  do {
    s = step(&row);
  } while (s.ok() && row);
  return s;
}

// The result of sqlite3_reset is dropped because it only repeats the failure step already
// returned. Clearing makes a parameter that is not bound again NULL instead of its previous value.
// A failure kept in status_ stays.
void SqliteStatement::reset() {
  if (stmt_ == nullptr) return;
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

std::string SqliteStatement::text(int column) const {
  // The text is fetched before its byte count, since fetching may convert the column and change
  // its size. Using the count keeps embedded NUL characters.
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
  return p == nullptr ? std::string() : std::string(p, static_cast<size_t>(sqlite3_column_bytes(stmt_, column)));
}

}  // namespace act
