// The product info upload's state on the pages: the data every page's header
// shows, and /product/upload-state, which the pages ask after a save and
// while an upload is pending. Stateless; the uploader guards itself.
#pragma once

#include "productdata/product_info_uploader.h"
#include "service/http.h"
#include "service/templates.h"

namespace act {

// "Upload": {"Words", "Pending"} (uploadStateWords), or false when nothing
// was ever uploaded.
TemplateData uploadData(const ProductInfoUploader& uploader);

// {"pending": true|false, "state": words, "note": "upload pending: <reason>;
// retrying" while pending, else ""}.
void onUploadState(const ProductInfoUploader& uploader, const Request& request, Response& response);

}  // namespace act
