#include "activation/activate.h"

#include <atomic>
#include <mutex>

#include "activation/host_identity.h"
#include "json/writer.h"
#include "platform/log.h"
#include "productdata/components.h"
#include "productdata/product_info.h"
#include "productdata/product_info_file.h"
#include "service/default_headers.h"
#include "service/menu.h"
#include "service/pages.h"
#include "stations/records.h"

namespace act {
namespace {

std::atomic<bool> activatedFlag{false};

constexpr const char* kNoSerialNumber =
    "Activation refused: the device has no serial number. Connect to the manufacturing server first.";

// Serialises activations and deactivations; never taken while holding
// productInfoMutex().
std::mutex& activationMutex() {
  static std::mutex m;
  return m;
}

// A parameter's value as the components page shows it: strings as they are,
// anything else as compact JSON.
std::string shownValue(const json::Value& v) { return v.isString() ? v.asString() : json::toText(v, false); }

// Each component as its own keys with their values ({{name}}, {{type}},
// {{mac}}, nested objects as nested mappings), beside the view fields of the
// project's own template: Name, Type and Params (the other keys, as Key and
// Value). A key of the component wins over a view field of its name.
TemplateData toData(const std::vector<ComponentMap>& components) {
  TemplateData list{TemplateData::type::list};
  for (const auto& component : components) {
    TemplateData params{TemplateData::type::list};
    TemplateData c{TemplateData::type::object};
    for (const auto& [key, value] : component) {
      if (key == "name" || key == "type") {
        c.set(key == "name" ? "Name" : "Type", shownValue(value));
        continue;
      }
      TemplateData p;
      p.set("Key", key);
      p.set("Value", shownValue(value));
      params.push_back(p);
    }
    c.set("Params", params);
    for (const auto& [key, value] : component) c.set(key, toTemplateData(value));
    list.push_back(c);
  }
  return list;
}

}  // namespace

bool activated() { return activatedFlag.load(); }

ComponentMap toComponentsMap(const OrderedObject& component) {
  ComponentMap map;
  for (const auto& [key, value] : component.entries()) map[key] = value;
  return map;
}

std::vector<ComponentMap> toComponentsMaps(const std::optional<std::vector<OrderedObject>>& components) {
  std::vector<ComponentMap> maps;
  if (components) {
    for (const auto& c : *components) maps.push_back(toComponentsMap(c));
  }
  return maps;
}

void onActivate(Board& board, const Request&, Response& response) {
  std::lock_guard<std::mutex> lock(activationMutex());
  // Without a serial number the device would be named "VEL-" and the server
  // would get a record it cannot file: nothing is changed.
  if (productInfo()->SerialNumber.empty()) {
    logln(LogLevel::error, kNoSerialNumber);
    response.status = 409;
    response.contentType = "text/plain; charset=utf-8";
    response.write(kNoSerialNumber);
    return;
  }
  logln("Read product catalog");
  if (Status s = readProductCatalog(); !s.ok()) {
    logf(LogLevel::error, "Error when reading product catalog: %s", s);
    return;
  }
  auto chosen = productInfo();
  const std::string partNumber = chosen->PartNumber;
  const std::string revision = chosen->Revision;
  {
    // A product the catalog lacks leaves the record without a list (saved as null).
    auto cat = catalog();
    const Product* product = cat->find(partNumber, revision);
    updateProductInfo([&](ProductInfo& info) {
      info.Components = product != nullptr ? std::optional(product->Components) : std::nullopt;
    });
  }
  if (std::optional<OrderedObject> module = getComponentByType(partNumber, revision, "jetson_nano")) {
    addProductInfoComponentParam(partNumber, revision, getComponentName(*module), "mac", chosen->UUID);
  }

  Status saved = saveProductInfo();
  if (!saved.ok()) logln(LogLevel::error, "Error saving product info: ", saved);
  activatedFlag.store(saved.ok());
  if (saved.ok()) {
    const std::string name = deviceName(productInfo()->SerialNumber);
    if (Status s = setHostName(name); !s.ok()) logln(LogLevel::error, "Error setting host name: ", s);
    if (Status s = updateDeviceID(name); !s.ok()) logln(LogLevel::error, "Error updating device_id: ", s);
  }
  board.enable();

  setDefaultHeaders(response);
  TemplateData data = toData(ProductPage{});
  data.set("Components", toData(toComponentsMaps(productInfo()->Components)));
  data.set("Report", TemplateData{TemplateData::type::list});
  renderPage("components", data, response);
}

void onActivateStatus(const Request&, Response& response) {
  json::Writer w(json::Writer::Layout::Indented);
  w.beginObject().key("activated").string(activated() ? "passed" : "failed").endObject();
  response.write(w.text());
}

void onDeactivate(Board& board, const Request&, Response&) {
  std::lock_guard<std::mutex> lock(activationMutex());
  updateProductInfo([](ProductInfo& info) {
    ProductInfo cleared;
    cleared.SerialNumber = info.SerialNumber;
    info = std::move(cleared);
  });
  setTests({});
  for (Station s : {Station::LoadTest, Station::LprVideo, Station::OvVideo, Station::TriggerInput,
                    Station::StrobeOutput, Station::Druv6TriggerInput, Station::RelayTest}) {
    stations().setStatus(s, "");
  }
  saveProductInfoOrLog();
  board.enable();
  getMenu();
}

}  // namespace act
