// product/productinfo.json: parsed, saved the way the service saves it, and
// parsed again; the record must come back unchanged and save to the same bytes.
#include <sys/stat.h>

#include "productdata/qc_table.h"
#include "fuzz/support.h"
#include "platform/file_util.h"
#include "productdata/mfg_client.h"
#include "productdata/product_info_file.h"
#include "productdata/station_records.h"

namespace {

bool same(const act::ProductInfo& a, const act::ProductInfo& b) {
  return a.Model == b.Model && a.PartNumber == b.PartNumber && a.Revision == b.Revision && a.Name == b.Name &&
         a.SerialNumber == b.SerialNumber && a.UUID == b.UUID && a.Components == b.Components;
}

// Saves info as the service does; returns the file's text.
std::string save(const act::ProductInfo& info) {
  act::ProductInfoStore store;
  act::ProductInfoUploader uploader("");
  const act::StationStore stations;
  store.update([&](act::ProductInfo& current) { current = info; });
  auto writeResults = [&](act::json::Writer& w) { act::writeQcTests(store.tests(), stations, w); };
  FUZZ_CHECK(act::saveProductInfo(store, {writeResults, uploader}).ok());
  act::fuzz::takeRequestedUrls();
  std::string saved;
  FUZZ_CHECK(act::readWholeFile("product/productinfo.json", &saved).ok());
  return saved;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  act::fuzz::InWorkdir here;
  static const bool folder = mkdir("product", 0755) == 0;
  (void)folder;
  act::ProductInfo info;
  act::json::Object qcTests;
  if (!act::parseProductInfo(act::fuzz::text(data, size), &info, &qcTests).ok()) return 0;

  const std::string saved = save(info);
  act::ProductInfo again;
  FUZZ_CHECK(act::parseProductInfo(saved, &again, nullptr).ok());
  FUZZ_CHECK(same(info, again));
  // What was read back saves to the same bytes.
  FUZZ_CHECK(save(again) == saved);
  return 0;
}
