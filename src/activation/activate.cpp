#include "activation/activate.h"

#include <chrono>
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
  // Returned before the JSON branch, because the JSON text of a string would carry its quotes.
  if (v.isString()) return v.asString();
  if (!v.isArray()) return json::toText(v, false);
  std::string text;
  // Nested lists are flattened by the recursion: ["a", ["b", true]] gives "a, b, true". The
  // separator depends on the text so far, not on the position, so empty leading items leave no
  // comma: ["", "x"] gives "x".
  for (const auto& item : v.asArray()) text += (text.empty() ? "" : ", ") + shownValue(item);
  return text;
}

// The error given to the host name and device id steps when they are not tried.
constexpr std::string_view kNotSaved = "skipped: the record was not saved";

// Puts the board back in service when the product has one (else takes it
// out) and, for a product with the board, returns the step that tells whether
// it came into service: answered its version and was initialised in time.
std::optional<ActivationStep> boardStep(Board& board, ProductComponents& components, const std::string& partNumber,
                                        const std::string& revision) {
  if (!components.getBoardComponent(partNumber, revision)) {
    board.enable();
    return std::nullopt;
  }
  const Board::ServiceOutcome service = board.enableAndAwaitService();
  Status s = Status::OK();
  const std::optional<BoardAnswer>& version = service.version;
  if (!version || (version->status.ok() && version->value.empty())) {
    s = Status::Unavailable("the I/O board did not answer in time");
  } else if (!version->status.ok()) {
    s = Status::Unavailable("no I/O board answers on the USB ports");
  } else if (!service.initialised) {
    s = Status::Unavailable("the I/O board answered its version (" + version->value +
                            ") but was not initialised within " +
                            std::to_string(std::chrono::duration_cast<std::chrono::seconds>(kInitialiseBound).count()) +
                            " s (now: " + boardStateText(board.state()) + ")");
  }
  return makeStep(kBoardStep, s);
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
      // These two go to fixed view fields and stay out of Params; the loop further down still sets
      // them under their own lower-case keys.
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
    // Must come after the view fields: a later set replaces an earlier one, which is what lets a
    // component's own key win.
    for (const auto& [key, value] : component) c.set(key, toTemplateData(value));
    list.push_back(c);
  }
  return list;
}

}  // namespace

ComponentMap toComponentsMap(const OrderedObject& component) {
  ComponentMap map;
  // A key that occurs twice keeps its last value.
  for (const auto& [key, value] : component.entries()) map[key] = value;
  return map;
}

std::vector<ComponentMap> toComponentsMaps(const std::optional<std::vector<OrderedObject>>& components) {
  std::vector<ComponentMap> maps;
  // A missing list and an empty one give the same empty result here, although the record tells
  // them apart.
  if (components) {
    for (const auto& c : *components) maps.push_back(toComponentsMap(c));
  }
  return maps;
}

namespace {

// Records an activation's run, counted by its outcome.
Status recordActivation(ActivationContext& context, Run* run) {
  context.state.activations().count(run->outcome);
  return context.history.record(run);
}

}  // namespace

void onActivate(Board& board, ActivationContext& context, const Request& request, Response& response) {
  MutexLock one(context.info.activationMutex());
  Run run = context.history.start(RunKind::Activation, &request);
  // Without a serial number the device would be named "VEL-" and the server
  // would get a record it cannot file: nothing is changed.
  if (context.info.current()->SerialNumber.empty()) {
    logln(LogLevel::error, kNoSerialNumber);
    run.outcome = kFailed;
    run.steps = {runStep("Serial number present", Status::InvalidInput(kNoSerialNumber))};
    if (Status s = recordActivation(context, &run); !s.ok()) return replyNotRecorded(s, response);
    replyPlainText(response, 409, kNoSerialNumber);
    return;
  }
  logln("Read product catalog");
  if (Status s = readProductCatalog(context.catalog); !s.ok()) {
    logf(LogLevel::error, "Error when reading product catalog: %s", s);
    run.outcome = kFailed;
    run.steps = {runStep("Product catalog read", s)};
    if (Status recorded = recordActivation(context, &run); !recorded.ok()) replyNotRecorded(recorded, response);
    return;
  }
  context.info.nextActivation();  // a check begun before stores nothing now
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
  Status hostName = Status::Unavailable(std::string(kNotSaved));
  Status deviceId = hostName;
  if (saved.ok()) {
    const std::string name = deviceName(context.info.current()->SerialNumber);
    hostName = setHostName(name);
    if (!hostName.ok()) logln(LogLevel::error, "Error setting host name: ", hostName);
    deviceId = updateDeviceID(name);
    if (!deviceId.ok()) logln(LogLevel::error, "Error updating device_id: ", deviceId);
  }

  ActivationOutcome outcome{{
      makeStep(kRecordSavedStep, saved),
      makeStep(kUploadStep, uploaded),
      makeStep(kHostNameStep, hostName),
      makeStep(kDeviceIdStep, deviceId),
  }};
  if (auto step = boardStep(board, context.components, partNumber, revision)) outcome.steps.push_back(*step);
  run.activates = saved.ok();
  run.outcome = outcome.activated() ? kPassed : kFailed;
  if (outcome.activated()) logln("Device activated as " + deviceName(context.info.current()->SerialNumber));
  for (const auto& step : outcome.steps) run.steps.push_back(runStep(step.done, step.result));
  if (Status s = recordActivation(context, &run); !s.ok()) outcome.steps.push_back(makeStep(kRecordedStep, s));
  context.info.setActivationFailed(!outcome.activated());
  context.state.setLast(outcome);

  setDefaultHeaders(response);
  TemplateData data = toData(ProductPage{});
  data.set("Components", toData(toComponentsMaps(context.info.current()->Components)));
  data.set("Report", TemplateData{TemplateData::type::list});
  setOutcomeData(outcome, data);
  context.shell.render("components", data, response);
}

// Does not wait for a running activation: until that one has saved, the answer is the earlier
// result, and "failed" before the first.
void onActivateStatus(ActivationContext& context, const Request&, Response& response) {
  json::Writer w(json::Writer::Layout::Indented);
  w.beginObject().key("activated").string(context.state.activated() ? "passed" : "failed").endObject();
  response.write(w.text());
}

void onDeactivate(Board& board, ActivationContext& context, const Request& request, Response& response) {
  MutexLock one(context.info.activationMutex());
  context.info.nextActivation();  // a check begun before stores nothing now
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
    context.info.setActivationFailed(false);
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
