#include "check/check_run.h"

#include <vector>

#include "check/report.h"

namespace act {
namespace {

// The component's name on the pages; the key itself for a verdict of no
// component of the report.
std::string title(const ReportPage& report, const std::string& component) {
  for (const ComponentReport& section : report.Report)
    if (section.Component == component && !section.Title.empty()) return section.Title;
  return component;
}

}  // namespace

void describeCheck(const ProductInfo& info, const ActualParamStore& params,
                   const std::map<std::string, std::string>& verdicts, Run* run) {
  const ReportPage report = buildReport(info.Components.value_or(std::vector<OrderedObject>{}), info.PartNumber,
                                        info.Revision, params);
  std::vector<std::string> outcomes;
  for (const auto& [component, verdict] : verdicts) {
    for (const ComponentReport& section : report.Report) {
      if (section.Component != component) continue;
      for (const ComponentReportItem& item : section.Items) {
        if (item.Hidden || (item.Actual.empty() && item.Status.empty())) continue;  // not measured by this check
        run->values.push_back({section.Title + " " + item.Name, item.Expected, item.Actual, item.Status, ""});
      }
    }
    // The component's verdict: nothing was expected of it but to pass.
    run->values.push_back({title(report, component), "", verdict, verdict, ""});
    outcomes.push_back(verdict);
  }
  run->outcome = overallVerdict(outcomes);
}

}  // namespace act
