// Router: maps request paths to handlers.
//
// Exact paths match exactly; a folder prefix ("/css/") serves a folder's files
// and redirects its bare name ("/css") to the prefix; "/" catches every path no
// other route names. Routes are registered during start-up only; dispatch is then
// safe from many threads at once.
#pragma once

#include <string>
#include <unordered_map>

#include "service/http.h"

namespace act {

class Router {
 public:
  // Registers handler for exactly path; "/" becomes the catch-all.
  void handle(const std::string& path, Handler handler);
  // Serves the files below folder for paths under prefix (which ends in "/").
  void serveFolder(const std::string& prefix, const std::string& folder);
  // Runs the matching handler. A reply without a content type gets one sniffed
  // from its body; an empty reply stays without one.
  void dispatch(const Request& request, Response& response) const;

 private:
  std::unordered_map<std::string, Handler> exact_;
  Handler fallback_;
  std::string folderPrefix_;
  std::string folder_;
};

}  // namespace act
