#include "productdata/product_info_file.h"

#include "json/fields.h"
#include "json/record_reader.h"
#include "json/writer.h"
#include "platform/file_util.h"
#include "platform/log.h"
#include "platform/workdir_files.h"

namespace act {
namespace {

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
Status encode(const ProductInfo& info, const ProductInfoSave& how, std::string* text) {
  json::Writer w(json::Writer::Layout::Indented);
  w.beginObject();
  json::writeMembers(w, kFields, info);
  w.key("qc_tests").beginObject();
  // Without a callback the object is still written, as an empty "qc_tests".
  if (how.writeQcTests) how.writeQcTests(w);
  w.endObject();
  w.endObject();
  // Checked once at the end, before *text is assigned, so a failed encoding hands no partial text
  // to the caller.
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

Status readProductInfo(ProductInfoStore& store, json::Object* qcTests) {
  std::string text;
  // Any failure to read the newer file, not just its absence, leads to the older one; if that
  // fails too, its error is the one returned.
  if (!readWholeFile(kProductInfoFile, &text).ok()) {
    Status s = readWholeFile(kOlderProductInfoFile, &text);
    if (!s.ok()) return s;
    s = writeFileAtomically(kProductInfoFile, text);
    if (!s.ok()) return s;
  }
  ProductInfo info;
  Status s = parseProductInfo(text, &info, qcTests);
  if (!s.ok()) return s;
  // Replaces every field, so keys absent from the file end up with a fresh record's defaults, not
  // with the store's earlier values.
  store.update([&](ProductInfo& current) { current = std::move(info); });
  return Status::OK();
}

Status saveProductInfo(ProductInfoStore& store, const ProductInfoSave& how, Status* upload) {
  uint64_t offered = 0;
  {
    MutexLock lock(store.saveMutex());
    if (upload != nullptr) *upload = Status::IoError("not sent: the record was not saved");
    std::string text;
    Status s = encode(*store.current(), how, &text);
    if (!s.ok()) return s;
    s = writeFileAtomically(kProductInfoFile, text);
    if (!s.ok()) return s;
    offered = how.uploader.offer(text);
  }
  // The wait is outside the lock: other saves and the menu never wait for the server.
  Status sent = how.uploader.awaitFirstTry(offered, how.uploadWait);
  if (upload != nullptr) *upload = sent;
  return Status::OK();
}

}  // namespace act
