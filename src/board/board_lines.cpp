#include "board/board_lines.h"

#include <atomic>
#include <cstdint>

#include <fmt/format.h>

#include "board/commands.h"
#include "board/device_info.h"
#include "board/event_forwarding.h"
#include "board/line_text.h"
#include "platform/env.h"
#include "platform/log.h"
#include "platform/number_text.h"

namespace act {
namespace {

// Splits line at its first separator: the part before (wantHead) or after it.
bool linePart(std::string_view line, char separator, bool wantHead, std::string* out) {
  // With ':' as separator, "led1: 1" plus a line feed gives the head "led1" or the value "1". Only
  // the first separator splits, so later ones stay in the value.
  std::string printable;
  printable.reserve(line.size());
  for (char c : line) {
    if (!isControlChar(c)) printable += c;
  }
  // Cleared after the copy is complete and before the search, so a failed split leaves an empty
  // text rather than an old one.
  out->clear();
  const size_t at = printable.find(separator);
  if (at == std::string::npos) return false;
  std::string_view view(printable);
  *out = trimSpaces(wantHead ? view.substr(0, at) : view.substr(at + 1));
  return true;
}

// Strips every hash at both ends but none inside: "#A#B#" becomes "A#B", and "##" becomes empty.
// The result is a view into s, so the text behind s must outlive it.
std::string_view trimHashes(std::string_view s) {
  while (!s.empty() && s.front() == '#') s.remove_prefix(1);
  while (!s.empty() && s.back() == '#') s.remove_suffix(1);
  return s;
}

// A status head and how its value updates its mirror.
struct StatusLine {
  // The colon belongs to the prefix: without it "led1" would also fit "led1_mi:" and "led1_int:"
  // lines, and the order of the rows would decide.
  const char* prefix;  // head and ":"
  // Null marks an intensity row. handleStatus chooses by this field alone, so a row needs either
  // flag with onValue, or intensity.
  std::atomic<bool> OutputMirrors::*flag;
  const char* onValue;  // the value that means on
  std::atomic<int64_t> OutputMirrors::*intensity;
};

// In the order the heads are tested.
const StatusLine kStatusLines[] = {
    {"led2:", &OutputMirrors::led2On, druv6::kSwitchOn, nullptr},
    {"led1:", &OutputMirrors::led1On, druv6::kSwitchOn, nullptr},
    {"led1_mi:", &OutputMirrors::led1Mi, druv6::kLed1MiOn, nullptr},
    {"led1_af:", &OutputMirrors::led1Af, druv6::kSwitchOn, nullptr},
    {"ilm2:", &OutputMirrors::ilm2On, druv6::kSwitchOn, nullptr},
    {"ilm1:", &OutputMirrors::ilm1On, druv6::kSwitchOn, nullptr},
    {"ilm2_int:", nullptr, nullptr, &OutputMirrors::ilm2Intensity},
    {"ilm1_int:", nullptr, nullptr, &OutputMirrors::ilm1Intensity},
    {"led2_int:", nullptr, nullptr, &OutputMirrors::led2Intensity},
    {"led1_int:", nullptr, nullptr, &OutputMirrors::led1Intensity},
};

void handleDeviceInfo(const std::string& line, DeviceInfoState& state, EventForwarder& forwarder) {
  std::string value;
  if (!prepareStringFromDruv(line, druv6::kDeviceInfoSeparator, &value)) return;
  const std::string marker = std::string(druv6::kDeviceInfoMarker) + druv6::kDeviceInfoSeparator;
  // Keeps what stands before the marker and its separator. When that pair is missing, find gives
  // npos and substr keeps the whole value.
  const std::string info = value.substr(0, value.find(marker));
  logf(LogLevel::debug, "DeviceInfo received: %v", info);
  state.deviceInfoFirstCheck = false;
  state.ilmStatus = true;
  state.lastDeviceInfo.set(info);
  // One clock reading serves both the state and the event, so their times agree; it is taken here
  // and is not the line's own readTime.
  const auto now = env().clock->now();
  state.lastDeviceInfoTime = now;
  forwarder.push({.kind = BoardEvent::Kind::deviceInfo, .text = info, .readTime = now});
}

void handleStatus(const StatusLine& status, const std::string& line, OutputMirrors& mirrors) {
  std::string value;
  prepareStringFromDruv(line, druv6::kReplySeparator, &value);
  if (status.flag != nullptr) {
    mirrors.*status.flag = value == status.onValue;
  } else if (int64_t n = 0; parseSignedDecimal(value, &n)) {
    mirrors.*status.intensity = n;
  } else {
    logln(LogLevel::warning, "converting of " + value + " to int failed");
  }
}

}  // namespace

bool getCommandFromDruv(std::string_view line, char separator, std::string* head) {
  return linePart(line, separator, true, head);
}

bool prepareStringFromDruv(std::string_view line, char separator, std::string* value) {
  return linePart(line, separator, false, value);
}

std::string hexBytes(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) out += fmt::format("{:02x}", c);
  return out;
}

LineKind handleDruv6Line(const std::string& line, std::chrono::system_clock::time_point readTime,
                         OutputMirrors& mirrors, DeviceInfoState& deviceInfo, EventForwarder& forwarder) {
  if (line.starts_with(druv6::kEventTriggerPrefix)) {
    forwarder.push({.kind = BoardEvent::Kind::trigger, .text = "", .readTime = readTime});
    return LineKind::trigger;
  }
  if (line.starts_with(druv6::kTagPrefix)) {
    std::string value;
    // A line with the tag prefix but no separator queues nothing, yet still counts as a tag and is
    // not tried against the later rules.
    if (prepareStringFromDruv(line, druv6::kReplySeparator, &value)) {
      std::string tag(trimHashes(trimSpaces(value)));
      logf(LogLevel::debug, "tag received: %v", tag);
      forwarder.push({.kind = BoardEvent::Kind::tag, .text = std::move(tag), .readTime = readTime});
    }
    return LineKind::tag;
  }
  // The markers may stand anywhere in the line, so this rule comes after the tag rule: a tag whose
  // text contains the marker stays a tag.
  if (line.find(druv6::kRs485Marker) != std::string::npos &&
      line.find(druv6::kDeviceInfoMarker) != std::string::npos) {
    handleDeviceInfo(line, deviceInfo, forwarder);
    return LineKind::deviceInfo;
  }
  return applyStatusLine(line, mirrors) ? LineKind::status : LineKind::other;
}

bool applyStatusLine(const std::string& line, OutputMirrors& mirrors) {
  for (const StatusLine& status : kStatusLines) {
    if (line.starts_with(status.prefix)) {
      handleStatus(status, line, mirrors);
      return true;
    }
  }
  return false;
}

}  // namespace act
