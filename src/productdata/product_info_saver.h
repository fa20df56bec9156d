// ProductInfoSaver: saves the product info record with everything the service
// adds to it (each QC station's result under "qc_tests") and offers it to the
// manufacturing server; the layers that change the record hold one and need
// not know what that is.
//
// Built once by main. Safe from many threads; every save takes the record's
// save lock: never call save while holding it.
#pragma once

#include <chrono>

#include "platform/status.h"
#include "productdata/product_info.h"
#include "productdata/product_info_uploader.h"
#include "productdata/station_records.h"

namespace act {

class ProductInfoSaver {
 public:
  // info, uploader and stations (whose results the saves write) must outlive
  // the saver.
  ProductInfoSaver(ProductInfoStore& info, ProductInfoUploader& uploader, const StationStore& stations)
      : info_(info), uploader_(uploader), stations_(stations) {}

  // saveProductInfo with the stations' results of the record's tests and the
  // uploader, waiting up to uploadWait for the upload's first try.
  Status save(Status* upload = nullptr, std::chrono::milliseconds uploadWait = kClickUploadWait);
  // save, with a failure logged as "Error saving product info: " and the
  // error, so a full disk or a lost write permission is seen in the log
  // rather than only at the next start. Returns save's result.
  Status saveOrLog();

 private:
  ProductInfoStore& info_;
  ProductInfoUploader& uploader_;
  const StationStore& stations_;
};

}  // namespace act
