// The component object: a JSON object (or a list of them, as a product holds)
// read from text keeps its keys in order and writes back to the same object;
// the lookups by name and type work on it, a parameter checks against its
// own value, and setting a parameter keeps an existing key in place and puts
// a new one last.
#include <algorithm>
#include <memory>

#include "fuzz/support.h"
#include "json/writer.h"
#include "productdata/catalog.h"
#include "productdata/components.h"

namespace {

using act::OrderedObject;
namespace json = act::json;

void checkRoundTrip(const json::Value& v) {
  for (bool indent : {false, true}) {
    const std::string text = json::toText(v, indent);
    json::Value back;
    FUZZ_CHECK(json::parse(text, &back).ok());
    FUZZ_CHECK(back == v);
    FUZZ_CHECK(json::toText(back, indent) == text);
  }
}

// The position of key in the component, or -1.
long indexOf(const OrderedObject& o, const std::string& key) {
  const auto keys = o.keys();
  auto it = std::find(keys.begin(), keys.end(), key);
  return it == keys.end() ? -1 : it - keys.begin();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  json::Value v;
  if (!json::parse(act::fuzz::text(data, size), &v).ok()) return 0;
  checkRoundTrip(v);

  std::vector<OrderedObject> components;
  if (v.isObject()) components.push_back(v.asObject());
  for (const auto& e : v.asArray())
    if (e.isObject()) components.push_back(e.asObject());
  if (components.empty()) return 0;

  auto catalog = std::make_shared<act::Catalog>();
  catalog->products.push_back(act::Product{"M", "PN", "R", "N", components, {}});
  act::CatalogStore store;
  act::ProductInfoStore info;
  act::ProductComponents lookups(store, info);
  store.set(catalog);
  for (const auto& c : components) {
    const std::string name = act::getComponentName(c);
    const std::string type = lookups.getComponentType("PN", "R", name);
    if (auto byType = lookups.getComponentByType("PN", "R", type))
      FUZZ_CHECK(lookups.getComponentType("PN", "R", act::getComponentName(*byType)) == type);
  }
  // Each parameter of a component the name lookup finds: a text is its own
  // value and checks against itself, as does each text of a list; other types
  // count as absent.
  for (const auto& [name, found] : lookups.getComponents("PN", "R")) {
    for (const auto& key : found.keys()) {
      const json::Value& value = *found.get(key);
      const std::string param = lookups.getComponentParam("PN", "R", name, key);
      FUZZ_CHECK(param == (value.isString() ? value.asString() : ""));
      if (value.isString()) FUZZ_CHECK(lookups.checkComponentParam("PN", "R", name, key, param));
      for (const auto& e : value.isArray() ? value.asArray() : json::Array())
        if (e.isString()) FUZZ_CHECK(lookups.checkComponentParam("PN", "R", name, key, e.asString()));
      if (!value.isString() && !value.isArray()) FUZZ_CHECK(!lookups.checkComponentParam("PN", "R", name, key, ""));
    }
  }

  // Set a parameter on the component that the name lookup finds.
  const std::string name = act::getComponentName(components.front());
  auto before = lookups.getComponent("PN", "R", name);
  if (!before || name.empty()) return 0;
  // A new key, or an existing one other than the name the lookup goes by.
  std::string param = before->keys().size() % 2 == 0 ? "mac" : before->keys().back();
  if (param == "name") param = "mac";
  lookups.addProductInfoComponentParam("PN", "R", name, param, "3c:22:fb:00:00:01");
  auto after = lookups.getComponent("PN", "R", name);
  FUZZ_CHECK(after && after->size() >= before->size());
  const long was = indexOf(*before, param);
  const long now = indexOf(*after, param);
  FUZZ_CHECK(was >= 0 ? now == was : now == static_cast<long>(after->size()) - 1);
  checkRoundTrip(json::Value(*after));
  return 0;
}
