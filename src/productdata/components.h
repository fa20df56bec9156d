// Component lookups, in the catalog and in the device's product info record.
//
// A catalog product is the first one with the given part number and revision.
// Components are found by their "name"; of two with the same name the later
// one wins. A "name", "type" or parameter that is not a string counts as
// absent.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/mutex.h"
#include "productdata/catalog.h"
#include "productdata/product_info.h"

namespace act {

// The component types the service acts on: the values of a component's
// "type", compared exactly, but for the board's.
//
// The I/O board. The board is found by it without regard to letter case,
// wherever it is looked for.
inline constexpr std::string_view kBoardComponentType = "DRUV6_card";
// A camera module, checked over HTTP at the address the operator gives.
inline constexpr std::string_view kCameraModuleType = "fw_module";
// A DRUV card, checked by the serial number the operator gives.
inline constexpr std::string_view kDruvCardType = "DRUV_card";
// The compute modules: activation gives the first "mac"; either carries the
// data drive.
inline constexpr std::string_view kJetsonNanoType = "jetson_nano";
inline constexpr std::string_view kJetsonOrinNxType = "jetson_orinnx";
// True when type is kBoardComponentType in any letter case.
bool isBoardComponentType(std::string_view type);

// The component as the operator's pages and the history name it: the
// catalog's "display_name" when it gives one, else words for its type ("I/O
// board", "LPR camera", "Jetson module and data drive", ...), else its name.
// The name stays the key the records and replies use.
std::string componentTitle(const OrderedObject& component);

// The value of the component's "name" when it is a string, else "".
std::string getComponentName(const OrderedObject& component);
std::string getProductInfoComponentName(const OrderedObject& component);

// The string parameter param of the first component of info named name that
// holds it; "" when none does.
std::string getProductInfoComponentParam(const ProductInfo& info, const std::string& name, const std::string& param);

// The products' components as the device sees them: the catalog's lists with
// the parameters added since the catalog was read. One is built by main over
// the catalog and the product info it is handed, which must outlive it.
//
// The catalog is an immutable snapshot that readers share, so a parameter is
// not written into it (that would copy the whole catalog for one value): the
// product gets a copy of its own component list here, used by every lookup in
// place of the catalog's list for as long as the catalog in use is the one the
// copy was taken from. A new catalog drops the copies.
//
// Every lookup works on the catalog in use when it is called and returns
// copies. Safe for concurrent use without external synchronization: an addition installs the record's new list before
// releasing it, so the record ends with the latest list. Lock order: mutex_,
// then the record's own.
class ProductComponents {
 public:
  ProductComponents(const CatalogStore& catalog, ProductInfoStore& info) : catalog_(catalog), info_(info) {}

  // The product's components by name; empty when no product matches.
  // Components without a string name are left out.
  std::map<std::string, OrderedObject> getComponents(const std::string& partNumber, const std::string& revision);

  // The component of that name, or nothing.
  std::optional<OrderedObject> getComponent(const std::string& partNumber, const std::string& revision,
                                            const std::string& name);

  // The component's string parameter; "" when the component, the parameter or
  // a string value is missing.
  std::string getComponentParam(const std::string& partNumber, const std::string& revision,
                                const std::string& componentName, const std::string& paramName);

  // True when the component's parameter is the string value, or an array
  // holding it among its string elements; false otherwise (other types,
  // missing).
  bool checkComponentParam(const std::string& partNumber, const std::string& revision, const std::string& componentName,
                           const std::string& paramName, const std::string& value);

  // The first component, in the product's order, whose type (as
  // getComponentType gives it) is exactly componentType; nothing when none is.
  std::optional<OrderedObject> getComponentByType(const std::string& partNumber, const std::string& revision,
                                                  const std::string& componentType);

  // The product's first component, in order, whose type isBoardComponentType;
  // nothing when none is.
  std::optional<OrderedObject> getBoardComponent(const std::string& partNumber, const std::string& revision);

  // getComponentParam(partNumber, revision, name, "type").
  std::string getComponentType(const std::string& partNumber, const std::string& revision, const std::string& name);

  // The product's whole component list; empty when no product matches.
  std::vector<OrderedObject> getComponentsArray(const std::string& partNumber, const std::string& revision);

  // Logs "Product component param: <paramName>=<val>", sets the parameter on
  // the product's component (when there is one; a new key goes last) and makes
  // the record's component list a copy of the product's list; without such a
  // product the record is left as it is. The parameters added this way
  // accumulate on the product's list, as the lookups above see it, until the
  // catalog is read again; the shared catalog itself is not copied. Concurrent calls are applied one after the other.
  void addProductInfoComponentParam(const std::string& partNumber, const std::string& revision,
                                    const std::string& componentName, const std::string& paramName,
                                    const std::string& val);

  // The product's parameters as added so far and the record's component list,
  // taken before a change whose save may fail: restore() puts both back, so
  // memory keeps what the file holds.
  struct Undo {
    std::shared_ptr<const Catalog> catalog;                  // the copy's catalog
    std::optional<std::vector<OrderedObject>> copy;          // none before the first addition
    std::optional<std::vector<OrderedObject>> components;    // the record's list
  };
  Undo undoPoint(const std::string& partNumber, const std::string& revision);
  // Puts back what undo holds (the added parameters only while the catalog
  // in use is still the one they were added to).
  void restore(const std::string& partNumber, const std::string& revision, const Undo& undo);

 private:
  using Key = std::pair<std::string, std::string>;  // part number, revision

  // Calls f with the product's component list, or nullptr when no product
  // matches, and returns its result; f runs under the lock.
  template <class F>
  auto withComponents(const std::string& partNumber, const std::string& revision, F&& f) {
    MutexLock lock(mutex_);
    return f(find(partNumber, revision));
  }
  // The first component, in the product's order, whose type (a string) passes
  // matches; nothing when none does.
  template <class Matches>
  std::optional<OrderedObject> firstComponentOfType(const std::string& partNumber, const std::string& revision,
                                                    Matches matches);
  // The catalog in use; copies taken from an earlier one are dropped.
  const Catalog& current() ACT_REQUIRES(mutex_);
  const std::vector<OrderedObject>* find(const std::string& partNumber, const std::string& revision)
      ACT_REQUIRES(mutex_);
  // The product's own copy, made on first use; nullptr when no product matches.
  std::vector<OrderedObject>* changeable(const std::string& partNumber, const std::string& revision)
      ACT_REQUIRES(mutex_);

  const CatalogStore& catalog_;
  ProductInfoStore& info_;
  Mutex mutex_;
  std::shared_ptr<const Catalog> from_ ACT_GUARDED_BY(mutex_);  // the catalog the copies were taken from
  std::map<Key, std::vector<OrderedObject>> copies_ ACT_GUARDED_BY(mutex_);
};

}  // namespace act
