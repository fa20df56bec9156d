#include "productdata/components.h"

#include <mutex>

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

}  // namespace

std::map<std::string, OrderedObject> getComponents(const std::string& partNumber, const std::string& revision) {
  std::map<std::string, OrderedObject> byName;
  auto cat = catalog();
  const Product* p = cat->find(partNumber, revision);
  if (p == nullptr) return byName;
  for (const auto& c : p->Components) {
    if (const json::Value* n = stringAt(c, "name")) byName[n->asString()] = c;
  }
  return byName;
}

std::optional<OrderedObject> getComponent(const std::string& partNumber, const std::string& revision,
                                          const std::string& name) {
  auto cat = catalog();
  const Product* p = cat->find(partNumber, revision);
  if (p == nullptr) return std::nullopt;
  const OrderedObject* c = findByName(p->Components, name);
  return c != nullptr ? std::optional<OrderedObject>(*c) : std::nullopt;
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

std::optional<OrderedObject> getComponentByType(const std::string& partNumber, const std::string& revision,
                                                const std::string& componentType) {
  auto cat = catalog();
  const Product* p = cat->find(partNumber, revision);
  if (p == nullptr) return std::nullopt;
  for (const auto& c : p->Components) {
    const json::Value* n = stringAt(c, "name");
    if (n == nullptr) continue;
    const OrderedObject* named = findByName(p->Components, n->asString());
    if (stringParam(*named, "type") == componentType) return *named;
  }
  return std::nullopt;
}

std::string getComponentType(const std::string& partNumber, const std::string& revision, const std::string& name) {
  return getComponentParam(partNumber, revision, name, "type");
}

std::string getComponentName(const OrderedObject& component) { return stringParam(component, "name"); }

std::string getProductInfoComponentName(const OrderedObject& component) { return getComponentName(component); }

std::vector<OrderedObject> getComponentsArray(const std::string& partNumber, const std::string& revision) {
  auto cat = catalog();
  const Product* p = cat->find(partNumber, revision);
  return p != nullptr ? p->Components : std::vector<OrderedObject>{};
}

void addProductInfoComponentParam(const std::string& partNumber, const std::string& revision,
                                  const std::string& componentName, const std::string& paramName,
                                  const std::string& val) {
  logf(LogLevel::debug, "Product component param: %s=%s\n", paramName, val);
  // One addition at a time, so the record always ends with the latest list.
  static std::mutex additions;
  std::lock_guard<std::mutex> lock(additions);
  std::vector<OrderedObject> components;
  updateCatalog([&](Catalog& c) {
    for (Product& p : c.products) {
      if (p.PartNumber != partNumber || p.Revision != revision) continue;
      if (OrderedObject* component = findByName(p.Components, componentName)) component->set(paramName, val);
      components = p.Components;
      return;
    }
  });
  updateProductInfo([&](ProductInfo& info) { info.Components = std::move(components); });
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
