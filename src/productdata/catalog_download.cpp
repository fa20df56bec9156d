#include "productdata/catalog_download.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/env.h"
#include "platform/file_util.h"
#include "productdata/server_reply.h"
#include "productdata/system_error.h"
#include "productdata/unzip.h"

namespace act {
namespace {

constexpr const char* kArchive = "./product/productcatalog.zip";

}  // namespace

Status loadProductCatalog(const std::string& server) {
  mkdir("product", 0777);
  // The reply becomes the archive only once it is known to be one: an error
  // page must not replace the archive of an earlier failed download.
  FileReplacement archive(kArchive);
  if (Status s = archive.open(0666); !s.ok()) return s;

  Status writeFailure;
  std::string head;  // the start of the body, quoted when the status is an error
  long status = 0;
  Status s = env().http->download(
      server + "productcatalog", std::chrono::milliseconds(0),
      [&](std::string_view piece) {
        if (head.size() < kReplyExcerptBytes) head.append(piece.substr(0, kReplyExcerptBytes - head.size()));
        writeFailure = archive.append(piece);
        return writeFailure.ok();
      },
      &status);
  if (!writeFailure.ok()) return writeFailure;
  if (!s.ok()) return s;
  if (!isSuccessStatus(status)) return replyStatusError(status, head);
  // Removed again right after the unpacking: no need to wait for the disk.
  if (s = archive.commit(false); !s.ok()) return s;

  s = unzip("product/productcatalog.zip", "./product/");
  if (!s.ok()) return s;
  if (unlink(kArchive) != 0) return systemError("remove", kArchive, errno);
  return Status::OK();
}

}  // namespace act
