#include "productdata/product_info_file.h"

#include <map>

#include "json/record_reader.h"
#include "json/writer.h"
#include "platform/file_util.h"
#include "platform/log.h"
#include "platform/workdir_files.h"
#include "productdata/components.h"
#include "productdata/mfg_client.h"
#include "service/registry.h"
#include "stations/records.h"

namespace act {
namespace {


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
  w.key("model").string(info.Model);
  w.key("part_number").string(info.PartNumber);
  w.key("revision").string(info.Revision);
  w.key("name").string(info.Name);
  w.key("serial_number").string(info.SerialNumber);
  w.key("uuid").string(info.UUID);
  w.key("components");
  if (info.Components) {
    w.beginArray();
    for (const auto& c : *info.Components) w.value(json::Value(c));
    w.endArray();
  } else {
    w.null();
  }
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
  r.read("model", &info->Model);
  r.read("part_number", &info->PartNumber);
  r.read("revision", &info->Revision);
  r.read("name", &info->Name);
  r.read("serial_number", &info->SerialNumber);
  r.read("uuid", &info->UUID);
  if (const json::Value* list = r.find("components")) {
    if (!list->isArray()) {
      r.wrongType("components", "a list", *list);
    } else {
      info->Components.emplace();
      for (const auto& c : list->asArray()) {
        if (c.isObject() || c.isNull()) {
          info->Components->push_back(c.asObject());
        } else {
          r.wrongType("components", "a list of objects", c);
        }
      }
    }
  }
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
    Status s = readWholeFile(kOlderProductInfoFile, &text);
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
  Status sent = sendProductInfo();
  if (upload != nullptr) *upload = sent;
  return Status::OK();
}

void saveProductInfoOrLog() {
  if (Status s = saveProductInfo(); !s.ok()) logln(LogLevel::error, "Error saving product info: ", s);
}

}  // namespace act
