#include "productdata/catalog_download.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/env.h"
#include "platform/file_util.h"
#include "platform/system_error.h"
#include "platform/workdir_files.h"
#include "productdata/server_reply.h"
#include "productdata/unzip.h"

namespace act {
Status loadProductCatalog(const std::string& server) {
  mkdir(kProductFolder, 0777);
  const std::string archivePath = std::string("./") + kCatalogArchive;
  // The reply becomes the archive only once it is known to be one: an error
  // page must not replace the archive of an earlier failed download.
  FileReplacement archive(archivePath);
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

  s = unzip(kCatalogArchive, std::string("./") + kProductFolder + "/");
  if (!s.ok()) return s;
  if (unlink(archivePath.c_str()) != 0) return systemError("remove", archivePath, errno);
  return Status::OK();
}

}  // namespace act
