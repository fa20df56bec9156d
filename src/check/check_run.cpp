#include "check/check_run.h"

#include <vector>

#include "check/actual_params.h"
#include "check/report.h"
#include "productdata/product_info.h"

namespace act {

void describeCheck(const std::map<std::string, std::string>& verdicts, Run* run) {
  auto info = productInfo();
  const ReportPage report = buildReport(info->Components.value_or(std::vector<OrderedObject>{}), info->PartNumber,
                                        info->Revision, actualParams());
  std::vector<std::string> outcomes;
  for (const auto& [component, verdict] : verdicts) {
    for (const ComponentReport& section : report.Report) {
      if (section.Component != component) continue;
      for (const ComponentReportItem& item : section.Items) {
        if (item.Actual.empty() && item.Status.empty()) continue;  // not measured by this check
        run->values.push_back({component + " " + item.Name, item.Expected, item.Actual, item.Status, ""});
      }
    }
    run->values.push_back({component, "passed", verdict, verdict, ""});
    outcomes.push_back(verdict);
  }
  run->outcome = overallVerdict(outcomes);
}

}  // namespace act
