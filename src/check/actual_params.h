// The actual-parameter store: the values the product check measured, kept in
// memory for the life of the service and written whole to actualparams.json.
//
// One store is built by main and handed to the check and the report. Records
// stay in insertion order; one record per part number, revision,
// component and parameter (the first match is the one changed). The store is
// shared by request tasks: every operation takes the store's one lock for its
// whole run, so each is applied whole. Safe for concurrent use without
// external synchronization.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/mutex.h"
#include "platform/status.h"

namespace act {

struct ActualParam {
  std::string PartNumber;
  std::string Revision;
  std::string ComponentName;
  std::string ParamName;
  std::string ParamValue;  // the measured value, or an error text
  bool NewParam = false;   // no expected counterpart to compare with
  std::string Status;      // a verdict given when measured ("failed"), or ""
};

class ActualParamStore {
 public:
  // A copy of the first record with these four fields, or nothing.
  std::optional<ActualParam> getActualParam(const std::string& partNumber, const std::string& revision,
                                            const std::string& componentName, const std::string& paramName) const;
  // Sets value and newParam of the matching record (its status stays), or
  // appends a new record with an empty status.
  void addActualParam(const std::string& partNumber, const std::string& revision, const std::string& componentName,
                      const std::string& paramName, const std::string& paramValue, bool newParam);
  // Sets the status of the matching record. Returns false when there is none.
  bool setActualParamStatus(const std::string& partNumber, const std::string& revision,
                            const std::string& componentName, const std::string& paramName,
                            const std::string& status);
  // Deletes every record of that component, keeping the order of the rest.
  void removeActualParams(const std::string& partNumber, const std::string& revision,
                          const std::string& componentName);
  // Writes the whole list to path (replaced through a temporary file). Returns
  // OK or the write error; the list is unchanged either way.
  Status save(const std::string& path) const;
  // Replaces the list with the file's content. Returns the open or decoding
  // error, and the list is then unchanged.
  Status read(const std::string& path);
  // A copy of the list, in order.
  std::vector<ActualParam> records() const;
  // Replaces the list (tests, and a restart's empty list).
  void setRecords(std::vector<ActualParam> records);

 private:
  mutable Mutex mutex_;
  std::vector<ActualParam> params_ ACT_GUARDED_BY(mutex_);
};

// The list as JSON: an array of objects with the seven keys in field order,
// tab-indented; an empty list is "[]".
std::string encodeActualParams(const std::vector<ActualParam>& params);
// Parses encodeActualParams' form (keys without regard to case, unknown keys
// ignored). Returns the parser's error, *out then unchanged.
Status decodeActualParams(const std::string& text, std::vector<ActualParam>* out);

// Save and read of store to and from actualparams.json; results as
// ActualParamStore::save and read.
Status saveActualParams(const ActualParamStore& store);
Status readActualParams(ActualParamStore& store);
// Saves store; a failure is logged as "Error saving actual params: " and the
// error, and returned.
Status saveActualParamsOrLog(const ActualParamStore& store);
// Empties store and saves it (a deactivated device has no measured values).
// Returns the save's result.
Status clearActualParams(ActualParamStore& store);

}  // namespace act
