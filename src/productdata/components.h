// Component lookups, in the catalog and in the device's product info record.
//
// A catalog product is the first one with the given part number and revision.
// Components are found by their "name"; of two with the same name the later
// one wins. A "name", "type" or parameter that is not a string counts as
// absent. Every lookup works on the catalog in use when it is called, with the
// parameters added since it was read (below), and returns copies. Safe for
// concurrent use without external synchronization.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "productdata/catalog.h"

namespace act {

// The product's components by name; empty when no product matches. Components
// without a string name are left out.
std::map<std::string, OrderedObject> getComponents(const std::string& partNumber, const std::string& revision);

// The component of that name, or nothing.
std::optional<OrderedObject> getComponent(const std::string& partNumber, const std::string& revision,
                                          const std::string& name);

// The component's string parameter; "" when the component, the parameter or a
// string value is missing.
std::string getComponentParam(const std::string& partNumber, const std::string& revision,
                              const std::string& componentName, const std::string& paramName);

// True when the component's parameter is the string value, or an array holding
// it among its string elements; false otherwise (other types, missing).
bool checkComponentParam(const std::string& partNumber, const std::string& revision,
                         const std::string& componentName, const std::string& paramName, const std::string& value);

// The first component, in the product's order, whose type (as getComponentType
// gives it) is exactly componentType; nothing when none is.
std::optional<OrderedObject> getComponentByType(const std::string& partNumber, const std::string& revision,
                                                const std::string& componentType);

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
// The product's first component, in order, whose type isBoardComponentType;
// nothing when none is.
std::optional<OrderedObject> getBoardComponent(const std::string& partNumber, const std::string& revision);

// getComponentParam(partNumber, revision, name, "type").
std::string getComponentType(const std::string& partNumber, const std::string& revision, const std::string& name);

// The value of the component's "name" when it is a string, else "".
std::string getComponentName(const OrderedObject& component);
std::string getProductInfoComponentName(const OrderedObject& component);

// The product's whole component list; empty when no product matches.
std::vector<OrderedObject> getComponentsArray(const std::string& partNumber, const std::string& revision);

// Logs "Product component param: <paramName>=<val>", sets the parameter on the
// product's component (when there is one; a new key goes last) and makes the
// record's component list a copy of the product's list. The parameters added
// this way accumulate on the product's list, as the catalog lookups above see
// it, until the catalog is read again; the shared catalog itself is not copied.
// Concurrent calls are applied one after the other.
void addProductInfoComponentParam(const std::string& partNumber, const std::string& revision,
                                  const std::string& componentName, const std::string& paramName,
                                  const std::string& val);

// The string parameter param of the first component of the record named name
// that holds it; "" when none does.
std::string getProductInfoComponentParam(const std::string& name, const std::string& param);

}  // namespace act
