#include "productdata/catalog_download.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/env.h"
#include "productdata/system_error.h"
#include "productdata/unzip.h"
#include "service/config.h"

namespace act {
namespace {

constexpr const char* kArchive = "./product/productcatalog.zip";

bool writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

Status loadProductCatalog() {
  mkdir("product", 0777);
  int fd = open(kArchive, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return systemError("open", kArchive, errno);

  Status writeFailure;
  long status = 0;
  Status s = env().http->download(
      config().Server + "productcatalog", std::chrono::milliseconds(0),
      [&](std::string_view piece) {
        if (writeAll(fd, piece)) return true;
        writeFailure = systemError("write", kArchive, errno);
        return false;
      },
      &status);
  if (close(fd) != 0 && s.ok() && writeFailure.ok()) writeFailure = systemError("close", kArchive, errno);
  if (!writeFailure.ok()) return writeFailure;
  if (!s.ok()) return s;

  s = unzip("product/productcatalog.zip", "./product/");
  if (!s.ok()) return s;
  if (unlink(kArchive) != 0) return systemError("remove", kArchive, errno);
  return Status::OK();
}

}  // namespace act
