/*
 * Builds runs from a request and the current product info, and passes them to the one RunStore
 * that the constructor opens. Afterwards either store_ is set, or unavailable_ holds the reason
 * and the recording calls return it. start only fills in a Run; nothing reaches the store until
 * the caller hands that run to record or begin.
 */
#include "history/history.h"

#include <filesystem>

#include "platform/env.h"
#include "platform/log.h"
#include "json/utf8.h"
#include "productdata/qc_table.h"

namespace act {
namespace {

// Moves the file and its WAL companions aside under one new name. Returns the
// name of the file, or an error.
Status moveAside(const std::string& path, std::string* aside) {
  *aside = path + ".broken-" + std::to_string(unixMs(env().clock->now()));
  std::error_code ec;
  // The main file goes last: when a companion cannot be moved, the database still stands under its
  // own name and no new one is begun. A "-wal" file left behind would sit beside the new database
  // under the name SQLite looks for.
  for (const char* suffix : {"-wal", "-shm", ""}) {
    if (!std::filesystem::exists(path + suffix, ec)) continue;
    std::filesystem::rename(path + suffix, *aside + suffix, ec);
    if (ec) return Status::IoError("history: cannot move " + path + suffix + " aside: " + ec.message());
  }
  return Status::OK();
}

}  // namespace

std::string operatorName(const Request& request) {
  std::string decoded;
  if (!percentDecode(request.header(kOperatorHeader), false, &decoded)) return "";
  std::string name;
  // Bytes of a multi-byte character are 0x80 and above; without the cast they would be negative
  // where char is signed, and be dropped like control characters.
  for (char c : json::replaceInvalidUtf8(decoded))
    if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f) name += c;
  const size_t first = name.find_first_not_of(' ');
  if (first == std::string::npos) return "";
  name = name.substr(first, name.find_last_not_of(' ') - first + 1);
  size_t end = 0;
  // Steps by whole UTF-8 sequences, so the cut does not split a character: 64 two-byte letters
  // keep 128 bytes.
  for (size_t characters = 0; end < name.size() && characters < kMaxOperatorName; ++characters)
    end += json::utf8SequenceLength(name, end);
  if (end < name.size()) {
    name.resize(end);
    logln(LogLevel::warning, "Operator name cut to " + std::to_string(kMaxOperatorName) + " characters: " + name);
  }
  return name;
}

void replyNotRecorded(const Status& error, Response& response) {
  logln(LogLevel::error, "Run not recorded:", error);
  replyPlainText(response, 507, "Not recorded in the history (" + error.message() +
                  "). Free space on the device's drive or call the service engineer, then try again.");
}

void replyNotSaved(const Status& error, Response& response) {
  replyPlainText(response, 507, "Not saved: the device's drive did not take the record (" + error.message() +
                  "). Free space on the device's drive or call the service engineer, then try again.");
}

History::History(const std::string& path, HistoryLimits limits, const ProductInfoStore& info) : info_(info) {
  Status s = RunStore::open(path, limits, &store_);
  // A file SQLite cannot read as a database is set aside.
  if (s.code() == StatusCode::kCorrupt) {
    std::string aside;
    // When the move fails, s keeps the first error, which becomes the reason in unavailable_;
    // otherwise the second open overwrites it.
    if (Status moved = moveAside(path, &aside); !moved.ok()) {
      logln(LogLevel::error, moved);
    } else {
      logln(LogLevel::error, "History: " + path + " cannot be read (" + s.message() + "); kept as " + aside +
                                 ", a new history begins");
      s = RunStore::open(path, limits, &store_);
    }
  }
  if (!s.ok()) {
    unavailable_ = s;
    logln(LogLevel::error, "History unavailable, runs are not recorded:", s);
  }
}

Run History::start(RunKind kind, const Request* request, std::optional<Station> station) const {
  Run run;
  run.kind = kind;
  if (station) run.station = std::string(qcTest(*station).testKey);
  run.startedMs = unixMs(env().clock->now());
  auto info = info_.current();
  // Filled by position: the order must match RunDevice, whose four members are all strings, so a
  // swap would still compile.
  run.device = {info->SerialNumber, info->Name, info->PartNumber, info->Revision};
  if (request != nullptr) run.operatorName = operatorName(*request);
  return run;
}

Status History::record(Run* run) {
  if (!store_) return unavailable_;
  // The end is written into the caller's run, so a second attempt with the same run keeps the
  // first attempt's end time.
  if (!run->endedMs) run->endedMs = unixMs(env().clock->now());
  return store_->record(run);
}

Status History::begin(Run* run) { return store_ ? store_->begin(run) : unavailable_; }

Status History::addEvidence(int64_t id, const std::vector<RunEvidence>& evidence) {
  return store_ ? store_->addEvidence(id, evidence) : unavailable_;
}

Status History::finish(Run* run) {
  if (!store_) return unavailable_;
  if (!run->endedMs) run->endedMs = unixMs(env().clock->now());
  return store_->finish(*run);
}

}  // namespace act
