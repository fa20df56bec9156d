#include "activation/activate.h"

#include <memory>
#include <mutex>
#include <string_view>

#include "activation/activation_outcome.h"
#include "activation/host_identity.h"
#include "activation/product_page.h"
#include "json/writer.h"
#include "platform/log.h"
#include "productdata/product_info_file.h"
#include "productdata/station_records.h"
#include "service/default_headers.h"
#include "service/template_data.h"

namespace act {
namespace {

constexpr const char* kNoSerialNumber =
    "Activation refused: the device has no serial number. Connect to the manufacturing server first.";

// A parameter's value as the components page shows it: strings as they are,
// lists as "a, b", anything else as compact JSON.
std::string shownValue(const json::Value& v) {
  if (v.isString()) return v.asString();
  if (!v.isArray()) return json::toText(v, false);
  std::string text;
  for (const auto& item : v.asArray()) text += (text.empty() ? "" : ", ") + shownValue(item);
  return text;
}

constexpr std::string_view kNotSaved = "skipped: the record was not saved";

// Puts the board back in service when the product has one (else takes it
// out) and, for a product with the board, returns the step that tells whether
// it answered its version query within the connect loop's scan.
std::optional<ActivationStep> boardStep(Board& board, ProductComponents& components, const std::string& partNumber,
                                        const std::string& revision) {
  if (!components.getBoardComponent(partNumber, revision)) {
    board.enable();
    return std::nullopt;
  }
  const std::string version = board.enableAndAwaitVersion(kConnectWaitLimit + 2 * kVersionReplyBound);
  Status s = Status::OK();
  if (version.empty()) {
    s = Status::Error("the I/O board did not answer in time");
  } else if (version == kCannotConnect) {
    s = Status::Error("no I/O board answers on the USB ports");
  }
  return ActivationStep{"I/O board back in service", "I/O board not back in service", s,
                        "Check the I/O board's USB cable, re-plug it, then activate again."};
}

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

void onActivate(Board& board, ActivationContext& context, const Request& request, Response& response) {
  const std::unique_lock<std::mutex> one = context.state.serialize();
  Run run = context.history.start(RunKind::Activation, &request);
  // Without a serial number the device would be named "VEL-" and the server
  // would get a record it cannot file: nothing is changed.
  if (context.info.current()->SerialNumber.empty()) {
    logln(LogLevel::error, kNoSerialNumber);
    run.outcome = kFailed;
    run.steps = {runStep("Serial number present", Status::Error(kNoSerialNumber))};
    if (Status s = context.history.record(&run); !s.ok()) return replyNotRecorded(s, response);
    response.status = 409;
    response.contentType = "text/plain; charset=utf-8";
    response.write(kNoSerialNumber);
    return;
  }
  logln("Read product catalog");
  if (Status s = readProductCatalog(context.catalog); !s.ok()) {
    logf(LogLevel::error, "Error when reading product catalog: %s", s);
    run.outcome = kFailed;
    run.steps = {runStep("Product catalog read", s)};
    if (Status recorded = context.history.record(&run); !recorded.ok()) replyNotRecorded(recorded, response);
    return;
  }
  auto chosen = context.info.current();
  const std::string partNumber = chosen->PartNumber;
  const std::string revision = chosen->Revision;
  {
    // A product the catalog lacks leaves the record without a list (saved as null).
    auto cat = context.catalog.current();
    const Product* product = cat->find(partNumber, revision);
    context.info.update([&](ProductInfo& info) {
      info.Components = product != nullptr ? std::optional(product->Components) : std::nullopt;
    });
  }
  ProductComponents& components = context.components;
  if (std::optional<OrderedObject> module =
          components.getComponentByType(partNumber, revision, std::string(kJetsonNanoType))) {
    components.addProductInfoComponentParam(partNumber, revision, getComponentName(*module), "mac", chosen->UUID);
  }

  Status uploaded;
  Status saved = context.saver.save(&uploaded, kActivationUploadWait);
  if (!saved.ok()) logln(LogLevel::error, "Error saving product info: ", saved);
  if (saved.ok() && !uploaded.ok()) logln(LogLevel::error, "Error uploading product info: " + uploaded.message());
  context.state.setActivated(saved.ok());
  Status hostName = Status::Error(std::string(kNotSaved));
  Status deviceId = hostName;
  if (saved.ok()) {
    const std::string name = deviceName(context.info.current()->SerialNumber);
    hostName = setHostName(name);
    if (!hostName.ok()) logln(LogLevel::error, "Error setting host name: ", hostName);
    deviceId = updateDeviceID(name);
    if (!deviceId.ok()) logln(LogLevel::error, "Error updating device_id: ", deviceId);
  }

  ActivationOutcome outcome{{
      {"Record saved", "Record not saved", saved,
       "Check that the data drive is writable and not full, then activate again."},
      {"Upload accepted by the manufacturing server", "Upload not accepted by the manufacturing server", uploaded,
       "Check the network and the manufacturing server, then activate again."},
      {"Host name set", "Host name not set", hostName,
       "Activate again; if it fails again, call the service engineer."},
      {"Device id written", "Device id not written", deviceId,
       "The device needs a home folder with morvo/discovery/: call the service engineer."},
  }};
  if (auto step = boardStep(board, context.components, partNumber, revision)) outcome.steps.push_back(*step);
  run.activates = saved.ok();
  run.outcome = outcome.activated() ? kPassed : kFailed;
  if (outcome.activated()) logln("Device activated as " + deviceName(context.info.current()->SerialNumber));
  for (const auto& step : outcome.steps) run.steps.push_back(runStep(step.done, step.result));
  if (Status s = context.history.record(&run); !s.ok()) {
    outcome.steps.push_back({"Recorded in the history", "Not recorded in the history", s,
                             "Free space on the device's drive or call the service engineer."});
  }
  context.state.setLast(outcome);

  setDefaultHeaders(response);
  TemplateData data = toData(ProductPage{});
  data.set("Components", toData(toComponentsMaps(context.info.current()->Components)));
  data.set("Report", TemplateData{TemplateData::type::list});
  setOutcomeData(outcome, data);
  context.shell.render("components", data, response);
}

void onActivateStatus(ActivationContext& context, const Request&, Response& response) {
  json::Writer w(json::Writer::Layout::Indented);
  w.beginObject().key("activated").string(context.state.activated() ? "passed" : "failed").endObject();
  response.write(w.text());
}

void onDeactivate(Board& board, ActivationContext& context, const Request& request, Response& response) {
  const std::unique_lock<std::mutex> one = context.state.serialize();
  Run run = context.history.start(RunKind::Deactivation, &request);
  // What the file holds until the cleared record is saved.
  const std::shared_ptr<const ProductInfo> before = context.info.current();
  const std::vector<std::string> testsBefore = context.info.tests();
  std::vector<std::pair<Station, std::string>> statusesBefore;
  context.info.update([](ProductInfo& info) {
    ProductInfo cleared;
    cleared.SerialNumber = info.SerialNumber;
    info = std::move(cleared);
  });
  context.info.setTests({});
  for (Station s : {Station::LoadTest, Station::LprVideo, Station::OvVideo, Station::TriggerInput,
                    Station::StrobeOutput, Station::Druv6TriggerInput, Station::RelayTest}) {
    statusesBefore.emplace_back(s, context.stations.status(s));
    context.stations.setStatus(s, "");
  }
  const Status saved = context.saver.saveOrLog();
  if (saved.ok()) {
    context.state.setLast(std::nullopt);
    if (context.forgetMeasuredValues) context.forgetMeasuredValues();
    board.enable();
    logln("Device deactivated");
  } else {
    // The device stays as the file has it.
    context.info.update([&](ProductInfo& info) { info = *before; });
    context.info.setTests(testsBefore);
    for (const auto& [s, status] : statusesBefore) context.stations.setStatus(s, status);
  }
  context.shell.refreshMenu();
  run.outcome = saved.ok() ? kPassed : kFailed;
  run.steps = {runStep("Product and QC results cleared, record saved", saved)};
  if (Status s = context.history.record(&run); !s.ok()) return replyNotRecorded(s, response);
  if (!saved.ok()) replyNotSaved(saved, response);
}

}  // namespace act
