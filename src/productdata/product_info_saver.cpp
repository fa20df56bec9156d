#include "productdata/product_info_saver.h"

#include "platform/log.h"
#include "productdata/product_info_file.h"
#include "productdata/qc_table.h"

namespace act {

Status ProductInfoSaver::save(Status* upload, std::chrono::milliseconds uploadWait) {
  auto writeResults = [this](json::Writer& w) { writeQcTests(info_.tests(), stations_, w); };
  return saveProductInfo(info_, {writeResults, uploader_, uploadWait}, upload);
}

Status ProductInfoSaver::saveOrLog() {
  Status s = save();
  if (!s.ok()) logln(LogLevel::error, "Error saving product info: ", s);
  return s;
}

}  // namespace act
