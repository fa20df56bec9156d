#include "check/report.h"

#include <optional>

#include "productdata/components.h"
#include "productdata/product_info.h"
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

ComponentReportItem reportItem(const std::string& key, const Expectation& e, const std::optional<ActualParam>& p) {
  ComponentReportItem item{key, e.text, "", ""};
  if (!p) return item;
  item.Actual = p->ParamValue;
  item.Status = p->Status;
  // A value without a counterpart (a MAC address, a card's serial number)
  // shows no expected value; but when the catalog expects something else, as
  // when a module answered with an error instead, the expected value stays
  // and the row gets its verdict.
  if (p->NewParam && (e.accepted.empty() || e.text == item.Actual)) {
    item.Expected.clear();
    return item;
  }
  if (!item.Actual.empty() && item.Status.empty()) {
    bool found = false;
    for (const auto& a : e.accepted) found |= a == item.Actual;
    item.Status = found ? "passed" : "failed";
  }
  return item;
}

TemplateData toData(const ReportPage& page, TemplateData menuItems) {
  data report{data::type::list};
  for (const auto& component : page.Report) {
    data items{data::type::list};
    for (const auto& item : component.Items) {
      data d;
      d.set("Name", item.Name);
      d.set("Expected", item.Expected);
      d.set("Actual", item.Actual);
      d.set("Status", item.Status);
      items.push_back(d);
    }
    data c;
    c.set("Component", component.Component);
    c.set("Items", items);
    c.set("HasItems", !component.Items.empty());
    report.push_back(c);
  }
  data d;
  d.set("Report", report);
  d.set("HasReport", !page.Report.empty());
  d.set("MenuItems", std::move(menuItems));
  return d;
}

}  // namespace

ReportPage buildReport(const std::vector<OrderedObject>& components, const std::string& pn, const std::string& rev,
                       const ActualParamStore& store) {
  ReportPage page;
  for (const auto& component : components) {
    ComponentReport section{getProductInfoComponentName(component), {}};
    for (const auto& [key, value] : component.entries()) {
      std::optional<Expectation> e = expectation(value);
      if (!e) continue;
      section.Items.push_back(reportItem(key, *e, store.getActualParam(pn, rev, section.Component, key)));
    }
    page.Report.push_back(std::move(section));
  }
  return page;
}

void onProductReport(const PageShell& shell, const Request&, Response& response) {
  readActualParams();  // a missing or broken file leaves the list in memory
  auto info = productInfo();
  const ReportPage page = buildReport(info->Components.value_or(std::vector<OrderedObject>{}), info->PartNumber,
                                      info->Revision, actualParams());
  setDefaultHeaders(response);
  shell.render("report", toData(page, shell.menuItems()), response);  // a failed rendering is not reported
}

}  // namespace act
