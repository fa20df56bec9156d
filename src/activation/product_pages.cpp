#include "activation/product_pages.h"

#include <future>
#include <vector>

#include "activation/activation_outcome.h"
#include "activation/product_page.h"
#include "platform/file_util.h"
#include "platform/log.h"
#include "platform/mac_address.h"
#include "platform/workdir_files.h"
#include "productdata/catalog_download.h"
#include "productdata/components.h"
#include "productdata/mfg_client.h"
#include "service/default_headers.h"

namespace act {
namespace {

// The first value of key when it is given and not empty.
std::optional<std::string> requiredParam(const Request& request, std::string_view key) {
  std::optional<std::string> value = request.param(key);
  if (value && value->empty()) return std::nullopt;
  return value;
}

// The first part-number node of model with partNumber, or nullptr.
const PagePartNumber* findPartNumber(const PageModel& model, const std::string& partNumber) {
  for (const auto& node : model.PartNumbers)
    if (node.PartNumber == partNumber) return &node;
  return nullptr;
}

// The catalog components the check asks about, with the values the record
// holds from the last check.
std::vector<CheckComponent> checkComponents(ActivationContext& context, const ProductInfo& info) {
  std::vector<CheckComponent> list;
  for (const auto& component : context.components.getComponentsArray(info.PartNumber, info.Revision)) {
    const std::string name = getComponentName(component);
    const json::Value* type = component.get("type");
    if (name.empty() || type == nullptr || !type->isString()) continue;
    const std::string& t = type->asString();
    if (t != kCameraModuleType && t != kDruvCardType) continue;
    list.push_back({name, componentTitle(component), t,
                    getProductInfoComponentParam(info, name, t == kCameraModuleType ? "ip" : "serial_number"),
                    getProductInfoComponentParam(info, name, "status")});
  }
  return list;
}

void render(const PageShell& shell, const std::string& name, const TemplateData& data, Response& response) {
  setDefaultHeaders(response);
  shell.render(name, data, response);  // a failed rendering is not reported
}

// The connect's run: the serial number obtained and when the catalog in use
// was downloaded (with its own date when it carries one), each with the error
// that kept it from coming.
void describeConnect(const ProductInfo& info, const Catalog& catalog, const Status& serialStatus,
                     const Status& catalogStatus, Run* run) {
  auto verdict = [](const Status& s) { return s.ok() ? kPassed : kFailed; };
  run->values = {{"serial number", "", info.SerialNumber, verdict(serialStatus), ""},
                 {"catalog date", "", modifiedTimeText(kCatalogFile), verdict(catalogStatus), ""}};
  if (!catalog.date.empty()) run->values.push_back({"catalog's own date", "", catalog.date, "", ""});
  run->steps = {runStep("Serial number obtained", serialStatus), runStep("Product catalog refreshed", catalogStatus)};
  run->outcome = serialStatus.ok() && catalogStatus.ok() ? kPassed : kFailed;
}

}  // namespace

std::optional<PageRevision> getRevision(const Catalog& catalog, const std::string& partNumber,
                                        const std::string& revision) {
  for (const auto& model : catalog.pageModels) {
    const PagePartNumber* node = findPartNumber(model, partNumber);
    if (node == nullptr) continue;
    for (const auto& leaf : node->Revisions)
      if (leaf.Revision == revision) return leaf;
  }
  return std::nullopt;
}

void onProduct(ActivationContext& context, const Request&, Response& response) {
  context.shell.refreshMenu();
  auto info = context.info.current();
  ProductPage page;
  const bool stored = !info->PartNumber.empty() && !info->Revision.empty() && !info->SerialNumber.empty();
  if (stored) {
    page.Product = *info;
    page.CheckComponents = checkComponents(context, *info);
    for (const auto& component : context.components.getComponentsArray(info->PartNumber, info->Revision))
      page.ComponentTitles.emplace_back(getComponentName(component), componentTitle(component));
  } else {
    page.PageModels = context.catalog.current()->pageModels;
  }
  TemplateData data = toData(page);
  data.set("MenuItems", context.shell.menuItems());
  data.set("Stored", stored);
  // The last activation's steps, as its reply showed them, so a reload shows
  // what happened; activation is offered again after a failed one, and for a
  // product chosen but never applied.
  const std::optional<ActivationOutcome> outcome = context.state.last();
  setOutcomeData(outcome.value_or(ActivationOutcome{}), data);
  if (!outcome) data.set("Activated", false);
  data.set("LastActivation", outcome.has_value());
  data.set("OfferActivation", stored && (outcome ? !outcome->activated() : !info->Components.has_value()));
  render(context.shell, "product.html", data, response);
}

void onConnect(ActivationContext& context, const Request& request, Response& response) {
  Run run = context.history.start(RunKind::Connect, &request);
  // The two requests go to the same server side by side: the operator waits
  // for the slower one only.
  std::string serial;
  std::future<Status> serialRequest =
      std::async(std::launch::async, [&] { return getSerialNumber(context.server, &serial); });
  Status catalogStatus = loadProductCatalog(context.server);
  Status serialStatus = serialRequest.get();
  if (serialStatus.ok()) {
    context.info.update([&](ProductInfo& info) { info.SerialNumber = serial; });
  } else {
    logln(LogLevel::error, "Error connecting to the manufacturing server: ", serialStatus);
  }
  if (!catalogStatus.ok()) logf(LogLevel::error, "Error loading product catalog: %s", catalogStatus);
  // The file's time is the last download's: an unchanged catalog is not
  // rewritten, yet it came again now.
  if (catalogStatus.ok()) {
    if (Status s = markChangedNow(kCatalogFile); !s.ok()) logln(LogLevel::warning, s);
  }
  if (Status s = readProductCatalog(context.catalog); !s.ok()) {
    logf(LogLevel::error, "Error when reading product catalog: %s", s);
    if (catalogStatus.ok()) catalogStatus = s;
  }

  ProductPage page;
  page.Product.SerialNumber = context.info.current()->SerialNumber;
  page.PageModels = context.catalog.current()->pageModels;
  describeConnect(*context.info.current(), *context.catalog.current(), serialStatus, catalogStatus, &run);
  context.state.connects().count(run.outcome);
  const Status recorded = context.history.record(&run);
  TemplateData data = toData(page);
  data.set("MenuItems", context.shell.menuItems());
  data.set("HistoryError", recorded.message());
  // What failed, for the operator: the page still offers what the device has.
  data.set("SerialNumberError", serialStatus.message());
  data.set("CatalogError", catalogStatus.message());
  // When the catalog in use was downloaded (now, or before a failed refresh).
  data.set("CatalogDate", modifiedTimeText(kCatalogFile));
  data.set("CatalogOwnDate", context.catalog.current()->date);
  render(context.shell, "activation", data, response);
}

void onLoadPartNumbers(ActivationContext& context, const Request& request, Response& response) {
  std::optional<std::string> model = requiredParam(request, "model");
  if (!model) return;
  context.info.update([&](ProductInfo& info) { info.Model = *model; });

  ProductPage page;
  auto cat = context.catalog.current();
  for (const auto& m : cat->pageModels) {
    if (m.Model != *model) continue;
    for (const auto& node : m.PartNumbers) page.PartNumbers.push_back(node.PartNumber);
    break;
  }
  render(context.shell, "partNumbers", toData(page), response);
}

void onLoadRevisions(ActivationContext& context, const Request& request, Response& response) {
  std::optional<std::string> partNumber = requiredParam(request, "partNumber");
  if (!partNumber) return;
  context.info.update([&](ProductInfo& info) { info.PartNumber = *partNumber; });

  ProductPage page;
  auto cat = context.catalog.current();
  for (const auto& model : cat->pageModels) {
    if (const PagePartNumber* node = findPartNumber(model, *partNumber)) {
      for (const auto& leaf : node->Revisions) page.Revisions.push_back(leaf.Revision);
    }
  }
  TemplateData data = toData(page);
  data.set("MenuItems", context.shell.menuItems());
  render(context.shell, "revisions", data, response);
}

void onLoadName(ActivationContext& context, const Request& request, Response& response) {
  std::optional<std::string> partNumber = requiredParam(request, "partNumber");
  std::optional<std::string> revision = requiredParam(request, "revision");
  if (!partNumber || !revision) return;

  ProductPage page;
  // The page only offers pairs of the tree; any other pair changes nothing.
  if (std::optional<PageRevision> leaf = getRevision(*context.catalog.current(), *partNumber, *revision)) {
    std::vector<std::string> macs;
    const bool haveMac = getMacAddr(&macs).ok() && !macs.empty();
    context.info.update([&](ProductInfo& info) {
      if (haveMac) info.UUID = macs.front();
      info.Revision = leaf->Revision;
      info.Name = leaf->Name;
    });
    context.shell.refreshMenu();
    page.Product.Name = leaf->Name;
  }
  TemplateData data = toData(page);
  data.set("MenuItems", context.shell.menuItems());
  render(context.shell, "name", data, response);
}

}  // namespace act
