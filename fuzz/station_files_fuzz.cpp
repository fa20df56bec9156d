// The seven station configuration files: the first byte picks the station, the
// rest is the file. A record read is written as the product info holds it, and
// that text must read back to the same record and the same text.
#include "fuzz/support.h"
#include "json/writer.h"
#include "productdata/station_records.h"

namespace {

std::string written(const act::StationStore& store, act::Station s) {
  act::json::Writer w(act::json::Writer::Layout::Indented);
  store.writeJson(s, w);
  FUZZ_CHECK(w.status().ok());
  return w.text();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const auto station = static_cast<act::Station>(data[0] % 7);
  act::StationStore store;
  if (!store.readText(station, act::fuzz::text(data + 1, size - 1)).ok()) return 0;
  const std::string first = written(store, station);
  act::StationStore again;
  FUZZ_CHECK(again.readText(station, first).ok());
  FUZZ_CHECK(written(again, station) == first);
  return 0;
}
