// The report page: for every component of the device's product info, each
// parameter with its expected value (the product info), its actual value (the
// actual-parameter store) and a verdict.
//
// Stateless apart from the records it reads, which guard themselves; safe from
// many request tasks at once.
#pragma once

#include <string>
#include <vector>

#include "check/actual_params.h"
#include "productdata/catalog.h"
#include "service/http.h"
#include "service/page_shell.h"

namespace act {

struct ComponentReportItem {
  std::string Name;
  std::string Expected;
  std::string Actual;
  std::string Status;
};

struct ComponentReport {
  std::string Component;
  std::vector<ComponentReportItem> Items;
};

struct ReportPage {
  std::vector<ComponentReport> Report;
};

// The report of components (in order, every text or list parameter in key
// order) against the records of part number pn and revision rev. A record
// marked newParam shows no expected value and its own status; otherwise the
// verdict is worked out when the actual value is set and no status is stored.
ReportPage buildReport(const std::vector<OrderedObject>& components, const std::string& pn, const std::string& rev,
                       const ActualParamStore& store);

// "/product/report": reads actualparams.json (keeping the list in memory when
// that fails) and renders the "report" template.
void onProductReport(const PageShell& shell, const Request& request, Response& response);

}  // namespace act
