// The only translation unit that includes the HTTP library.
#include "service/server.h"

#include <httplib.h>

#include <fcntl.h>
#include <malloc.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <vector>

#include "platform/log.h"
#include "service/worker_pool.h"

namespace act {
namespace {

// The firmware upload is the one request whose body is streamed to disk.
constexpr char kUploadRoute[] = "/druv6/update-firmware";
// Upper bound of the upload's file content in total (a board firmware is well
// under a megabyte). Above it nothing is kept and the request gets 413.
constexpr uint64_t kUploadCap = uint64_t{64} << 20;
// Upper bound of a declared request body on every other route; the largest
// they take is a pipeline configuration of a few hundred bytes. A larger one
// gets 413 before it is read, so no client can make the service hold it.
constexpr uint64_t kBodyCap = uint64_t{1} << 20;

// Receives the parts of a multipart upload: each file part goes straight into
// a temporary file of its own; other fields are read and dropped. Once the
// content passes kUploadCap, everything stored is removed and the rest is only
// drained, so the client still gets the reply. The files are removed when the
// sink goes. One sink per request; not shared between threads.
class UploadSink {
 public:
  UploadSink() = default;
  UploadSink(const UploadSink&) = delete;
  UploadSink& operator=(const UploadSink&) = delete;
  ~UploadSink() {
    closePart();
    removeFiles();
  }

  bool startPart(const httplib::MultipartFormData& part) {
    closePart();
    if (over_ || part.filename.empty()) return true;
    UploadedFile file{part.name, part.filename, "", ""};
    std::string path = (std::filesystem::temp_directory_path() / "act-upload-XXXXXX").string();
    fd_ = mkostemp(path.data(), O_CLOEXEC);
    if (fd_ < 0) {
      file.error = "create temporary file: " + std::string(std::strerror(errno));
    } else {
      file.path = path;
    }
    files_.push_back(std::move(file));
    return true;
  }

  bool append(const char* data, size_t size) {
    total_ += size;
    if (!over_ && total_ > kUploadCap) {
      over_ = true;
      closePart();
      removeFiles();
      files_.clear();
    }
    while (fd_ >= 0 && size > 0) {
      ssize_t n = write(fd_, data, size);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        UploadedFile& file = files_.back();
        file.error = "write " + file.path + ": " + std::strerror(errno);
        closePart();
        unlink(file.path.c_str());
        file.path.clear();
        break;
      }
      data += n;
      size -= static_cast<size_t>(n);
    }
    return true;
  }

  // Ends the last part; returns the files stored (none when over the cap).
  std::vector<UploadedFile> finish() {
    closePart();
    return files_;
  }
  bool overCap() const { return over_; }

 private:
  void closePart() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }
  void removeFiles() {
    for (const auto& f : files_) {
      if (!f.path.empty()) unlink(f.path.c_str());
    }
  }

  std::vector<UploadedFile> files_;
  int fd_ = -1;  // the temporary file of the part being read
  uint64_t total_ = 0;
  bool over_ = false;
};

// How long a worker without a connection stays: as long as an idle keep-alive
// connection, so a page's next requests find it.
constexpr std::chrono::seconds kWorkerIdleExit{5};

// The server's task queue: one task per connection, on the worker pool. Once
// the last worker has ended, the heap memory the connections freed goes back
// to the system.
class WorkerQueue : public httplib::TaskQueue {
 public:
  explicit WorkerQueue(size_t workers) : pool_(workers, kWorkerIdleExit, [] { malloc_trim(0); }) {}
  void enqueue(std::function<void()> fn) override { pool_.enqueue(std::move(fn)); }
  void shutdown() override { pool_.shutdown(); }

 private:
  WorkerPool pool_;
};

Request toRequest(const httplib::Request& in) {
  Request out;
  out.method = in.method;
  out.path = in.path;
  out.remoteAddress = in.remote_addr;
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
  server.new_task_queue = [workers] { return new WorkerQueue(static_cast<size_t>(workers)); };
  server.set_keep_alive_max_count(1000);
  server.set_tcp_nodelay(true);  // headers and body go out as separate writes
  server.set_keep_alive_timeout(5);
  server.set_read_timeout(30);
  server.set_write_timeout(30);
  // The library's default also sets SO_REUSEPORT, which would let a second
  // instance share the port instead of failing. Only the listening socket
  // passes through here.
  int listener = -1;
  server.set_socket_options([&listener](int sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    listener = sock;
  });

  auto dispatch = [&router](Request&& request, const httplib::Request& req, httplib::Response& res) {
    Response response;
    router.dispatch(request, response);
    toResponse(std::move(response), req, res);
  };
  auto run = [&dispatch](const httplib::Request& req, httplib::Response& res) { dispatch(toRequest(req), req, res); };
  auto upload = [&dispatch](const httplib::Request& req, httplib::Response& res,
                            const httplib::ContentReader& reader) {
    UploadSink sink;
    bool read = req.is_multipart_form_data()
                    ? reader([&](const httplib::MultipartFormData& part) { return sink.startPart(part); },
                             [&](const char* data, size_t size) { return sink.append(data, size); })
                    : reader([&](const char*, size_t) { return true; });
    std::vector<UploadedFile> files = sink.finish();
    if (sink.overCap()) {
      logln("Upload refused: larger than", kUploadCap, "bytes");
      res.status = 413;
      res.set_content("upload larger than 64 MiB: nothing was stored\n", "text/plain; charset=utf-8");
      return;
    }
    Request request = toRequest(req);
    if (read) {
      request.files = std::move(files);
    } else {
      res.set_header("Connection", "close");  // the rest of a malformed body is still unread
    }
    dispatch(std::move(request), req, res);
  };
  // Requests without a body are answered before the library's own routing.
  server.set_pre_routing_handler([&](const httplib::Request& req, httplib::Response& res) {
    uint64_t length = std::strtoull(req.get_header_value("Content-Length").c_str(), nullptr, 10);
    if (length > kBodyCap && req.path != kUploadRoute) {
      res.status = 413;
      res.set_header("Connection", "close");  // the body stays unread
      res.set_content("request body larger than 1 MiB\n", "text/plain; charset=utf-8");
      return httplib::Server::HandlerResponse::Handled;
    }
    bool hasBody = req.has_header("Transfer-Encoding") || length > 0;
    if (hasBody) return httplib::Server::HandlerResponse::Unhandled;
    run(req, res);
    return httplib::Server::HandlerResponse::Handled;
  });
  // The firmware upload streams its parts to disk instead.
  server.Post(kUploadRoute, upload);
  server.Put(kUploadRoute, upload);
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
  // The library listens with a backlog of 5. New connections come in bursts
  // (a browser opens six, clients reconnect after a keep-alive's last
  // request); those beyond the backlog lose their SYN and wait a second for
  // its retry. Listening again raises the backlog.
  if (listener >= 0) listen(listener, SOMAXCONN);
  server.listen_after_bind();
  return Status::Error("http: Server closed");
}

}  // namespace act
