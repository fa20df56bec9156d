// config.json as read at start-up. A text that reads gives history bounds in
// their range, and reading it again over its own result changes nothing (given
// keys replace fields, lists included).
#include "app/config.h"
#include "fuzz/support.h"

namespace {

bool same(const act::Config& a, const act::Config& b) {
  return a.Server == b.Server && a.Timeout == b.Timeout && a.LogLevelName == b.LogLevelName &&
         a.HistoryMaxRuns == b.HistoryMaxRuns && a.HistoryMaxMiB == b.HistoryMaxMiB &&
         a.Access.hosts == b.Access.hosts && a.Access.allow.has_value() == b.Access.allow.has_value() &&
         a.Access.allowPages.has_value() == b.Access.allowPages.has_value();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = act::fuzz::text(data, size);
  act::Config c;
  if (!act::parseConfig(text, &c).ok()) return 0;
  FUZZ_CHECK(c.HistoryMaxRuns >= 1 && c.HistoryMaxMiB >= 1 && c.HistoryMaxMiB <= (int64_t{1} << 30));
  act::Config again = c;
  FUZZ_CHECK(act::parseConfig(text, &again).ok());
  FUZZ_CHECK(same(c, again));
  return 0;
}
