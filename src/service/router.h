// Router: maps request paths to handlers.
//
// Exact paths match exactly; a folder prefix ("/css/") serves a folder's files
// and redirects its bare name ("/css") to the prefix; "/" catches every path no
// other route names. A route may also have a quick handler, tried first on the
// server's I/O thread: it answers only what it can without waiting (a kept
// page), else the full handler runs on a worker. Static files are quick.
// Every route is registered with its class, which the request guard, when
// the router has one, checks on the request's head (admit), before any body
// byte is read; the replies of page routes carry the guard's page cookie.
// A route also says what it does with a body (most take none) and whether its
// handler waits on peers and programs, so the server keeps such handlers
// from the threads that answer the board routes and the pages.
// Routes are registered during start-up only; dispatch is then safe from many
// threads at once.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <unordered_map>

#include "service/http.h"
#include "service/request_guard.h"
#include "service/static_files.h"

namespace act {

// Answers without waiting for anything and returns true, or returns false and
// leaves response untouched.
using QuickHandler = std::function<bool(const Request&, Response&)>;

// What a route's handler waits on: the device itself (the board, a save, a
// template), or peers and programs (a camera module, the manufacturing
// server, a host command), which can take many seconds.
enum class Waits { onDevice, onPeers };

// What a route does with a request body.
enum class Body {
  none,    // takes none: a small one is read and dropped, a larger one refused
  kept,    // handed to the handler whole (up to the server's bound)
  upload,  // a multipart form whose one file part (uploadField) is stored on disk
};

struct RouteOptions {
  Waits waits = Waits::onDevice;
  Body body = Body::none;
  const char* uploadField = "";  // for Body::upload
};

class Router {
 public:
  // A router that lets every request through to its route (tests).
  Router() = default;
  // A router that asks guard first; refused requests reach no handler.
  explicit Router(RequestGuard guard) : guard_(std::move(guard)) {}

  // Registers handler for exactly path; "/" becomes the catch-all.
  void handle(const std::string& path, RouteClass routeClass, Handler handler, RouteOptions options = {});
  // Registers a quick handler for exactly path, beside its full handler.
  void handleQuick(const std::string& path, QuickHandler handler);
  // Serves the files of folder for paths under prefix (which ends in "/");
  // folder outlives the router. Files are pages.
  void serveFolder(const std::string& prefix, StaticFolder& folder);
  // Asks the guard about request, whose head alone is read: returns true when
  // it may go on to its route, else false with response filled with the refusal.
  bool admit(const Request& request, Response& response) const;
  // Whether a connection from address may reach some route (loopback, or a
  // sender in one of the allow lists); its requests are still admitted one by one.
  bool knownSender(const std::string& address) const;
  // The options of the route that serves path.
  const RouteOptions& optionsOf(const std::string& path) const;
  // Runs the matching handler of an admitted request. A reply without a
  // content type gets one sniffed from its body; an empty reply stays without one.
  void dispatch(const Request& request, Response& response) const;
  // Answers an admitted request when that cannot block (a static file, a
  // quick handler that answered) and returns true; else returns false with
  // response untouched, for dispatch on a thread that may wait.
  bool dispatchQuick(const Request& request, Response& response) const;

 private:
  struct Route {
    RouteClass routeClass;
    Handler handler;
    RouteOptions options;
  };
  // The class of the route that serves path: its own, the folder's (a page)
  // or the catch-all's.
  RouteClass classOf(const std::string& path) const;
  // Gives the reply of a page route the page cookie when the request lacks it
  // (the static files need none: the pages that use them have set it).
  void offerCookie(const Request& request, const Route& route, Response& response) const;
  // Gives a reply without a content type one sniffed from its body.
  static void finish(Response& response);

  std::optional<RequestGuard> guard_;
  std::unordered_map<std::string, Route> exact_;
  std::unordered_map<std::string, QuickHandler> quick_;
  std::optional<Route> fallback_;
  std::string folderPrefix_;
  StaticFolder* folder_ = nullptr;
};

}  // namespace act
