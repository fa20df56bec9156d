// The only translation unit that includes the HTTP library.
#include "service/server.h"

#include <httplib.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace act {
namespace {

Request toRequest(const httplib::Request& in) {
  Request out;
  out.method = in.method;
  out.path = in.path;
  std::string_view target = in.target;
  size_t q = target.find('?');
  out.rawPath = std::string(target.substr(0, q));
  if (q != std::string_view::npos) out.query = parseQuery(target.substr(q + 1));
  for (const auto& [k, v] : in.headers) out.headers.emplace_back(k, v);
  out.body = in.body;
  return out;
}

void toResponse(Response&& in, const httplib::Request& request, httplib::Response& out) {
  for (auto& [k, v] : in.headers) out.set_header(k, v);
  // A 200 reply to a Range request becomes 206 with the range cut out by the server.
  out.status = (in.status == 200 && !request.ranges.empty() && !in.body.empty()) ? -1 : in.status;
  if (!in.body.empty() || !in.contentType.empty()) {
    out.set_content(std::move(in.body), in.contentType.empty() ? "text/plain; charset=utf-8" : in.contentType);
  }
}

}  // namespace

Status serve(const Router& router, const ServerOptions& options) {
  httplib::Server server;
  int workers = options.workers;
  server.new_task_queue = [workers] { return new httplib::ThreadPool(static_cast<size_t>(workers)); };
  server.set_keep_alive_max_count(1000);
  server.set_keep_alive_timeout(5);
  server.set_read_timeout(30);
  server.set_write_timeout(30);
  // The library's default also sets SO_REUSEPORT, which would let a second
  // instance share the port instead of failing.
  server.set_socket_options([](int sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });

  auto run = [&router](const httplib::Request& req, httplib::Response& res) {
    Request request = toRequest(req);
    Response response;
    router.dispatch(request, response);
    toResponse(std::move(response), req, res);
  };
  // Requests without a body are answered before the library's own routing.
  server.set_pre_routing_handler([&](const httplib::Request& req, httplib::Response& res) {
    bool hasBody = req.has_header("Transfer-Encoding") || std::strtoull(req.get_header_value("Content-Length").c_str(), nullptr, 10) > 0;
    if (hasBody) return httplib::Server::HandlerResponse::Unhandled;
    run(req, res);
    return httplib::Server::HandlerResponse::Handled;
  });
  // Requests with a body: the library reads it, then the router answers.
  server.Get(".*", run);
  server.Post(".*", run);
  server.Put(".*", run);
  server.Patch(".*", run);
  server.Delete(".*", run);
  server.Options(".*", run);

  if (!server.bind_to_port(options.host, options.port)) {
    int err = errno;
    return Status::Error("listen tcp :" + std::to_string(options.port) + ": bind: " +
                         std::strerror(err != 0 ? err : EADDRINUSE));
  }
  server.listen_after_bind();
  return Status::Error("http: Server closed");
}

}  // namespace act
