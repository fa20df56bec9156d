// Router: maps request paths to handlers.
//
// Exact paths match exactly; a folder prefix ("/css/") serves a folder's files
// and redirects its bare name ("/css") to the prefix; "/" catches every path no
// other route names. A route may also have a quick handler, tried first on the
// server's I/O thread: it answers only what it can without waiting (a kept
// page), else the full handler runs on a worker. Static files are quick.
// Routes are registered during start-up only; dispatch is then safe from many
// threads at once.
#pragma once

#include <functional>
#include <string>
#include <unordered_map>

#include "service/http.h"
#include "service/static_files.h"

namespace act {

// Answers without waiting for anything and returns true, or returns false and
// leaves response untouched.
using QuickHandler = std::function<bool(const Request&, Response&)>;

class Router {
 public:
  // Registers handler for exactly path; "/" becomes the catch-all.
  void handle(const std::string& path, Handler handler);
  // Registers a quick handler for exactly path, beside its full handler.
  void handleQuick(const std::string& path, QuickHandler handler);
  // Serves the files of folder for paths under prefix (which ends in "/");
  // folder outlives the router.
  void serveFolder(const std::string& prefix, StaticFolder& folder);
  // Runs the matching handler. A reply without a content type gets one sniffed
  // from its body; an empty reply stays without one.
  void dispatch(const Request& request, Response& response) const;
  // Answers request when that cannot block (a static file, a quick handler
  // that answered) and returns true; else returns false with response
  // untouched, for dispatch on a thread that may wait.
  bool dispatchQuick(const Request& request, Response& response) const;

 private:
  // Gives a reply without a content type one sniffed from its body.
  static void finish(Response& response);

  std::unordered_map<std::string, Handler> exact_;
  std::unordered_map<std::string, QuickHandler> quick_;
  Handler fallback_;
  std::string folderPrefix_;
  StaticFolder* folder_ = nullptr;
};

}  // namespace act
