#include "check/product_check.h"

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include "board/commands.h"
#include "check/actual_params.h"
#include "check/camera_probe.h"
#include "check/check_run.h"
#include "check/drive_probe.h"
#include "json/writer.h"
#include "platform/ascii_case.h"
#include "platform/host_port.h"
#include "platform/log.h"
#include "productdata/components.h"
#include "productdata/product_info.h"
#include "productdata/product_info_file.h"
#include "service/default_headers.h"

namespace act {
namespace {

// The board's values always go under this name, whatever the catalog calls
// its board component.
constexpr char kBoard[] = "DRUV";

constexpr char kCheckOvertaken[] =
    "The device was deactivated or activated again during the product check: its results were dropped, "
    "nothing was stored. Run the check again.";

// One request's check of the product with part number pn and revision rev.
class ProductCheck {
 public:
  ProductCheck(CheckContext& context, std::string pn, std::string rev)
      : context_(context), pn_(std::move(pn)), rev_(std::move(rev)) {}

  void checkBoard();
  void checkComponent(const std::string& name, const std::string& value);
  const CheckResult& result() const { return result_; }
  // The video stations' addresses the checked cameras gave, for once the
  // check is saved.
  const std::vector<std::pair<Station, std::string>>& videoUrls() const { return videoUrls_; }
  // True once the check has changed the product info, which is saved once at
  // the end rather than after each verdict.
  bool changedRecord() const { return changedRecord_; }
  // Stores what the check found (the product info's parameters, the
  // measured values, the video addresses), held back until now so that a
  // check overtaken by a deactivation can drop it whole.
  void store() {
    for (auto& change : changes_) change();
    changes_.clear();
  }

 private:
  void later(std::function<void()> change) { changes_.push_back(std::move(change)); }
  // Records status as the component's verdict, in the reply and in the product
  // info.
  void setStatus(const std::string& name, const std::string& status) {
    result_[name] = status;
    setParam(name, "status", status);
  }
  void setParam(const std::string& component, const std::string& param, const std::string& value) {
    later([=, this] { context_.components.addProductInfoComponentParam(pn_, rev_, component, param, value); });
    changedRecord_ = true;
  }
  void measured(const std::string& component, const std::string& param, const std::string& value, bool newParam) {
    later([=, this] { context_.actualParams.addActualParam(pn_, rev_, component, param, value, newParam); });
  }
  void forgetMeasured(const std::string& component) {
    later([=, this] { context_.actualParams.removeActualParams(pn_, rev_, component); });
  }
  bool expected(const std::string& component, const std::string& param, const std::string& value) const {
    return context_.components.checkComponentParam(pn_, rev_, component, param, value);
  }
  // Asks the module at address for params at path, within the camera limit.
  Status askCamera(const std::string& address, const char* path, const std::vector<std::string>& params,
                   CameraValues* values) const {
    return getParams(httpUrl(address, path), params, context_.cameraTimeout, values);
  }
  void checkCamera(const std::string& name, const std::string& address);
  void checkDruvCard(const std::string& name, const std::string& serial);

  CheckContext& context_;
  const std::string pn_;
  const std::string rev_;
  CheckResult result_;
  std::vector<std::pair<Station, std::string>> videoUrls_;
  bool changedRecord_ = false;
  std::vector<std::function<void()>> changes_;  // in the order the check made them
};

void ProductCheck::checkBoard() {
  forgetMeasured(kBoard);
  // The queries open connections of their own; the board is back in service
  // when the lease ends.
  BoardLease lease = context_.board.take("the product check");
  logln(LogLevel::debug, "DRUV6_found");

  bool wrong = false;
  const std::string firmware = lease.query(druv6::kVersionName, druv6::kVersionPattern).shown();
  logln(LogLevel::debug, "*" + firmware + "*");
  measured(kBoard, "firmware", firmware, false);
  wrong |= !expected(kBoard, "firmware", firmware);

  const std::string partNumber = lease.query(druv6::kPartNumberName, druv6::kPartNumberPattern).shown();
  measured(kBoard, "part_number", partNumber, false);
  wrong |= !expected(kBoard, "part_number", partNumber);

  if (!context_.components.getComponentParam(pn_, rev_, kBoard, "tarn_pn").empty()) {
    const BoardAnswer answer = lease.query(druv6::kTarnPartNumberName, druv6::kTarnPartNumberPattern);
    // errors keep the case of the others
    const std::string tarn = answer.status.ok() ? toUpperAscii(answer.value) : answer.shown();
    measured(kBoard, "tarn_pn", tarn, false);
    wrong |= !expected(kBoard, "tarn_pn", tarn);
  } else {
    logln("tarn_pn not found");
  }

  setStatus(kBoard, wrong ? "failed" : "passed");
}

void ProductCheck::checkComponent(const std::string& name, const std::string& value) {
  const std::string type = context_.components.getComponentType(pn_, rev_, name);
  forgetMeasured(name);
  if (type == kCameraModuleType) {
    checkCamera(name, value);
  } else if (type == kDruvCardType) {
    checkDruvCard(name, value);
  } else {
    result_[name] = "failed";  // nothing to compare; the product info is not touched
  }
}

void ProductCheck::checkCamera(const std::string& name, const std::string& address) {
  setParam(name, "ip", address);
  bool wrong = false;

  CameraValues identity;
  if (Status s = askCamera(address, "/asp-get/fwuartget.asp", {"SYF_STR0", "SYF_STR6"}, &identity); !s.ok()) {
    logln(LogLevel::error, "Error getting params: ", s);
    measured(name, "part_number", s.message(), true);
    measured(name, "mac", s.message(), true);
    wrong = true;
  } else {
    const std::string& mac = identity["SYF_STR6"];
    measured(name, "part_number", identity["SYF_STR0"], false);
    measured(name, "mac", mac, true);
    if (!mac.empty()) setParam(name, "mac", mac);  // a module that names none leaves the stored one
    if (mac.rfind("00:00:00", 0) == 0) {
      wrong = true;
      later([=, this] { context_.actualParams.setActualParamStatus(pn_, rev_, name, "mac", "failed"); });
    }
  }
  wrong |= !expected(name, "part_number", identity["SYF_STR0"]);

  CameraValues server;
  if (Status s = askCamera(address, "/asp-get/fwsvrget.asp", {"SYS_VER"}, &server); !s.ok()) {
    logln(LogLevel::error, "Error getting firmware: ", s);
    measured(name, "firmware", s.message(), false);
    wrong = true;
  } else {
    measured(name, "firmware", server["SYS_VER"], false);
  }
  wrong |= !expected(name, "firmware", server["SYS_VER"]);

  if (name == "lpr_camera" && !address.empty()) videoUrls_.emplace_back(Station::LprVideo, address);
  if (name == "ov_camera" && !address.empty()) videoUrls_.emplace_back(Station::OvVideo, address);
  setStatus(name, wrong ? "failed" : "passed");
}

void ProductCheck::checkDruvCard(const std::string& name, const std::string& serial) {
  if (serial.empty()) {
    setStatus(name, "failed");
    return;
  }
  setParam(name, "serial_number", serial);
  measured(name, "serial_number", serial, true);
  setStatus(name, "passed");
}

// The first value of each name of the query, in the query's order.
std::vector<std::pair<std::string, std::string>> firstValues(const Request& request) {
  std::vector<std::pair<std::string, std::string>> pairs;
  std::set<std::string> seen;
  for (const auto& [name, value] : request.query) {
    if (seen.insert(name).second) pairs.emplace_back(name, value);
  }
  return pairs;
}

// A camera's value becomes the host of the module's URLs: each must be a host
// and port and nothing else. Returns OK, or the first one that is not.
Status checkCameraAddresses(CheckContext& context, const ProductInfo& info,
                            const std::vector<std::pair<std::string, std::string>>& components) {
  for (const auto& [name, value] : components) {
    if (context.components.getComponentType(info.PartNumber, info.Revision, name) != kCameraModuleType) continue;
    if (Status s = checkCameraAddress(value); !s.ok()) return s.withPrefix(name + ": ");
  }
  return Status::OK();
}

// Records a check's run, counted by its outcome.
Status recordCheck(CheckContext& context, Run* run) {
  context.counts.count(run->outcome);
  return context.history.record(run);
}

}  // namespace

std::string checkResultText(const CheckResult& result) {
  json::Writer w(json::Writer::Layout::Indented);
  w.beginObject();
  for (const auto& [name, status] : result) w.key(name).string(status);
  w.endObject();
  return w.text();
}

namespace {

// Saves what the check measured: the store first, then the product info (whose
// save also uploads it, which cannot be taken back). Returns the first error;
// the store in memory is then put back to measuredBefore, and a store saved
// before the product info failed is written back as it was, so the file
// keeps what memory holds.
Status saveCheck(CheckContext& context, bool recordChanged, const std::vector<ActualParam>& measuredBefore) {
  if (Status s = saveActualParamsOrLog(context.actualParams); !s.ok()) {
    context.actualParams.setRecords(measuredBefore);
    return s;
  }
  if (!recordChanged) return Status::OK();
  Status saved = context.saver.saveOrLog();
  if (!saved.ok()) {
    context.actualParams.setRecords(measuredBefore);
    saveActualParamsOrLog(context.actualParams);
  }
  return saved;
}

}  // namespace

void onProductCheck(CheckContext& context, const Request& request, Response& response) {
  if (context.running.exchange(true)) {
    logln(LogLevel::warning, std::string("Product check refused: ") + kCheckRunning);
    setDefaultHeaders(response);
    replyPlainText(response, 409, kCheckRunning);
    return;
  }
  struct Ended {  // clears the flag however the check ends
    std::atomic<bool>& running;
    ~Ended() { running = false; }
  } ended{context.running};
  // The check belongs to the activation in force now: once a deactivation or
  // another activation has come, what it found is dropped.
  const uint64_t activation = context.info.activationEpoch();
  auto info = context.info.current();
  const std::vector<std::pair<std::string, std::string>> components = firstValues(request);
  // Refused before anything is asked, measured or stored.
  if (Status s = checkCameraAddresses(context, *info, components); !s.ok()) {
    logln(LogLevel::warning, "Product check refused:", s);
    replyPlainText(response, 400, s.message());
    return;
  }
  Run run = context.history.start(RunKind::Check, &request);
  const std::vector<ActualParam> measuredBefore = context.actualParams.records();
  const ProductComponents::Undo undo = context.components.undoPoint(info->PartNumber, info->Revision);
  ProductCheck check(context, info->PartNumber, info->Revision);

  const bool hasBoard = context.components.getBoardComponent(info->PartNumber, info->Revision).has_value();
  logln(LogLevel::debug, "check DRUV6");
  if (hasBoard) check.checkBoard();

  for (const auto& [name, value] : components) check.checkComponent(name, value);

  MutexLock activated(context.info.activationMutex());
  if (context.info.activationEpoch() != activation) {
    logln(LogLevel::warning, kCheckOvertaken);
    run.outcome = kStopped;
    run.steps = {runStep("Results stored", Status::Unavailable(kCheckOvertaken))};
    if (Status s = recordCheck(context, &run); !s.ok()) return replyNotRecorded(s, response);
    replyPlainText(response, 409, kCheckOvertaken);
    return;
  }
  check.store();
  // The drive is probed before the reply, so the verdicts include it, and
  // everything is saved (the product info uploaded) once for the whole check,
  // before the reply: a check the files do not hold is not answered as done,
  // and memory is put back to what they hold.
  CheckResult result = check.result();
  const DriveCheck drive =
      checkDrives(*context.info.current(), context.components, context.actualParams, context.driveSize);
  if (drive.verdict) result[kDriveComponent] = *drive.verdict;  // the component its size is stored for
  describeCheck(*context.info.current(), context.actualParams, result, &run);
  const Status saved = saveCheck(context, check.changedRecord() || drive.measured, measuredBefore);
  run.steps.push_back(runStep("Saved in the product info and the measured values", saved));
  if (!saved.ok()) {
    context.components.restore(info->PartNumber, info->Revision, undo);
    run.outcome = kFailed;
  } else {
    for (const auto& [station, url] : check.videoUrls()) context.stations.setVideoUrl(station, url);
  }
  if (Status s = recordCheck(context, &run); !s.ok()) {
    replyNotRecorded(s, response);
  } else if (!saved.ok()) {
    replyNotSaved(saved, response);
  } else {
    setDefaultHeaders(response);
    response.write(checkResultText(result));
  }
}

}  // namespace act
