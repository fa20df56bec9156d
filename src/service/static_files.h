// Serving the files of one folder (the style sheets and scripts under css/).
//
// A request never reaches a file outside the folder: ".." segments, escaped
// separators, absolute paths and symbolic links that lead out all give 404.
// A StaticFolder keeps the folder's resolved path and the contents of the
// small files it served last; safe from many threads.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <string>

#include "platform/mutex.h"
#include "service/http.h"

namespace act {

class StaticFolder {
 public:
  explicit StaticFolder(std::string folder);
  ~StaticFolder();
  StaticFolder(const StaticFolder&) = delete;
  StaticFolder& operator=(const StaticFolder&) = delete;

  // Answers request with the file of the folder named by request.path minus
  // its first prefixLength characters: the file with a content type from its
  // extension and Last-Modified (304 when If-Modified-Since is not older), a
  // listing for a folder, a redirect to "name/" for a folder named without its
  // slash, 404 for nothing. Range requests are cut by the server from the full
  // reply.
  void serve(size_t prefixLength, const Request& request, Response& response);

 private:
  class FileCache;
  // The folder's resolved path, resolved once it exists. Should the folder be
  // moved or linked elsewhere later, the files then resolve outside the kept
  // path and are refused, never served from outside.
  const std::string& root();

  const std::string folder_;
  Mutex mutex_;  // serialises resolving root_
  std::atomic<bool> resolved_{false};
  std::string root_;  // fixed once resolved_
  std::unique_ptr<FileCache> cache_;
};

// The content type for a file name's extension, or "" when unknown.
std::string contentTypeForExtension(const std::string& name);

}  // namespace act
