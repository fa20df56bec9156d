#include "check/drive_probe.h"

#include <re2/re2.h>

#include <charconv>
#include <optional>
#include <sstream>
#include <vector>

#include "platform/ascii_case.h"
#include "platform/command_limits.h"
#include "platform/env.h"
#include "platform/log.h"
#include "platform/number_text.h"

namespace act {
namespace {

// Reads one line of at most kMaxLsblkLine bytes (line feed included) into
// *line, without the line feed. Returns false at the end or on a longer line.
bool readLine(std::istream& in, std::string* line) {
  line->clear();
  char c;
  while (in.get(c)) {
    // The line feed is counted in advance: 65535 characters plus a line feed just fit in the 65536
    // bytes, and one more character ends the reading.
    if (line->size() + 1 > kMaxLsblkLine) return false;
    if (c == '\n') return true;
    line->push_back(c);
  }
  return !line->empty() && line->size() < kMaxLsblkLine;
}

// A storage key of the Jetson module: nothing when absent, "" when not text.
std::optional<std::string> storageKey(const OrderedObject& component, const char* key) {
  const json::Value* v = component.get(key);
  if (v == nullptr) return std::nullopt;
  return v->isString() ? v->asString() : std::string();
}

}  // namespace

Disks parserLsblk(std::istream& in) {
  // The value match is lazy and so ends at the next quote; a greedy one would run on into later
  // columns.
  static const RE2 pair("([A-Z]+)=(?:\"(.*?)\")");
  Disks disks;
  std::string line;
  while (readLine(in, &line)) {
    re2::StringPiece rest(line);
    DiskProperties props;
    std::string name;
    bool first = true;
    std::string column, value;
    while (RE2::FindAndConsume(&rest, pair, &column, &value)) {
      value = toLowerAscii(value);
      if (first) name = value;
      first = false;
      props[toLowerAscii(column)] = value;
    }
    // operator[] adds an empty type when the column is absent, and such a line is then dropped;
    // every kept device has a type, which props.at relies on in checkDrives.
    const std::string& type = props["type"];
    if (type == "disk" || type == "part") disks[name] = std::move(props);
  }
  return disks;
}

Status lsblk(Disks* disks) {
  disks->clear();
  CommandOutput output;
  // -P gives the quoted pairs the pattern needs, -b plain byte counts for diskSizeText, and NAME
  // comes first because the first pair names the device.
  Status s = env().commands->run({"lsblk", "-P", "-b", "-o", "NAME,KNAME,SIZE,TYPE,MOUNTPOINT,PKNAME"},
                                       command_limits::kDriveListing, &output);
  if (!s.ok()) return s;
  std::istringstream in(output.out);
  *disks = parserLsblk(in);
  return Status::OK();
}

// 128035676160 bytes divide to about 119.24, which gives "119 Gb".
std::string diskSizeText(int64_t bytes) { return std::to_string(bytes / 1073741824) + " Gb"; }

DriveCheck checkDrives(const ProductInfo& info, ProductComponents& components, ActualParamStore& params,
                       DriveSize& size) {
  const std::string& pn = info.PartNumber;
  const std::string& rev = info.Revision;
  std::optional<OrderedObject> jetson = components.getComponentByType(pn, rev, std::string(kJetsonNanoType));
  if (!jetson) jetson = components.getComponentByType(pn, rev, std::string(kJetsonOrinNxType));
  // A size from an earlier probe must not stand for this one.
  params.removeActualParams(pn, rev, kDriveComponent);

  std::string dataStorageDev;
  if (jetson) {
    // Each key must be there; only the device prefix is used further.
    for (const char* key : {"data_storage", "data_storage_dev", "data_storage_point"}) {
      std::optional<std::string> value = storageKey(*jetson, key);
      if (!value) {
        logln(std::string(key) + " not found");
        return {};
      }
      if (std::string_view(key) == "data_storage_dev") dataStorageDev = *value;
    }
  }

  Disks disks;
  DriveCheck check;
  // Without a measurement the row says why, with the verdict the check gives.
  auto notFound = [&](const std::string& why) {
    if (!jetson) return check;
    params.addActualParam(pn, rev, kDriveComponent, kDriveParam, why, false);
    params.setActualParamStatus(pn, rev, kDriveComponent, kDriveParam, "failed");
    check.verdict = "failed";
    return check;
  };
  if (Status s = lsblk(&disks); !s.ok()) return notFound("the drive listing (lsblk) failed: " + s.message());
  for (const auto& [name, props] : disks) {
    logln(LogLevel::debug, name);
    logln(LogLevel::debug, dataStorageDev);
    if (name.rfind(dataStorageDev, 0) != 0 || props.at("type") != "part") continue;
    auto sizeText = props.find("size");
    if (sizeText != props.end()) {
      const std::string& text = sizeText->second;
      int64_t bytes = 0;
      if (parseWhole(text, &bytes)) size.set(diskSizeText(bytes));
    }
    params.addActualParam(pn, rev, kDriveComponent, kDriveParam, size.get(), false);
    check.measured = true;
  }
  if (!check.measured) return notFound("no partition of \"" + dataStorageDev + "\" found");
  if (!jetson) return check;
  const bool sizeMatches =
      components.checkComponentParam(pn, rev, getComponentName(*jetson), "data_storage", size.get());
  check.verdict = sizeMatches ? "passed" : "failed";
  return check;
}

}  // namespace act
