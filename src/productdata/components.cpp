#include "productdata/components.h"

#include <memory>
#include <mutex>
#include <utility>

#include "platform/ascii_case.h"
#include "platform/log.h"
#include "productdata/product_info.h"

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
  decltype(&components.front()) found = nullptr;
  for (auto& c : components) {
    const json::Value* n = stringAt(c, "name");
    if (n != nullptr && n->asString() == name) found = &c;
  }
  return found;
}

// The parameters set on the device's components since the catalog was read.
// The catalog is an immutable snapshot that readers share, so a parameter is
// not written into it (that would copy the whole catalog for one value): the
// product gets a copy of its own component list here, used by every lookup in
// place of the catalog's list for as long as the catalog in use is the one the
// copy was taken from. A new catalog drops the copies.
//
// Thread-safe: mutex_ guards the copies, and an addition installs the record's
// new list before releasing it, so the record ends with the latest list. Lock
// order: mutex_, then the record's own.
class AddedParams {
 public:
  // Calls f with the product's component list, or nullptr when no product
  // matches, and returns its result; f runs under the lock.
  template <class F>
  auto withComponents(const std::string& partNumber, const std::string& revision, F&& f) {
    std::lock_guard<std::mutex> lock(mutex_);
    return f(find(partNumber, revision));
  }

  // Sets the parameter on the product's component (when there is one) and
  // makes the record's component list a copy of the product's list (empty
  // when no product matches).
  void set(const std::string& partNumber, const std::string& revision, const std::string& componentName,
           const std::string& paramName, const std::string& val) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<OrderedObject>* components = changeable(partNumber, revision);
    if (components != nullptr) {
      if (OrderedObject* component = findByName(*components, componentName)) component->set(paramName, val);
    }
    updateProductInfo([&](ProductInfo& info) {
      info.Components = components != nullptr ? *components : std::vector<OrderedObject>{};
    });
  }

 private:
  using Key = std::pair<std::string, std::string>;  // part number, revision

  // The catalog in use; copies taken from an earlier one are dropped.
  const Catalog& current() {
    std::shared_ptr<const Catalog> now = catalog();
    if (now != from_) {
      copies_.clear();
      from_ = std::move(now);
    }
    return *from_;
  }
  const std::vector<OrderedObject>* find(const std::string& partNumber, const std::string& revision) {
    const Catalog& cat = current();
    if (auto it = copies_.find(Key(partNumber, revision)); it != copies_.end()) return &it->second;
    const Product* p = cat.find(partNumber, revision);
    return p != nullptr ? &p->Components : nullptr;
  }
  // The product's own copy, made on first use; nullptr when no product matches.
  std::vector<OrderedObject>* changeable(const std::string& partNumber, const std::string& revision) {
    const std::vector<OrderedObject>* components = find(partNumber, revision);
    if (components == nullptr) return nullptr;
    return &copies_.try_emplace(Key(partNumber, revision), *components).first->second;
  }

  std::mutex mutex_;
  std::shared_ptr<const Catalog> from_;  // the catalog the copies were taken from
  std::map<Key, std::vector<OrderedObject>> copies_;
};

AddedParams& addedParams() {
  static AddedParams added;
  return added;
}

}  // namespace

std::map<std::string, OrderedObject> getComponents(const std::string& partNumber, const std::string& revision) {
  return addedParams().withComponents(partNumber, revision, [](const std::vector<OrderedObject>* components) {
    std::map<std::string, OrderedObject> byName;
    if (components == nullptr) return byName;
    for (const auto& c : *components) {
      if (const json::Value* n = stringAt(c, "name")) byName[n->asString()] = c;
    }
    return byName;
  });
}

std::optional<OrderedObject> getComponent(const std::string& partNumber, const std::string& revision,
                                          const std::string& name) {
  return addedParams().withComponents(
      partNumber, revision, [&](const std::vector<OrderedObject>* components) -> std::optional<OrderedObject> {
        const OrderedObject* c = components != nullptr ? findByName(*components, name) : nullptr;
        return c != nullptr ? std::optional<OrderedObject>(*c) : std::nullopt;
      });
}

std::string getComponentParam(const std::string& partNumber, const std::string& revision,
                              const std::string& componentName, const std::string& paramName) {
  std::optional<OrderedObject> c = getComponent(partNumber, revision, componentName);
  return c ? stringParam(*c, paramName) : std::string();
}

bool checkComponentParam(const std::string& partNumber, const std::string& revision,
                         const std::string& componentName, const std::string& paramName, const std::string& value) {
  std::optional<OrderedObject> c = getComponent(partNumber, revision, componentName);
  if (!c) return false;
  const json::Value* expected = c->get(paramName);
  if (expected == nullptr) return false;
  if (expected->isString()) return expected->asString() == value;
  if (!expected->isArray()) return false;
  for (const auto& accepted : expected->asArray())
    if (accepted.isString() && accepted.asString() == value) return true;
  return false;
}

namespace {

// The first component, in the product's order, whose type (a string) passes
// matches; nothing when none does.
template <class Matches>
std::optional<OrderedObject> firstComponentOfType(const std::string& partNumber, const std::string& revision,
                                                  Matches matches) {
  return addedParams().withComponents(
      partNumber, revision, [&](const std::vector<OrderedObject>* components) -> std::optional<OrderedObject> {
        if (components == nullptr) return std::nullopt;
        for (const auto& c : *components) {
          const json::Value* n = stringAt(c, "name");
          if (n == nullptr) continue;
          const OrderedObject* named = findByName(*components, n->asString());
          if (matches(stringParam(*named, "type"))) return *named;
        }
        return std::nullopt;
      });
}

}  // namespace

std::optional<OrderedObject> getComponentByType(const std::string& partNumber, const std::string& revision,
                                                const std::string& componentType) {
  return firstComponentOfType(partNumber, revision,
                              [&](const std::string& type) { return type == componentType; });
}

bool isBoardComponentType(std::string_view type) { return equalsIgnoringCase(type, kBoardComponentType); }

std::optional<OrderedObject> getBoardComponent(const std::string& partNumber, const std::string& revision) {
  return firstComponentOfType(partNumber, revision, [](const std::string& type) { return isBoardComponentType(type); });
}

std::string getComponentType(const std::string& partNumber, const std::string& revision, const std::string& name) {
  return getComponentParam(partNumber, revision, name, "type");
}

std::string getComponentName(const OrderedObject& component) { return stringParam(component, "name"); }

std::string getProductInfoComponentName(const OrderedObject& component) { return getComponentName(component); }

std::vector<OrderedObject> getComponentsArray(const std::string& partNumber, const std::string& revision) {
  return addedParams().withComponents(partNumber, revision, [](const std::vector<OrderedObject>* components) {
    return components != nullptr ? *components : std::vector<OrderedObject>{};
  });
}

void addProductInfoComponentParam(const std::string& partNumber, const std::string& revision,
                                  const std::string& componentName, const std::string& paramName,
                                  const std::string& val) {
  logf(LogLevel::debug, "Product component param: %s=%s\n", paramName, val);
  addedParams().set(partNumber, revision, componentName, paramName, val);
}

std::string getProductInfoComponentParam(const std::string& name, const std::string& param) {
  auto info = productInfo();
  if (!info->Components) return "";
  for (const auto& c : *info->Components) {
    if (getProductInfoComponentName(c) != name) continue;
    if (const json::Value* v = stringAt(c, param)) return v->asString();
  }
  return "";
}

}  // namespace act
