#include "check/report.h"

#include <optional>

#include "board/board.h"
#include "check/drive_probe.h"
#include "platform/file_util.h"
#include "platform/workdir_files.h"
#include "productdata/components.h"
#include "service/default_headers.h"

namespace act {
namespace {

using kainjow::mustache::data;

// The expected value of a parameter: its text, or the text elements of its
// list. Nothing for other values.
struct Expectation {
  std::vector<std::string> accepted;
  std::string text;  // the value as shown
};

std::optional<Expectation> expectation(const json::Value& v) {
  if (v.isString()) return Expectation{{v.asString()}, v.asString()};
  if (!v.isArray()) return std::nullopt;
  Expectation e;
  for (const auto& element : v.asArray()) {
    if (!element.isString()) continue;
    if (!e.accepted.empty()) e.text += ", ";
    e.text += element.asString();
    e.accepted.push_back(element.asString());
  }
  return e;
}

// The parameters the product check measures, by the component's type.
bool measuredByCheck(const std::string& type, const std::string& param) {
  if (isBoardComponentType(type)) return param == "firmware" || param == "part_number" || param == "tarn_pn";
  if (type == kCameraModuleType) return param == "part_number" || param == "mac" || param == "firmware";
  if (type == kDruvCardType) return param == "serial_number";
  if (type == kJetsonNanoType || type == kJetsonOrinNxType) return param == kDriveParam;
  return false;
}

// The parameters the product check writes into the product info from what it
// measured: the record's value is an earlier measurement, never an expected one.
bool recordedByCheck(const std::string& type, const std::string& param) {
  if (type == kCameraModuleType) return param == "mac";
  if (type == kDruvCardType) return param == "serial_number";
  return false;
}

ComponentReportItem reportItem(const std::string& key, const Expectation& e, const std::optional<ActualParam>& p,
                               bool measured, bool recorded) {
  ComponentReportItem item{key, e.text, "", "", "", false};
  if (!p) {
    if (recorded) {
      item.Expected.clear();
      item.Actual = e.text;
      item.Note = "recorded by an earlier check";
    } else if (measured) {
      item.Note = "not measured";
    }
    return item;
  }
  // The board query's text for a board it cannot reach, in the operator's words.
  item.Actual = p->ParamValue == kCannotConnect ? "no answer: the I/O board cannot be reached" : p->ParamValue;
  item.Status = p->Status;
  if (item.Actual.empty()) item.Note = "empty answer";
  // A value without a counterpart (a MAC address, a card's serial number)
  // shows no expected value; but when the catalog expects something else, as
  // when a module answered with an error instead, the expected value stays
  // and the row gets its verdict.
  if (p->NewParam && (e.accepted.empty() || e.text == item.Actual || recorded)) {
    item.Expected.clear();
    return item;
  }
  if (item.Status.empty()) {
    bool found = false;
    for (const auto& a : e.accepted) found |= a == item.Actual;
    item.Status = found ? "passed" : "failed";
  }
  return item;
}

}  // namespace

// Texts that may be empty are set only when they are not, so a template can
// test them ({{#Note}}): the engine takes an empty text for true.
TemplateData reportData(const ReportPage& page, const std::string& checkTime, TemplateData menuItems) {
  data report{data::type::list};
  for (const auto& component : page.Report) {
    data items{data::type::list};
    bool shown = false;
    for (const auto& item : component.Items) {
      data d;
      d.set("Name", item.Name);
      d.set("Expected", item.Expected);
      d.set("Actual", item.Actual);
      d.set("Status", item.Status);
      if (!item.Note.empty()) d.set("Note", item.Note);
      d.set("Hidden", item.Hidden);
      shown |= !item.Hidden;
      items.push_back(d);
    }
    data c;
    c.set("Component", component.Component);
    c.set("Title", component.Title);
    c.set("Items", items);
    c.set("HasItems", !component.Items.empty());
    c.set("HasShownItems", shown);
    if (!component.Status.empty()) c.set("Status", component.Status);
    report.push_back(c);
  }
  data d;
  d.set("Report", report);
  d.set("HasReport", !page.Report.empty());
  if (!checkTime.empty()) d.set("CheckTime", checkTime);
  d.set("MenuItems", std::move(menuItems));
  return d;
}

ReportPage buildReport(const std::vector<OrderedObject>& components, const std::string& pn, const std::string& rev,
                       const ActualParamStore& store) {
  ReportPage page;
  for (const auto& component : components) {
    ComponentReport section{getProductInfoComponentName(component), componentTitle(component), {}, ""};
    const json::Value* type = component.get("type");
    const std::string typeText = type != nullptr && type->isString() ? type->asString() : "";
    for (const auto& [key, value] : component.entries()) {
      std::optional<Expectation> e = expectation(value);
      if (!e) continue;
      if (key == "status") {
        section.Status = e->text;
        section.Items.push_back({key, e->text, "", "", "", true});
        continue;
      }
      std::optional<ActualParam> p = store.getActualParam(pn, rev, section.Component, key);
      page.Measured |= p.has_value();
      section.Items.push_back(
          reportItem(key, *e, p, measuredByCheck(typeText, key), recordedByCheck(typeText, key)));
    }
    page.Report.push_back(std::move(section));
  }
  return page;
}

void onProductReport(ReportContext& context, const Request&, Response& response) {
  readActualParams(context.actualParams);  // a missing or broken file leaves the list in memory
  auto info = context.info.current();
  const ReportPage page = buildReport(info->Components.value_or(std::vector<OrderedObject>{}), info->PartNumber,
                                      info->Revision, context.actualParams);
  const PageShell& shell = context.shell;
  setDefaultHeaders(response);
  const std::string checkTime = page.Measured ? modifiedTimeText(kActualParamsFile) : "";
  shell.render("report", reportData(page, checkTime, shell.menuItems()), response);  // a failed rendering is not reported
}

}  // namespace act
