// The device's product info record, shared by every request and task.
//
// One store is built by main and handed to those who use the record. The
// record in use is an immutable snapshot: current() returns a shared pointer
// that readers keep while they work; update() applies a change to a copy and
// swaps it in, so concurrent readers never see half a change. Safe for
// concurrent use without external synchronization.
//
// saveMutex() is the separate lock that serialises saves of the record
// (upload included) and menu rebuilds; it is not re-entrant.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/mutex.h"
#include "productdata/catalog.h"

namespace act {

struct ProductInfo {
  std::string Model;
  std::string PartNumber;
  std::string Revision;
  std::string Name;
  std::string SerialNumber;
  std::string UUID;
  std::optional<std::vector<OrderedObject>> Components;  // nullopt is written as null
  // "qc_tests" is not kept here: every save writes it from tests() and the
  // station records, which hold the statuses.
};

class ProductInfoStore {
 public:
  // The record in use; empty before the first read.
  std::shared_ptr<const ProductInfo> current() const { return std::atomic_load(&current_); }
  // Counts the records installed, raised after each: a reader that finds the
  // same count before two reads of current() found the same record both
  // times, without taking it.
  uint64_t changes() const { return changes_.load(std::memory_order_acquire); }
  // Applies change to a copy of the record and installs the copy.
  void update(const std::function<void(ProductInfo&)>& change);
  // The lock that serialises saves of the record and menu rebuilds.
  Mutex& saveMutex() ACT_RETURN_CAPABILITY(saveMutex_) { return saveMutex_; }

  // Whether the device is activated: its record holds the component list that
  // an activation copied in from the catalog (deactivation clears it), and
  // the last activation did not fail a step. Station verdicts are taken only
  // then.
  bool activated() const { return current()->Components.has_value() && !activationFailed_.load(); }
  // Whether the last activation failed a step; the activation sets it, and
  // start-up from the history.
  void setActivationFailed(bool failed) { activationFailed_.store(failed); }

  // The lock of the activation in force: held by an activation or a
  // deactivation for its whole run, and by whoever stores what belongs to the
  // activation in force (a check's results, a verdict) while storing, so
  // nothing lands half way through a change of activation. Not re-entrant.
  Mutex& activationMutex() const ACT_RETURN_CAPABILITY(activationMutex_) { return activationMutex_; }
  // Goes up with every activation and deactivation (under activationMutex()):
  // work begun under one value stores nothing once it has changed.
  uint64_t activationEpoch() const { return activationEpoch_.load(); }
  void nextActivation() { activationEpoch_.fetch_add(1); }

  // The QC test keys of the selected product, in catalog order.
  std::vector<std::string> tests() const;
  void setTests(std::vector<std::string> keys);

 private:
  std::atomic<uint64_t> changes_{0};  // raised after each record installed in current_
  std::shared_ptr<const ProductInfo> current_ = std::make_shared<const ProductInfo>();  // atomic access only
  Mutex updateMutex_;  // one change at a time, so none is lost
  Mutex saveMutex_;
  mutable Mutex activationMutex_ ACT_ACQUIRED_BEFORE(saveMutex_);
  std::atomic<bool> activationFailed_{false};
  std::atomic<uint64_t> activationEpoch_{0};
  mutable Mutex testsMutex_;
  std::vector<std::string> tests_ ACT_GUARDED_BY(testsMutex_);
};

// The qc_tests list of the first catalog product with info's part number and
// revision; empty while info has no serial number or when no product matches.
std::vector<std::string> getQcTests(const ProductInfo& info, const Catalog& catalog);

}  // namespace act
