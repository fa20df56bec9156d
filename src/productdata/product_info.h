// The device's product info record, shared by every request and task.
//
// The record in use is an immutable snapshot: productInfo() returns a shared
// pointer that readers keep while they work; updateProductInfo() applies a
// change to a copy and swaps it in, so concurrent readers never see half a
// change. Safe for concurrent use without external synchronization.
//
// productInfoMutex() is the separate lock that serialises saves of the record
// (upload included) and menu rebuilds; it is not re-entrant.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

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

std::shared_ptr<const ProductInfo> productInfo();
// Applies change to a copy of the record and installs the copy.
void updateProductInfo(const std::function<void(ProductInfo&)>& change);
std::mutex& productInfoMutex();

// Whether the device is activated: its record holds the component list that
// an activation copied in from the catalog (deactivation clears it). Station
// verdicts are taken only then.
bool deviceActivated();

// The QC test keys of the selected product, in catalog order.
std::vector<std::string> tests();
void setTests(std::vector<std::string> keys);

// The qc_tests list of the first catalog product with this part number and
// revision; empty while the record has no serial number or when no product matches.
std::vector<std::string> getQcTests(const std::string& partNumber, const std::string& revision);

}  // namespace act
