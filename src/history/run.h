// A run: one recorded attempt of the device's provisioning work (a product
// check, a station session, a load test, an activation, a deactivation, a
// connect to the manufacturing server), with what it measured against what
// was expected, its steps and the evidence the service observed.
//
// Plain values; safe to copy between threads.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/status.h"

namespace act {

enum class RunKind { Check, Station, LoadTest, Activation, Deactivation, Connect };
inline constexpr RunKind kRunKinds[] = {RunKind::Check,      RunKind::Station,      RunKind::LoadTest,
                                        RunKind::Activation, RunKind::Deactivation, RunKind::Connect};

// The kind as stored and exported ("check", "station", "load_test",
// "activation", "deactivation", "connect") and as the pages name it.
std::string_view kindName(RunKind kind);
std::string_view kindTitle(RunKind kind);
std::optional<RunKind> parseKind(std::string_view name);

// Outcomes: a verdict, or how a run ended without one.
inline constexpr char kRunning[] = "running";          // open: under way
inline constexpr char kInterrupted[] = "interrupted";  // open when the service stopped
inline constexpr char kPassed[] = "passed";
inline constexpr char kFailed[] = "failed";
inline constexpr char kStopped[] = "stopped";          // ended by the operator without a verdict
inline constexpr const char* kRunOutcomes[] = {kPassed, kFailed, kStopped, kInterrupted, kRunning};

// One measured value against what was expected of it.
struct RunValue {
  std::string name;
  std::string expected;
  std::string measured;
  std::string verdict;  // "passed", "failed" or "" when the value is only shown
  std::string unit;
};

// One step of a run that does several things in turn (activation).
struct RunStep {
  std::string name;
  std::string outcome;  // "passed" or "failed"
  std::string detail;   // the error of a failed step
};

// One thing the service observed during the run, at a time.
struct RunEvidence {
  int64_t atMs = 0;  // Unix time in milliseconds
  std::string name;
  std::string value;
};

// The device the run was made on, as the product info named it then.
struct RunDevice {
  std::string serialNumber;
  std::string product;
  std::string partNumber;
  std::string revision;
};

struct Run {
  int64_t id = 0;  // given by the store; 0 until recorded
  RunKind kind = RunKind::Check;
  std::string station;  // the station's QC test key; "" for other kinds
  int64_t startedMs = 0;
  std::optional<int64_t> endedMs;  // none while running or when interrupted
  std::string outcome = kRunning;
  RunDevice device;
  std::string operatorName;
  std::optional<int64_t> activation;  // the activation run it belonged to
  // An activation run whose record was saved: the runs after it belong to it
  // until a deactivation. Not stored; the store keeps the current activation.
  bool activates = false;
  // Finished and not yet delivered to the plant's broker (in the outbox). Read
  // by the store for the pages; no part of the run's exported object.
  bool undelivered = false;
  std::vector<RunValue> values;
  std::vector<RunStep> steps;
  std::vector<RunEvidence> evidence;
};

// A step named name: "passed" when result is OK, else "failed" with its error.
RunStep runStep(std::string name, const Status& result);
// Milliseconds since the Unix epoch.
int64_t unixMs(std::chrono::system_clock::time_point t);
// A time as the exports write it: local, with milliseconds and the UTC
// offset ("2026-12-16T04:29:38.160+01:00").
std::string isoTime(int64_t ms);
// A time as the pages show it: local, to the second ("2026-12-16 04:29:38").
std::string shownTime(int64_t ms);
// "passed" when every verdict is "passed" and there is one, else "failed".
std::string overallVerdict(const std::vector<std::string>& verdicts);

}  // namespace act
