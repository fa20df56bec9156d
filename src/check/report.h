// The report page: for every component of the device's product info, each
// parameter with its expected value (the product info), its actual value (the
// actual-parameter store) and a verdict.
//
// Stateless apart from the records it is handed, which guard themselves; safe
// from many request tasks at once.
#pragma once

#include <string>
#include <vector>

#include "check/actual_params.h"
#include "productdata/catalog.h"
#include "productdata/product_info.h"
#include "service/http.h"
#include "service/page_shell.h"

namespace act {

struct ComponentReportItem {
  std::string Name;
  std::string Expected;
  std::string Actual;
  std::string Status;
  // Why Actual is empty, in words: "not measured" for a value the product
  // check measures but has not, "empty answer" for a value measured empty;
  // or where a value shown comes from: "recorded by an earlier check".
  std::string Note;
  // A row the project's own template leaves out (the component's "status",
  // which heads its section); the row is in the data all the same.
  bool Hidden = false;
};

struct ComponentReport {
  std::string Component;
  std::string Title;  // the component as the pages name it (componentTitle)
  std::vector<ComponentReportItem> Items;
  // The component's verdict of the last check (its "status"), or "".
  std::string Status;
};

struct ReportPage {
  std::vector<ComponentReport> Report;
  // A value of the last check stands in the report.
  bool Measured = false;
};

// The report of components (in order, every text or list parameter in key
// order) against the records of part number pn and revision rev, so its
// verdicts are those of the check that recorded them. A component's "status"
// is its verdict, heading the section, and a Hidden row. A record marked
// newParam shows no expected value and its own status (as do the values the
// check itself writes into the product info, a module's MAC and a card's
// serial number: what the record holds was measured, never expected);
// otherwise the verdict is worked out when no status is stored, as the check
// compared: the actual value (empty too) among the expected ones.
ReportPage buildReport(const std::vector<OrderedObject>& components, const std::string& pn, const std::string& rev,
                       const ActualParamStore& store);

// What the report page is handed by main: the shell it renders in, the
// product info record and the actual-parameter store.
struct ReportContext {
  const PageShell& shell;
  const ProductInfoStore& info;
  ActualParamStore& actualParams;
};

// The report's template data: "Report" (per component "Component", "Title", "Items"
// with "Name", "Expected", "Actual", "Status", "Note" when there is one and
// "Hidden" for a row the project's template leaves out, "HasItems" (any row),
// "HasShownItems" (any row not Hidden) and "Status" when there is one),
// "HasReport", "CheckTime" when given and "MenuItems".
TemplateData reportData(const ReportPage& page, const std::string& checkTime, TemplateData menuItems);

// "/product/report": reads actualparams.json into the store (keeping the list
// in memory when that fails) and renders the "report" template, with
// "CheckTime" the time of the last check whose values it shows (absent when it
// shows none).
void onProductReport(ReportContext& context, const Request& request, Response& response);

}  // namespace act
