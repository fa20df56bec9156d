/*
 * Finds the route of a path in a fixed order: exact path, folder, then catch-all. A request passes
 * admit first, then dispatchQuick, and reaches dispatch only when that returned false. Each reply
 * filled along the way ends in finish, which must come last because it looks at the final body.
 * Lookups take no lock, so the tables must not change once requests run.
 */
#include "service/router.h"

namespace act {

void Router::handle(const std::string& path, RouteClass routeClass, Handler handler, RouteOptions options) {
  if (path == "/") {
    fallback_ = Route{routeClass, std::move(handler), options};
  } else {
    // Registering a path again replaces its earlier route.
    exact_[path] = Route{routeClass, std::move(handler), options};
  }
}

void Router::handleQuick(const std::string& path, QuickHandler handler) { quick_[path] = std::move(handler); }

void Router::serveFolder(const std::string& prefix, StaticFolder& folder) {
  folderPrefix_ = prefix;
  folder_ = &folder;
}

RouteClass Router::classOf(const std::string& path) const {
  if (auto it = exact_.find(path); it != exact_.end()) return it->second.routeClass;
  // The added slash counts the folder's bare name as inside it: with "/css/", the path "/css"
  // matches, while "/cssx" becomes "/cssx/" and does not.
  if (!folderPrefix_.empty() && (path + "/").starts_with(folderPrefix_)) return RouteClass::page;
  return fallback_ ? fallback_->routeClass : RouteClass::page;
}

bool Router::admit(const Request& request, Response& response) const {
  if (!guard_ || !guard_->refuse(request, classOf(request.path), response)) return true;
  finish(response);
  return false;
}

bool Router::knownSender(const std::string& address) const { return !guard_ || guard_->knownSender(address); }

// Returns a reference that callers may keep past the call, hence the static default: a local one
// would dangle.
const RouteOptions& Router::optionsOf(const std::string& path) const {
  static const RouteOptions kDefault;
  if (auto it = exact_.find(path); it != exact_.end()) return it->second.options;
  const bool inFolder = !folderPrefix_.empty() && (path + "/").starts_with(folderPrefix_);
  return fallback_ && !inFolder ? fallback_->options : kDefault;
}

void Router::offerCookie(const Request& request, const Route& route, Response& response) const {
  if (guard_ && route.routeClass == RouteClass::page) guard_->offerPageCookie(request, response);
}

void Router::dispatch(const Request& request, Response& response) const {
  const std::string& path = request.path;
  if (auto it = exact_.find(path); it != exact_.end()) {
    it->second.handler(request, response);
    offerCookie(request, it->second, response);
  } else if (!folderPrefix_.empty() && path.starts_with(folderPrefix_)) {
    folder_->serve(folderPrefix_.size() - 1, request, response);
  } else if (!folderPrefix_.empty() && path + "/" == folderPrefix_) {
    response.status = 301;
    response.setHeader("Location", folderPrefix_);
    response.contentType = "text/html; charset=utf-8";
    response.body = "<a href=\"" + folderPrefix_ + "\">Moved Permanently</a>.\n\n";
  } else if (fallback_) {
    fallback_->handler(request, response);
    offerCookie(request, *fallback_, response);
  } else {
    response.status = 404;
    response.body = "404 page not found\n";
  }
  finish(response);
}

bool Router::dispatchQuick(const Request& request, Response& response) const {
  const std::string& path = request.path;
  if (auto it = quick_.find(path); it != quick_.end()) {
    // A quick handler that declines ends the attempt, leaving response unfinished for dispatch to
    // fill.
    if (!it->second(request, response)) return false;
    // The class comes from the full route of the same path; without one no cookie is offered.
    if (auto route = exact_.find(path); route != exact_.end()) offerCookie(request, route->second, response);
  } else if (!folderPrefix_.empty() && path.starts_with(folderPrefix_) && exact_.count(path) == 0) {
    folder_->serve(folderPrefix_.size() - 1, request, response);
  } else {
    // Also reached by an exact route inside the folder that has no quick handler, so the folder
    // cannot shadow it.
    return false;
  }
  finish(response);
  return true;
}

void Router::finish(Response& response) {
  if (response.contentType.empty() && !response.content().empty())
    response.contentType = sniffContentType(response.content());
}

}  // namespace act
