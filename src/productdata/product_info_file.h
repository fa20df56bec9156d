// product/productinfo.json: reading it into the product info record at
// start-up and writing the record back after every change.
//
// readProductInfo runs once during start-up. saveProductInfo holds the
// record's save lock while it writes and offers the upload, so saves never
// interleave; it must not be called while holding that lock.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "json/value.h"
#include "json/writer.h"
#include "platform/status.h"
#include "productdata/product_info_uploader.h"
#include "productdata/product_info.h"

namespace act {

// Parses the file's text into *info and, when qcTests is not null, its
// "qc_tests" object into *qcTests (absent or null gives an empty object).
// Keys match without regard to case. Returns the parser's error or an error
// naming the first key of the wrong type; the outputs are then unspecified.
Status parseProductInfo(std::string_view text, ProductInfo* info, json::Object* qcTests);

// Reads product/productinfo.json (first copying the older ./productinfo.json
// there when only that one exists, which is left in place) into store's record,
// and its "qc_tests" object into *qcTests (for the caller to give each station
// its status). Nothing else changes: the caller sets what depends on the
// record (station records, the I/O board). Returns OK, or the open, copy or
// parse error; the record and the file are then unchanged.
Status readProductInfo(ProductInfoStore& store, json::Object* qcTests);

// What a save writes beyond the record, and where the file goes: the
// "qc_tests" object (one member per result, in ascending key order), the
// uploader to the manufacturing server and how long the save waits for the
// upload's first try.
struct ProductInfoSave {
  std::function<void(json::Writer&)> writeQcTests;
  ProductInfoUploader& uploader;
  std::chrono::milliseconds uploadWait = kClickUploadWait;
};

// Writes store's record to product/productinfo.json (tab-indented; "qc_tests" from
// how.writeQcTests) through a temporary file and a rename, keeping the file's
// permission bits, then offers the text just written to the uploader, which
// tries until the server accepts it, and waits up to how.uploadWait for the
// first try (the save lock is not held meanwhile). Returns OK, or the
// encoding or write error. When upload is not null it receives the first
// try's outcome (ProductInfoUploader::awaitFirstTry), or an error saying
// nothing was sent when the file could not be written.
Status saveProductInfo(ProductInfoStore& store, const ProductInfoSave& how, Status* upload = nullptr);

}  // namespace act
