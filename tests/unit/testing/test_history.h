// TestHistory: a run history in a temporary folder of its own, its station
// runs keyed as the service keys them.
#pragma once

#include <string>

#include "app/qc_registry.h"
#include "history/history.h"
#include "testing/temp_workdir.h"

namespace act::testing {

struct HistoryFolder {
  TempDir folder;
  std::string file() const { return folder.path() + "/history.db"; }
};

class TestHistory : private HistoryFolder, public History {
 public:
  // info names the device of each run; it outlives the history.
  explicit TestHistory(const ProductInfoStore& info, HistoryLimits limits = {})
      : History(file(), limits, [](Station s) { return std::string(qcRow(s).testKey); }, info) {}
  using HistoryFolder::file;
};

}  // namespace act::testing
