// TestHistory: a run history in a temporary folder of its own.
#pragma once

#include <string>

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
      : History(file(), limits, info) {}
  using HistoryFolder::file;
};

}  // namespace act::testing
