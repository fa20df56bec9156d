// product/productinfo.json: reading it into the product info record at
// start-up and writing the record back after every change.
//
// readProductInfo runs once during start-up. saveProductInfo holds
// productInfoMutex() for its whole run, upload included, so saves never
// interleave; it must not be called while holding that lock.
#pragma once

#include <string_view>

#include "json/value.h"
#include "platform/status.h"
#include "productdata/product_info.h"

namespace act {

// Parses the file's text into *info and, when qcTests is not null, its
// "qc_tests" object into *qcTests (absent or null gives an empty object).
// Keys match without regard to case. Returns the parser's error or an error
// naming the first key of the wrong type; the outputs are then unspecified.
Status parseProductInfo(std::string_view text, ProductInfo* info, json::Object* qcTests);

// Reads product/productinfo.json (first copying the older ./productinfo.json
// there when only that one exists, which is left in place) into the record,
// gives each station the string "status" stored under its key in "qc_tests",
// and sets the video test URLs from the record's cameras' "ip". The caller
// puts the I/O board in service afterwards (Board::enable).
// Returns OK, or the open, copy or parse error; the record, the stations and
// the file are then unchanged.
Status readProductInfo();

// Writes the record to product/productinfo.json (tab-indented; "qc_tests" from
// tests() and the station records, sorted by key) through a temporary file and
// a rename, keeping the file's permission bits, then offers the file to the
// manufacturing server; a failed upload is retried at the next save. Returns
// OK, or the encoding or write error. When upload is not null it receives the
// upload's outcome (sendProductInfo), or an error saying nothing was sent when
// the file could not be written.
Status saveProductInfo(Status* upload = nullptr);

// saveProductInfo for the callers that carry on whatever happens: a failure is
// logged as "Error saving product info: " and the error, so a full disk or a
// lost write permission is seen in the log rather than only at the next start.
void saveProductInfoOrLog();

}  // namespace act
