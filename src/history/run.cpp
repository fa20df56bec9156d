/*
 * Maps run kinds to their stored and shown names, builds a step from a Status, formats times and
 * sums up verdicts. One table serves both name directions, so parseKind takes back what kindName
 * gives. Both time formats go through localTime and so follow the time zone of the process.
 */
#include "history/run.h"

#include <fmt/format.h>

#include <algorithm>
#include <ctime>

namespace act {
namespace {

struct KindNames {
  RunKind kind;
  std::string_view name;
  std::string_view title;
};
constexpr KindNames kKindNames[] = {
    {RunKind::Check, "check", "Product check"},     {RunKind::Station, "station", "Station"},
    {RunKind::LoadTest, "load_test", "Load test"},  {RunKind::Activation, "activation", "Activation"},
    {RunKind::Deactivation, "deactivation", "Deactivation"}, {RunKind::Connect, "connect", "Connect"},
};

// The result of the search is dereferenced unchecked, so the table needs an entry for each
// RunKind.
const KindNames& namesOf(RunKind kind) {
  return *std::find_if(std::begin(kKindNames), std::end(kKindNames), [kind](const auto& k) { return k.kind == kind; });
}

}  // namespace

std::string_view kindName(RunKind kind) { return namesOf(kind).name; }
std::string_view kindTitle(RunKind kind) { return namesOf(kind).title; }

std::optional<RunKind> parseKind(std::string_view name) {
  for (const auto& k : kKindNames)
    if (k.name == name) return k.kind;
  return std::nullopt;
}

RunStep runStep(std::string name, const Status& result) {
  return {std::move(name), result.ok() ? kPassed : kFailed, result.message()};
}

int64_t unixMs(std::chrono::system_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

namespace {

std::tm localTime(int64_t ms) {
  // Rounds down, also before 1970: -1 ms gives second -1, where plain division would give 0.
  const std::time_t secs = static_cast<std::time_t>(ms >= 0 ? ms / 1000 : (ms - 999) / 1000);
  std::tm local{};
  localtime_r(&secs, &local);
  return local;
}

}  // namespace

std::string isoTime(int64_t ms) {
  const std::tm t = localTime(ms);
  const long offset = t.tm_gmtoff < 0 ? -t.tm_gmtoff / 60 : t.tm_gmtoff / 60;
  // The millisecond part matches the rounded-down second: -1 ms gives 999. The sign is written
  // apart, so an offset of -12600 s becomes 210 minutes and prints as -03:30.
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}{}{:02}:{:02}", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                     t.tm_hour, t.tm_min, t.tm_sec, ((ms % 1000) + 1000) % 1000, t.tm_gmtoff < 0 ? '-' : '+',
                     offset / 60, offset % 60);
}

std::string shownTime(int64_t ms) {
  const std::tm t = localTime(ms);
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour,
                     t.tm_min, t.tm_sec);
}

std::string overallVerdict(const std::vector<std::string>& verdicts) {
  // An empty list fails, and so does one holding the "" of a value that is only shown.
  const bool passed =
      !verdicts.empty() && std::all_of(verdicts.begin(), verdicts.end(), [](const auto& v) { return v == kPassed; });
  return passed ? kPassed : kFailed;
}

}  // namespace act
