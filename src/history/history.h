// History: the run history as the service records in it. Makes runs of the
// device as the product info names it and of the operator a request names,
// keys station runs by their QC test key, and records them in the store.
//
// Built once by main and handed to the contexts that record. When the file
// could not be opened, every recording returns the reason, so nothing is
// claimed as recorded that was not. Safe for concurrent use (the store guards
// itself; the rest is constant).
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "history/run_store.h"
#include "productdata/product_info.h"
#include "productdata/station_records.h"
#include "service/http.h"

namespace act {

// The request header the pages send the operator's name in, percent-encoded
// UTF-8 (a header carries no other non-ASCII text).
inline constexpr char kOperatorHeader[] = "X-Operator-Name";
inline constexpr size_t kMaxOperatorName = 64;  // characters, as the page's field takes them

// The operator's name a request carries: decoded, control characters
// dropped, blanks trimmed, cut to kMaxOperatorName characters (a cut is
// logged as a warning with the name kept); "" when there is none.
std::string operatorName(const Request& request);

// Answers a request whose run could not be recorded: 507 with the reason in
// plain text, for the page to show; nothing in it claims the run.
void replyNotRecorded(const Status& error, Response& response);

// Answers a request whose result could not be saved in its file: 507 with
// the reason in plain text (beginning "Not saved"), for the page to show;
// the caller has put memory back to what the file holds.
void replyNotSaved(const Status& error, Response& response);

class History {
 public:
  // Opens the file at path. A file SQLite cannot read as a database is moved
  // aside (path + ".broken-" and the time) and a new one made; both logged.
  // Any other failure is logged and leaves the history unavailable. info, the
  // record that names the device of each run, must outlive the history.
  History(const std::string& path, HistoryLimits limits, const ProductInfoStore& info);

  // A run of kind begun now, on the device the product info names, by the
  // operator request names (none without a request); station runs (also the
  // load test) carry their station's QC test key.
  Run start(RunKind kind, const Request* request, std::optional<Station> station = std::nullopt) const;

  // RunStore's recordings; record and finish give a run without an end the
  // time of the call. Each returns the store's error, or why the history is
  // unavailable.
  Status record(Run* run);
  Status begin(Run* run);
  Status addEvidence(int64_t id, const std::vector<RunEvidence>& evidence);
  Status finish(Run* run);

  // The store, for the pages; nullptr while the history is unavailable, and
  // then unavailable() says why.
  const RunStore* store() const { return store_.get(); }
  // The store for the outbox's driver (main hands it over); nullptr as above.
  RunStore* mutableStore() { return store_.get(); }
  const Status& unavailable() const { return unavailable_; }

 private:
  std::unique_ptr<RunStore> store_;
  Status unavailable_;
  const ProductInfoStore& info_;
};

}  // namespace act
