#include "productdata/product_info_file.h"

#include <map>

#include "json/fields.h"
#include "platform/file_util.h"
#include "platform/log.h"
#include "productdata/components.h"
#include "productdata/mfg_client.h"
#include "service/registry.h"
#include "stations/records.h"

namespace act {
namespace {

constexpr const char* kOlderFile = "productinfo.json";

// The record's own keys in the order they are written; "qc_tests" follows them.
constexpr json::Field<ProductInfo> kFields[] = {
    {"model", &ProductInfo::Model},
    {"part_number", &ProductInfo::PartNumber},
    {"revision", &ProductInfo::Revision},
    {"name", &ProductInfo::Name},
    {"serial_number", &ProductInfo::SerialNumber},
    {"uuid", &ProductInfo::UUID},
    {"components", &ProductInfo::Components},
};

// Writes the file's text into *text; returns the writer's error (a number that
// is not finite).
Status encode(const ProductInfo& info, std::string* text) {
  // qc_tests keys in ascending order; a key listed twice is written once.
  std::map<std::string_view, Station> qcTests;
  for (const auto& key : tests()) {
    if (const QcStation* row = findQcTest(key)) qcTests.emplace(row->statusKey, row->station);
  }
  json::Writer w(json::Writer::Layout::Indented);
  w.beginObject();
  json::writeMembers(w, kFields, info);
  w.key("qc_tests").beginObject();
  for (const auto& [key, station] : qcTests) {
    w.key(key);
    stations().writeJson(station, w);
  }
  w.endObject();
  w.endObject();
  if (!w.status().ok()) return w.status();
  *text = w.text();
  return Status::OK();
}

}  // namespace

Status parseProductInfo(std::string_view text, ProductInfo* info, json::Object* qcTests) {
  json::RecordReader r = json::RecordReader::fromText(text);
  json::readFields(r, kFields, info);
  if (const json::Value* results = r.find("qc_tests")) {
    if (!results->isObject()) {
      r.wrongType("qc_tests", "an object", *results);
    } else if (qcTests != nullptr) {
      *qcTests = results->asObject();
    }
  }
  return r.status();
}

Status readProductInfo() {
  std::string text;
  if (!readWholeFile(kProductInfoFile, &text).ok()) {
    Status s = readWholeFile(kOlderFile, &text);
    if (!s.ok()) return s;
    s = writeFileAtomically(kProductInfoFile, text);
    if (!s.ok()) return s;
  }
  ProductInfo info;
  json::Object qcTests;
  Status s = parseProductInfo(text, &info, &qcTests);
  if (!s.ok()) return s;
  updateProductInfo([&](ProductInfo& current) { current = std::move(info); });

  for (const auto& [key, result] : qcTests.entries()) {
    const QcStation* row = findQcStatusKey(key);
    if (row == nullptr || !result.isObject()) continue;
    const json::Value* status = result.asObject().get("status");
    if (status != nullptr && status->isString()) stations().setStatus(row->station, status->asString());
  }
  stations().setVideoUrl(Station::OvVideo, getProductInfoComponentParam("ov_camera", "ip"));
  stations().setVideoUrl(Station::LprVideo, getProductInfoComponentParam("lpr_camera", "ip"));
  return Status::OK();
}

Status saveProductInfo(Status* upload) {
  std::lock_guard<std::mutex> lock(productInfoMutex());
  if (upload != nullptr) *upload = Status::Error("not sent: the record was not saved");
  std::string text;
  Status s = encode(*productInfo(), &text);
  if (!s.ok()) return s;
  s = writeFileAtomically(kProductInfoFile, text);
  if (!s.ok()) return s;
  Status sent = sendProductInfo(text);
  if (upload != nullptr) *upload = sent;
  return Status::OK();
}

void saveProductInfoOrLog() {
  if (Status s = saveProductInfo(); !s.ok()) logln(LogLevel::error, "Error saving product info: ", s);
}

}  // namespace act
