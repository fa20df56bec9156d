#include "productdata/components.h"

#include <memory>
#include <utility>

#include "platform/ascii_case.h"
#include "platform/log.h"

namespace act {
namespace {

const json::Value* stringAt(const OrderedObject& component, std::string_view key) {
  const json::Value* v = component.get(key);
  return v != nullptr && v->isString() ? v : nullptr;
}

std::string stringParam(const OrderedObject& component, std::string_view key) {
  const json::Value* v = stringAt(component, key);
  return v != nullptr ? v->asString() : std::string();
}

// The last component of the list with this string name (later ones replace
// earlier ones of the same name), or nullptr.
template <class Components>
auto findByName(Components& components, const std::string& name) -> decltype(&components.front()) {
  // Runs to the end of the list instead of stopping at the first match, which is what lets the
  // later duplicate win. The result points into components.
  decltype(&components.front()) found = nullptr;
  for (auto& c : components) {
    const json::Value* n = stringAt(c, "name");
    if (n != nullptr && n->asString() == name) found = &c;
  }
  return found;
}

}  // namespace

// Call with mutex_ held. Holding the snapshot in from_ keeps the returned reference valid after
// the store moves on to a newer catalog.
const Catalog& ProductComponents::current() {
  std::shared_ptr<const Catalog> now = catalog_.current();
  // Compares pointers, not contents: reading an unchanged file again also installs a new Catalog
  // and so drops the added parameters.
  if (now != from_) {
    copies_.clear();
    from_ = std::move(now);
  }
  return *from_;
}

// Call with mutex_ held, and use the result before releasing it: another thread may drop the
// copies afterwards. The catalog check comes first, so a copy from an earlier catalog is never
// returned.
const std::vector<OrderedObject>* ProductComponents::find(const std::string& partNumber, const std::string& revision) {
  const Catalog& cat = current();
  if (auto it = copies_.find(Key(partNumber, revision)); it != copies_.end()) return &it->second;
  const Product* p = cat.find(partNumber, revision);
  return p != nullptr ? &p->Components : nullptr;
}

std::vector<OrderedObject>* ProductComponents::changeable(const std::string& partNumber, const std::string& revision) {
  const std::vector<OrderedObject>* components = find(partNumber, revision);
  if (components == nullptr) return nullptr;
  // When a copy exists, try_emplace leaves it as it is, so earlier additions survive; components
  // then already points at that copy. Otherwise the catalog's list is copied in.
  return &copies_.try_emplace(Key(partNumber, revision), *components).first->second;
}

std::map<std::string, OrderedObject> ProductComponents::getComponents(const std::string& partNumber,
                                                                      const std::string& revision) {
  return withComponents(partNumber, revision, [](const std::vector<OrderedObject>* components) {
    std::map<std::string, OrderedObject> byName;
    if (components == nullptr) return byName;
    for (const auto& c : *components) {
      // Assignment overwrites an earlier entry, giving the same choice among duplicates as
      // findByName.
      if (const json::Value* n = stringAt(c, "name")) byName[n->asString()] = c;
    }
    return byName;
  });
}

std::optional<OrderedObject> ProductComponents::getComponent(const std::string& partNumber, const std::string& revision,
                                                             const std::string& name) {
  return withComponents(
      partNumber, revision, [&](const std::vector<OrderedObject>* components) -> std::optional<OrderedObject> {
        const OrderedObject* c = components != nullptr ? findByName(*components, name) : nullptr;
        return c != nullptr ? std::optional<OrderedObject>(*c) : std::nullopt;
      });
}

std::string ProductComponents::getComponentParam(const std::string& partNumber, const std::string& revision,
                                                 const std::string& componentName, const std::string& paramName) {
  std::optional<OrderedObject> c = getComponent(partNumber, revision, componentName);
  return c ? stringParam(*c, paramName) : std::string();
}

bool ProductComponents::checkComponentParam(const std::string& partNumber, const std::string& revision,
                                            const std::string& componentName, const std::string& paramName,
                                            const std::string& value) {
  std::optional<OrderedObject> c = getComponent(partNumber, revision, componentName);
  if (!c) return false;
  const json::Value* expected = c->get(paramName);
  if (expected == nullptr) return false;
  // A string parameter is compared whole. With an array such as ["A1", 7, "B2"], the values A1 and
  // B2 pass, while "7" does not, because the number is skipped.
  if (expected->isString()) return expected->asString() == value;
  if (!expected->isArray()) return false;
  for (const auto& accepted : expected->asArray())
    if (accepted.isString() && accepted.asString() == value) return true;
  return false;
}

// The matches predicate runs under mutex_, which is not recursive, so it must not call back into
// the public lookups.
template <class Matches>
std::optional<OrderedObject> ProductComponents::firstComponentOfType(const std::string& partNumber,
                                                                     const std::string& revision, Matches matches) {
  return withComponents(
      partNumber, revision, [&](const std::vector<OrderedObject>* components) -> std::optional<OrderedObject> {
        if (components == nullptr) return std::nullopt;
        for (const auto& c : *components) {
          const json::Value* n = stringAt(c, "name");
          if (n == nullptr) continue;
          // The type is taken from the component that a lookup by this name would give, not from
          // the one at this position. With A of type x, B of type y and a second A of type y, a
          // search for y returns the second A, ahead of B; a search for x finds nothing.
          const OrderedObject* named = findByName(*components, n->asString());
          if (matches(stringParam(*named, "type"))) return *named;
        }
        return std::nullopt;
      });
}

std::optional<OrderedObject> ProductComponents::getComponentByType(const std::string& partNumber,
                                                                   const std::string& revision,
                                                                   const std::string& componentType) {
  return firstComponentOfType(partNumber, revision,
                              [&](const std::string& type) { return type == componentType; });
}

bool isBoardComponentType(std::string_view type) { return equalsIgnoringCase(type, kBoardComponentType); }

std::optional<OrderedObject> ProductComponents::getBoardComponent(const std::string& partNumber,
                                                                  const std::string& revision) {
  return firstComponentOfType(partNumber, revision, [](const std::string& type) { return isBoardComponentType(type); });
}

std::string ProductComponents::getComponentType(const std::string& partNumber, const std::string& revision,
                                                const std::string& name) {
  return getComponentParam(partNumber, revision, name, "type");
}

std::string getComponentName(const OrderedObject& component) { return stringParam(component, "name"); }

std::string getProductInfoComponentName(const OrderedObject& component) { return getComponentName(component); }

std::vector<OrderedObject> ProductComponents::getComponentsArray(const std::string& partNumber,
                                                                 const std::string& revision) {
  return withComponents(partNumber, revision, [](const std::vector<OrderedObject>* components) {
    return components != nullptr ? *components : std::vector<OrderedObject>{};
  });
}

void ProductComponents::addProductInfoComponentParam(const std::string& partNumber, const std::string& revision,
                                                     const std::string& componentName, const std::string& paramName,
                                                     const std::string& val) {
  logf(LogLevel::debug, "Product component param: %s=%s\n", paramName, val);
  MutexLock lock(mutex_);
  std::vector<OrderedObject>* components = changeable(partNumber, revision);
  // No such product (a deactivated device has no part number): the record
  // keeps its list, or its lack of one, which is what "not activated" is.
  if (components == nullptr) return;
  if (OrderedObject* component = findByName(*components, componentName)) component->set(paramName, val);
  info_.update([&](ProductInfo& info) { info.Components = *components; });
}

ProductComponents::Undo ProductComponents::undoPoint(const std::string& partNumber, const std::string& revision) {
  MutexLock lock(mutex_);
  current();
  Undo undo{from_, std::nullopt, info_.current()->Components};
  if (auto it = copies_.find(Key(partNumber, revision)); it != copies_.end()) undo.copy = it->second;
  return undo;
}

void ProductComponents::restore(const std::string& partNumber, const std::string& revision, const Undo& undo) {
  MutexLock lock(mutex_);
  current();
  if (from_ == undo.catalog) {
    if (undo.copy) {
      copies_[Key(partNumber, revision)] = *undo.copy;
    } else {
      copies_.erase(Key(partNumber, revision));
    }
  }
  info_.update([&](ProductInfo& info) { info.Components = undo.components; });
}

std::string componentTitle(const OrderedObject& component) {
  if (const json::Value* given = stringAt(component, "display_name"); given != nullptr && !given->asString().empty())
    return given->asString();
  const std::string name = getComponentName(component);
  const json::Value* typeValue = stringAt(component, "type");
  const std::string type = typeValue != nullptr ? typeValue->asString() : "";
  if (isBoardComponentType(type)) return "I/O board";
  if (type == kJetsonNanoType || type == kJetsonOrinNxType) return "Jetson module and data drive";
  if (type == kCameraModuleType && name == "lpr_camera") return "LPR camera";
  if (type == kCameraModuleType && name == "ov_camera") return "Overview camera";
  if (type == kCameraModuleType) return "Camera " + name;
  if (type == kDruvCardType) return "DRUV card" + (name == "druv_card" ? "" : " " + name);
  return name;
}

std::string getProductInfoComponentParam(const ProductInfo& info, const std::string& name,
                                         const std::string& param) {
  if (!info.Components) return "";
  for (const auto& c : *info.Components) {
    // A component without a string name compares as the empty text here, whereas findByName passes
    // over it.
    if (getProductInfoComponentName(c) != name) continue;
    // The search goes on when the parameter is missing or not a string. If two components are
    // named cam and only the second has a string "mac", that one is returned; if both have it, the
    // first wins, unlike in the catalog lookups.
    if (const json::Value* v = stringAt(c, param)) return v->asString();
  }
  return "";
}

}  // namespace act
