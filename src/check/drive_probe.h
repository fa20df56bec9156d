// The drive probe: lists the block devices with lsblk, finds the data
// partition the catalog names and records its size in the actual-parameter
// store.
//
// The size text last worked out is kept from one probe to the next in a
// DriveSize, built by main. Safe to call from any task.
#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "check/actual_params.h"
#include "platform/guarded.h"
#include "platform/status.h"
#include "productdata/components.h"
#include "productdata/product_info.h"

namespace act {

// A device's properties: lower-cased column name to lower-cased value.
using DiskProperties = std::map<std::string, std::string>;
// Devices of type "disk" or "part" by name.
using Disks = std::map<std::string, DiskProperties>;

// The longest listing line read, line feed included; a longer line ends the
// reading.
inline constexpr size_t kMaxLsblkLine = 64 * 1024;

// Runs lsblk (no shell) with -P -b -o NAME,KNAME,SIZE,TYPE,MOUNTPOINT,PKNAME
// and parses its output into *disks. Returns OK; or the error of running it,
// *disks then empty.
Status lsblk(Disks* disks);

// Parses an lsblk -P listing read from in: per line every COLUMN="value" pair,
// both lower-cased, the first pair's value naming the device. Only disks and
// partitions are kept; a later line of the same name replaces an earlier one.
Disks parserLsblk(std::istream& in);

// The size text of a byte count: whole GiB, truncated, then " Gb" ("119 Gb").
std::string diskSizeText(int64_t bytes);

// Where the store keeps the data drive's size, whatever the catalog calls the
// Jetson module; the check's verdict on the drive goes under the same name.
inline constexpr char kDriveComponent[] = "ai_processor";
inline constexpr char kDriveParam[] = "data_storage";

// What one probe found.
struct DriveCheck {
  // The drive's verdict when the product's Jetson module names its data drive:
  // "passed" when a partition of that device was found and its size is the
  // module's "data_storage", else "failed"; nothing without such a module.
  std::optional<std::string> verdict;
  // A data partition was found and its size recorded: the caller saves the
  // product info.
  bool measured = false;
};

// The size text the drive probe last worked out ("" before any): a partition
// whose size cannot be read is recorded with it. Safe for concurrent use.
class DriveSize {
 public:
  std::string get() const { return text_.get(); }
  void set(std::string text) { text_.set(std::move(text)); }

 private:
  Guarded<std::string> text_;
};

// Records the data partition's size in params for info's part number and
// revision as "ai_processor" / "data_storage" (logging each device seen),
// after removing the size of an earlier probe. For a product whose Jetson
// module names its drive, a probe that measures nothing (lsblk fails, no
// partition of the device) records in words why, with the status "failed".
// Ends early, with a log line, when the Jetson module lacks a storage key.
// Saves nothing itself.
DriveCheck checkDrives(const ProductInfo& info, ProductComponents& components, ActualParamStore& params,
                       DriveSize& size);

}  // namespace act
