#include "productdata/catalog_download.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "platform/env.h"
#include "platform/file_util.h"
#include "platform/mutex.h"
#include "platform/system_error.h"
#include "platform/workdir_files.h"
#include "productdata/catalog_install.h"
#include "productdata/server_reply.h"
#include "productdata/unzip.h"

namespace act {
namespace {

// Downloads share the archive and the staging folder of the working directory.
Mutex downloadMutex;

// Unpacks the archive into a fresh staging folder, checks what start-up would
// read of it and installs it in product/; the staging folder is removed
// either way.
Status unpackChecked(const std::string& archivePath) {
  std::error_code ignored;
  std::filesystem::remove_all(kCatalogStagingFolder, ignored);  // what a killed download left
  if (mkdir(kCatalogStagingFolder, 0700) != 0) return systemError("mkdir", kCatalogStagingFolder, errno);
  Status s = unzip(archivePath, kCatalogStagingFolder, kCatalogUnzipLimits, catalogFileNames());
  if (s.ok()) s = checkStagedCatalog(kCatalogStagingFolder);
  if (s.ok()) s = installStagedCatalog(kCatalogStagingFolder, kProductFolder);
  std::filesystem::remove_all(kCatalogStagingFolder, ignored);
  return s;
}

}  // namespace

Status loadProductCatalog(const std::string& server) {
  MutexLock one(downloadMutex);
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

  if (s = unpackChecked(archivePath); !s.ok()) return s;
  if (unlink(archivePath.c_str()) != 0) return systemError("remove", archivePath, errno);
  return Status::OK();
}

}  // namespace act
