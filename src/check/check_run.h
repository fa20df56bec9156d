// The run of a product check as the history keeps it: for each component
// checked, its parameters' expected and measured values (the report's rows)
// and its verdict.
//
// Stateless apart from the records it reads, which guard themselves.
#pragma once

#include <map>
#include <string>

#include "history/run.h"

namespace act {

// Fills run's values and outcome from the verdicts of a check (component name
// to "passed" or "failed") and the actual-parameter store as the check left it.
void describeCheck(const std::map<std::string, std::string>& verdicts, Run* run);

}  // namespace act
