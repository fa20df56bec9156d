#include "productdata/qc_table.h"

#include <map>
#include <string>

#include "productdata/components.h"
#include "productdata/product_info_file.h"

namespace act {

const QcTest* findQcTest(std::string_view testKey) {
  for (const auto& row : kQcTable)
    if (row.testKey == testKey) return &row;
  return nullptr;
}

const QcTest& qcTest(Station station) {
  for (const auto& row : kQcTable)
    if (row.station == station) return row;
  return kQcTable.front();  // every Station has its row
}

Status readStationConfigs(StationStore& stations) {
  for (const auto& row : kQcTable) {
    if (Status s = stations.readFile(row.station, std::string(row.configFile)); !s.ok()) return s;
  }
  return Status::OK();
}

void applySavedResults(StationStore& stations, const json::Object& qcTests) {
  for (const auto& [key, result] : qcTests.entries()) {
    if (!result.isObject()) continue;
    const json::Value* status = result.asObject().get("status");
    if (status == nullptr || !status->isString()) continue;
    for (const auto& row : kQcTable)
      if (row.statusKey == key) stations.setStatus(row.station, status->asString());
  }
}

Status loadProductInfo(ProductInfoStore& info, StationStore& stations) {
  json::Object qcTests;
  if (Status s = readProductInfo(info, &qcTests); !s.ok()) return s;
  applySavedResults(stations, qcTests);
  auto record = info.current();
  stations.setVideoUrl(Station::OvVideo, getProductInfoComponentParam(*record, "ov_camera", "ip"));
  stations.setVideoUrl(Station::LprVideo, getProductInfoComponentParam(*record, "lpr_camera", "ip"));
  return Status::OK();
}

void writeQcTests(const std::vector<std::string>& keys, const StationStore& stations, json::Writer& w) {
  std::map<std::string_view, Station> results;
  for (const auto& key : keys) {
    if (const QcTest* row = findQcTest(key)) results.emplace(row->statusKey, row->station);
  }
  for (const auto& [key, station] : results) {
    w.key(key);
    stations.writeJson(station, w);
  }
}

}  // namespace act
