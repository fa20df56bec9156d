#include "app/upload_state.h"

#include "json/writer.h"
#include "platform/env.h"
#include "productdata/upload_words.h"
#include "service/default_headers.h"

namespace act {
namespace {

// The note of a pending upload: the last try's reason, or that the first has
// not ended yet.
std::string pendingNote(const UploadState& state) {
  if (!state.pending) return "";
  return uploadPendingNote(Status::Unavailable(state.tries > 0 ? state.lastError : "no answer from the manufacturing server yet"));
}

}  // namespace

TemplateData uploadData(const ProductInfoUploader& uploader) {
  const UploadState state = uploader.state();
  const std::string words = uploadStateWords(state, env().clock->now());
  if (words.empty()) return TemplateData(false);
  TemplateData upload;
  upload.set("Words", words);
  upload.set("Pending", state.pending);
  return upload;
}

void onUploadState(const ProductInfoUploader& uploader, const Request&, Response& response) {
  const UploadState state = uploader.state();
  json::Writer w(json::Writer::Layout::Indented);
  w.beginObject();
  w.key("pending").boolean(state.pending);
  w.key("state").string(uploadStateWords(state, env().clock->now()));
  w.key("note").string(pendingNote(state));
  w.endObject();
  setDefaultHeaders(response);
  response.contentType = "application/json";
  response.write(w.text());
}

}  // namespace act
