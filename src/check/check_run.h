// The run of a product check as the history keeps it: for each component
// checked, its parameters' expected and measured values (the report's rows)
// and its verdict.
//
// Stateless.
#pragma once

#include <map>
#include <string>

#include "check/actual_params.h"
#include "history/run.h"
#include "productdata/product_info.h"

namespace act {

// Fills run's values and outcome from the verdicts of a check (component name
// to "passed" or "failed"), the product info record info and the
// actual-parameter store params as the check left them.
void describeCheck(const ProductInfo& info, const ActualParamStore& params,
                   const std::map<std::string, std::string>& verdicts, Run* run);

}  // namespace act
