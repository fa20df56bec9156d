// The only translation unit that includes the network library (Boost.Asio,
// with Beast's flat buffer).
//
// One I/O thread per CPU the service may use serves every connection, so an
// idle or slow connection holds no thread. Each thread runs an I/O context of
// its own (nothing shared, nothing locked between them) and accepts
// connections on the one listening socket itself. Each connection is a
// Session that lives on the context that accepted it: it reads a request,
// answers it, then reads the next, so pipelined requests are answered in
// order. Handlers that can wait run on the worker pool and post their reply
// back to the session; quick ones (kept pages, static files) run on the I/O
// thread.
#include "service/server.h"

#include <fcntl.h>
#include <malloc.h>
#include <pthread.h>
#include <signal.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <array>
#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <deque>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/ascii_case.h"
#include "platform/cpu_count.h"
#include "platform/log.h"
#include "platform/mutex.h"
#include "platform/system_error.h"
#include "service/allow_list.h"
#include "service/request_parser.h"
#include "service/sender_share.h"
#include "service/upload_reader.h"
#include "service/worker_pool.h"
#include "platform/number_text.h"

namespace act {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using boost::system::error_code;

// Upper bound of an upload's form in total, its part heads included (a board
// firmware is well under a megabyte). Above it nothing is kept and the
// request gets 413.
constexpr uint64_t kUploadCap = uint64_t{64} << 20;
// Limits of the requests of loopback and the allowed networks. The largest
// body a route keeps is a pipeline configuration of a few hundred bytes; a
// larger declared one gets 413 before it is read, a larger chunked one as
// soon as it passes.
const RequestLimits kLimits{};
// A sender outside every allow list can only be refused: its head needs no
// more than this, and its connection holds no more.
const RequestLimits kStrangerLimits{2048, 2048, 4096, 0};
// The body a route that takes none may still come with (a form's few fields,
// say): read and dropped. A larger one is 413, and the connection closes.
constexpr uint64_t kUnusedBody = 8 * 1024;
// Senders outside every allow list: connections of one at most, and of all
// of them together at most this part of the cap.
constexpr size_t kConnectionsPerStranger = 16;
constexpr size_t kStrangersShareDivisor = 4;
// Connections only loopback may open once the others hold all but these.
constexpr size_t kLoopbackReserve = 64;

constexpr auto kHeadTime = std::chrono::seconds(10);      // from a request's first byte to its head's end
constexpr auto kIdleTime = std::chrono::seconds(5);       // keep-alive: from a reply to the next request
constexpr auto kStallTime = std::chrono::seconds(30);     // one body read, or a whole reply's write
constexpr auto kBodyTime = std::chrono::minutes(5);       // a whole body: a sender that dribbles is cut off
constexpr auto kLingerTime = std::chrono::seconds(2);     // reading what a client still sends after a refusal
constexpr auto kRefusalLogEvery = std::chrono::minutes(1);
constexpr auto kAcceptRetry = std::chrono::milliseconds(100);  // after running out of descriptors
constexpr int kMaxRequestsPerConnection = 1000;
constexpr size_t kReadSize = 8 * 1024;  // what a connection reads at once, and keeps between requests
constexpr size_t kStrangerReadSize = 1024;
// Open connections at most; one more is closed at once. Each costs a
// descriptor and a few KiB; the limit of open files is raised to fit.
constexpr size_t kMaxConnections = 4096;
// Descriptors kept for everything else (files, pipes of commands, the board).
constexpr size_t kOtherDescriptors = 256;

// How long a worker without a request stays: as long as an idle keep-alive
// connection, so a page's next requests find it.
constexpr std::chrono::seconds kWorkerIdleExit{5};
constexpr auto kTrimAfterIdle = std::chrono::seconds(1);  // without an open connection
constexpr size_t kWorkersPerCpu = 8;
constexpr size_t kFewestWorkers = 8;
// The I/O threads' name, as /proc/<pid>/task/*/comm and top show them.
constexpr const char* kIoThreadName = "http-io";

std::string_view reasonPhrase(int status) {
  switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 409: return "Conflict";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 416: return "Range Not Satisfiable";
    case 421: return "Misdirected Request";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 507: return "Insufficient Storage";
    default: return "Unknown";
  }
}

// The one byte range of a "bytes=first-last" header (either end may be
// absent) within a body of size bytes, or nothing when the header does not
// have that form or asks for no byte of the body.
std::optional<std::pair<size_t, size_t>> singleRange(std::string_view header, size_t size) {
  if (!header.starts_with("bytes=")) return std::nullopt;
  header.remove_prefix(6);
  size_t dash = header.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  auto number = [](std::string_view s, std::optional<uint64_t>* out) {
    if (s.empty()) return true;
    uint64_t n = 0;
    if (!parseWhole(s, &n)) return false;
    *out = n;
    return true;
  };
  std::optional<uint64_t> first, last;
  if (!number(header.substr(0, dash), &first) || !number(header.substr(dash + 1), &last)) return std::nullopt;
  if (!first) {  // the last n bytes
    if (!last || *last == 0 || size == 0) return std::nullopt;
    return std::make_pair(size - static_cast<size_t>(std::min<uint64_t>(*last, size)), size - 1);
  }
  if (*first >= size || (last && *last < *first)) return std::nullopt;
  return std::make_pair(static_cast<size_t>(*first), static_cast<size_t>(std::min<uint64_t>(last.value_or(size - 1), size - 1)));
}

// A 200 reply with a body to a request with one byte range becomes 206 with
// that range cut out; a range outside the body gives 416. A request for
// several ranges gets the whole body, as HTTP allows.
void applyRange(const Request& request, Response& response) {
  const std::string range = request.header("Range");
  const std::string_view content = response.content();
  if (range.empty() || response.status != 200 || content.empty() || range.find(',') != std::string::npos) return;
  const size_t size = content.size();
  auto cut = singleRange(range, size);
  std::string part;
  if (!cut) {
    response.status = 416;
    response.setHeader("Content-Range", "bytes */" + std::to_string(size));
  } else {
    response.status = 206;
    response.setHeader("Content-Range", "bytes " + std::to_string(cut->first) + "-" + std::to_string(cut->second) +
                                            "/" + std::to_string(size));
    part = content.substr(cut->first, cut->second - cut->first + 1);
  }
  response.body = std::move(part);
  response.keptBody.reset();
}

using HeadField = std::pair<std::string_view, std::string_view>;
using HeadFields = std::vector<HeadField>;

// Writes the status line and header fields of a reply into *out, names in
// case-blind order (a name the handler gave that the server gives too comes
// first); a streamed body goes chunked, its length unknown. fields is scratch
// space; both keep their capacity, so a connection's later replies allocate
// nothing for their heads.
void writeReplyHead(const Response& response, bool close, bool headRequest, HeadFields& fields, std::string* out) {
  const auto before = [](const HeadField& a, const HeadField& b) { return lessIgnoringCase(a.first, b.first); };
  fields.clear();
  for (const auto& [k, v] : response.headers) fields.emplace_back(k, v);
  std::stable_sort(fields.begin(), fields.end(), before);
  char length[24];
  const auto [lengthEnd, ec] = std::to_chars(length, length + sizeof length, response.content().size());
  // The server's own fields, already in that order; a missing one is left out.
  // No reply is read as another type than it says, and no page of the device
  // is shown inside another site's page (which could have the operator click
  // on it).
  const HeadField own[] = {
      {headRequest ? "Accept-Ranges" : "", "bytes"},
      {close ? "Connection" : "", "close"},
      {response.stream ? "" : "Content-Length", std::string_view(length, static_cast<size_t>(lengthEnd - length))},
      {"Content-Security-Policy", "frame-ancestors 'none'"},
      {response.contentType.empty() ? "" : "Content-Type", response.contentType},
      {close ? "" : "Keep-Alive", "timeout=5, max=1000"},
      {response.stream ? "Transfer-Encoding" : "", "chunked"},
      {"X-Content-Type-Options", "nosniff"},
      {"X-Frame-Options", "DENY"},
  };
  char status[8];
  const auto [statusEnd, ec2] = std::to_chars(status, status + sizeof status, response.status);
  out->clear();
  out->append("HTTP/1.1 ").append(status, statusEnd).append(" ").append(reasonPhrase(response.status)).append("\r\n");
  const auto write = [out](const HeadField& f) { out->append(f.first).append(": ").append(f.second).append("\r\n"); };
  auto given = fields.begin();
  for (const HeadField& field : own) {
    if (field.first.empty()) continue;
    for (; given != fields.end() && !before(field, *given); ++given) write(*given);
    write(field);
  }
  for (; given != fields.end(); ++given) write(*given);
  out->append("\r\n");
}

// An IPv4 sender reaches the dual-stack socket as an IPv4-mapped IPv6
// address; handlers and the log see it as the IPv4 address it is.
asio::ip::address plainAddress(const asio::ip::address& a) {
  if (a.is_v6() && a.to_v6().is_v4_mapped()) return asio::ip::make_address_v4(asio::ip::v4_mapped, a.to_v6());
  return a;
}

// What all sessions share. Built by serve() and alive as long as its I/O threads.
struct Engine {
  Engine(const Router& r, size_t workers, size_t peerWorkers, HttpMetrics* m, size_t maxOpen)
      : router(r),
        pool(workers, kWorkerIdleExit, [] { malloc_trim(0); }, "http-worker"),
        peerPool(peerWorkers, kWorkerIdleExit, [] { malloc_trim(0); }, "http-peers"),
        metrics(m != nullptr ? *m : uncounted),
        maxConnections(maxOpen),
        strangers(kConnectionsPerStranger, maxOpen / kStrangersShareDivisor) {}

  // The pool for a handler that waits on what: those waiting on peers and
  // programs never hold the workers of the board routes and the pages.
  WorkerPool& poolFor(Waits waits) { return waits == Waits::onPeers ? peerPool : pool; }

  const Router& router;
  WorkerPool pool;
  WorkerPool peerPool;
  HttpMetrics uncounted;
  HttpMetrics& metrics;
  std::atomic<size_t> open{0};
  // Called on an I/O thread when the last open connection ends; set before
  // the I/O threads run and cleared once they ended.
  std::function<void()> allClosed;
  const size_t maxConnections;
  SenderShare strangers;
};

class Session : public std::enable_shared_from_this<Session> {
 public:
  // remote is the sender's address; a stranger (outside every allow list)
  // holds a place of the engine's strangers' share, given back at the end.
  Session(tcp::socket socket, Engine& engine, std::string remote, bool stranger)
      : socket_(std::move(socket)),
        watchdog_(socket_.get_executor()),
        engine_(engine),
        remote_(std::move(remote)),
        stranger_(stranger),
        scanner_(stranger ? kStrangerLimits : kLimits) {
    ++engine_.open;
    engine_.metrics.connectionOpened();
  }
  ~Session() {
    if (stranger_) engine_.strangers.give(remote_);
    engine_.metrics.connectionClosed();
    if (--engine_.open == 0 && engine_.allClosed) engine_.allClosed();
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  void start() { readHead(); }

 private:
  std::string_view received() const {
    auto data = buffer_.data();
    return {static_cast<const char*>(data.data()), data.size()};
  }

  // Reads until one whole head is in the buffer (it may be there already,
  // sent along with the request before).
  void readHead() {
    size_t length = scanner_.scan(received());
    buffer_.consume(scanner_.discardable());
    if (scanner_.status() != 0) return refuse(scanner_.status(), "");
    if (length > 0) return onHead(length);
    if (!scanner_.started()) {
      expireAfter(kIdleTime);
    } else {
      if (!headDeadline_) headDeadline_ = Clock::now() + kHeadTime;
      expireAt(*headDeadline_);
    }
    readSome([](Session& s) { s.readHead(); });
  }

  // Reads what arrives next into the buffer, then goes on with next; a
  // failure or a deadline passed ends the connection without a reply.
  template <class Next>
  void readSome(Next next) {
    const size_t size = stranger_ ? kStrangerReadSize : kReadSize;
    socket_.async_read_some(buffer_.prepare(size), [self = shared_from_this(), next](error_code ec, size_t n) {
      if (ec) return self->end();
      self->buffer_.commit(n);
      next(*self);
    });
  }

  void onHead(size_t length) {
    headDeadline_.reset();
    int status = parseHead(received().substr(0, length), &head_);
    buffer_.consume(length);
    scanner_.reset();
    if (status != 0) return refuse(status, "");
    ++requests_;

    request_ = std::make_shared<Request>();
    Request& r = *request_;
    r.method = head_.method;
    std::string_view authority, target;
    if (!splitTarget(head_.target, &authority, &target)) return refuse(400, "");
    r.authority = std::string(authority);
    size_t q = target.find('?');
    r.rawPath = q == 0 ? "/" : std::string(target.substr(0, q));
    r.path = decodeRequestPath(r.rawPath);
    if (q != std::string_view::npos) r.query = parseQuery(target.substr(q + 1));
    r.headers = std::move(head_.headers);
    r.remoteAddress = remote_;

    // The guard sees the head alone: a refused request's body is never read.
    Response refusal;
    if (!engine_.router.admit(r, refusal)) {
      closeAfter_ = true;
      return send(std::move(refusal));
    }
    route_ = &engine_.router.optionsOf(r.path);
    const uint64_t bound = route_->body == Body::kept ? kLimits.maxBody : kUnusedBody;
    if (route_->body != Body::upload && !head_.chunked && head_.contentLength > bound) return refuseLargeBody();
    if (route_->body == Body::upload)
      upload_ = std::make_unique<UploadReader>(r.header("Content-Type"), kUploadCap, route_->uploadField);
    decoder_.emplace(head_, route_->body == Body::upload ? UINT64_MAX : bound);
    bodyDeadline_ = Clock::now() + kBodyTime;
    if (decoder_->done()) return onBody();
    if (!head_.expectContinue) return readBody();
    static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
    expireAfter(kStallTime);
    asio::async_write(socket_, asio::buffer(kContinue.data(), kContinue.size()),
                      [self = shared_from_this()](error_code ec, size_t) {
                        if (ec) return self->end();
                        self->readBody();
                      });
  }

  void readBody() {
    size_t used = decoder_->feed(received(), [this](std::string_view piece) {
      if (upload_) {
        upload_->feed(piece);
      } else if (route_->body == Body::kept) {
        body_.append(piece);
      }
    });
    buffer_.consume(used);
    if (decoder_->status() == 413) return refuseLargeBody();
    if (decoder_->status() != 0) return refuse(decoder_->status(), "");
    if (decoder_->done()) return onBody();
    expireAt(std::min(Clock::now() + kStallTime, bodyDeadline_));
    readSome([](Session& s) { s.readBody(); });
  }

  void onBody() {
    if (upload_) {
      const bool whole = upload_->finish();
      if (upload_->overCap()) {
        logln("Upload refused: larger than", kUploadCap, "bytes");
        Response response;
        replyPlainText(response, 413, "upload larger than 64 MiB: nothing was stored\n");
        return send(std::move(response));
      }
      if (whole) request_->files = upload_->files();
    } else {
      request_->body = std::move(body_);
    }
    dispatch();
  }

  void dispatch() {
    Response response;
    if (engine_.router.dispatchQuick(*request_, response)) return send(std::move(response));
    // The handler may take as long as it needs; the client waits.
    expireAt(Clock::time_point::max());
    engine_.poolFor(route_->waits).enqueue([self = shared_from_this(), request = request_] {
      Response response;
      try {
        self->engine_.router.dispatch(*request, response);
      } catch (const std::exception& e) {
        logln("Request", request->rawPath, "failed:", e.what());
        response = Response();
        response.status = 500;
      }
      asio::post(self->socket_.get_executor(),
                 [self, response = std::move(response)]() mutable { self->send(std::move(response)); });
    });
  }

  // A refusal of the request as read so far; the connection ends after it.
  void refuse(int status, std::string body) {
    Response response;
    response.status = status;
    if (!body.empty()) response.contentType = "text/plain; charset=utf-8";
    response.body = std::move(body);
    closeAfter_ = true;
    send(std::move(response));
  }
  void refuseLargeBody() {
    refuse(413, route_ != nullptr && route_->body == Body::kept ? "request body larger than 1 MiB\n"
                                                                 : "this route takes no request body\n");
  }

  void send(Response&& response) {
    const bool close = closeAfter_ || !head_.keepAlive || requests_ >= kMaxRequestsPerConnection;
    const bool headRequest = head_.method == "HEAD";
    if (request_ && !response.stream) applyRange(*request_, response);
    engine_.metrics.countReply(request_ ? &request_->path : nullptr, response.status);
    writeReplyHead(response, close, headRequest, fields_, &out_);
    if (!headRequest) {
      outBody_ = std::move(response.body);
      outKept_ = std::move(response.keptBody);
      stream_ = std::move(response.stream);
    }
    // The handler is done: its uploaded files go before the client learns so.
    finishRequest();
    // Head and body in one gather write.
    const std::string_view body = outKept_ ? std::string_view(*outKept_) : std::string_view(outBody_);
    const std::array<asio::const_buffer, 2> buffers{asio::buffer(out_), asio::buffer(body.data(), body.size())};
    expireAfter(kStallTime);
    asio::async_write(socket_, buffers, [self = shared_from_this(), close](error_code ec, size_t) {
      self->out_.clear();
      self->outBody_.clear();
      self->outKept_.reset();
      if (ec) return self->end();
      if (self->stream_) return self->makePiece(close);
      if (close) return self->linger();
      self->readHead();
    });
  }

  // Has the next piece of a streamed body made on a worker (the producer may
  // read a database), then writes it as one chunk; the last piece ends the
  // body, a failed one the connection.
  void makePiece(bool close) {
    expireAt(Clock::time_point::max());
    engine_.pool.enqueue([self = shared_from_this(), close] {
      auto piece = std::make_shared<std::string>();
      BodyPiece next = BodyPiece::Failed;
      try {
        next = self->stream_(piece.get());
      } catch (const std::exception& e) {
        logln("Streamed reply failed:", e.what());
      }
      asio::post(self->socket_.get_executor(), [self, piece, next, close] { self->writePiece(*piece, next, close); });
    });
  }

  void writePiece(const std::string& piece, BodyPiece next, bool close) {
    if (next == BodyPiece::Failed) {
      stream_ = nullptr;
      return end();
    }
    char size[20];
    const char* sizeEnd = std::to_chars(size, size + sizeof size, piece.size(), 16).ptr;
    if (!piece.empty()) outBody_.append(size, static_cast<size_t>(sizeEnd - size)).append("\r\n").append(piece).append("\r\n");
    if (next == BodyPiece::Last) {
      outBody_ += "0\r\n\r\n";
      stream_ = nullptr;
    }
    expireAfter(kStallTime);
    asio::async_write(socket_, asio::buffer(outBody_), [self = shared_from_this(), close](error_code ec, size_t) {
      self->outBody_.clear();
      if (ec) return self->end();
      if (self->stream_) return self->makePiece(close);
      if (close) return self->linger();
      self->readHead();
    });
  }

  // Forgets the request answered; its uploaded files go with it.
  void finishRequest() {
    request_.reset();
    route_ = nullptr;
    upload_.reset();
    decoder_.reset();
    body_.clear();
    head_ = RequestHead();
    if (buffer_.size() == 0 && buffer_.capacity() > 2 * kReadSize) buffer_.shrink_to_fit();
  }

  // Ends the sending side, then reads and drops what the client still sends
  // for a while: closing with unread bytes would reset the connection and
  // could destroy the reply before the client reads it.
  void linger() {
    error_code ec;
    socket_.shutdown(tcp::socket::shutdown_send, ec);
    if (ec) return end();
    buffer_.clear();
    expireAfter(kLingerTime);
    drain();
  }
  void drain() {
    readSome([](Session& s) {
      s.buffer_.clear();
      s.drain();
    });
  }

  // Ends the connection. Files of an upload cut short go first: the client
  // may look for them as soon as it sees the connection close.
  void end() {
    upload_.reset();
    error_code ec;
    socket_.close(ec);
    watchdog_.cancel();
  }

  // Sets when the connection ends unless the operation started next completes
  // by then. Mostly a plain store: the watchdog timer, once it fires, looks at
  // the deadline and sleeps again until it; it is moved only for a deadline
  // sooner than it is set for (after a handler that ran without one).
  void expireAt(Clock::time_point deadline) {
    deadline_ = deadline;
    if (deadline < armedAt_) arm();
  }
  void expireAfter(Clock::duration d) { expireAt(Clock::now() + d); }
  void arm() {
    armedAt_ = deadline_;
    if (deadline_ == Clock::time_point::max()) {
      watchdog_.cancel();
      return;
    }
    watchdog_.expires_at(deadline_);
    // A weak reference: a waiting watchdog does not keep the session.
    watchdog_.async_wait([weak = weak_from_this()](error_code ec) {
      auto self = weak.lock();
      if (ec || !self) return;
      if (Clock::now() >= self->deadline_) return self->end();
      self->arm();
    });
  }

  tcp::socket socket_;
  asio::steady_timer watchdog_;
  Clock::time_point deadline_ = Clock::time_point::max();
  Clock::time_point armedAt_ = Clock::time_point::max();  // what the watchdog waits for
  Engine& engine_;
  const std::string remote_;
  const bool stranger_;
  beast::flat_buffer buffer_;  // received, not used yet
  HeadScanner scanner_;
  std::optional<Clock::time_point> headDeadline_;
  RequestHead head_;
  std::shared_ptr<Request> request_;  // shared with the worker running its handler
  const RouteOptions* route_ = nullptr;  // of the request admitted, owned by the router
  Clock::time_point bodyDeadline_;
  std::optional<BodyDecoder> decoder_;
  std::string body_;
  std::unique_ptr<UploadReader> upload_;
  HeadFields fields_;    // scratch of the reply's head
  std::string out_;      // the reply's head being written
  std::string outBody_;  // and its body, made for it, or the piece of a streamed one
  std::shared_ptr<const std::string> outKept_;  // or kept by its owner
  BodyStream stream_;    // the producer of a streamed body being sent
  int requests_ = 0;
  bool closeAfter_ = false;
};

// Logs refused connections, at most once a minute, with the count since.
// Safe from every I/O thread.
class RefusalLog {
 public:
  explicit RefusalLog(HttpMetrics& metrics) : metrics_(metrics) {}

  void refused(const std::string& why) {
    metrics_.connectionRefused();
    MutexLock lock(mutex_);
    ++refused_;
    const auto now = Clock::now();
    if (lastLog_ && now - *lastLog_ < kRefusalLogEvery) return;
    logln("HTTP connections refused:", refused_, "since the last such line;", why);
    lastLog_ = now;
    refused_ = 0;
  }

 private:
  HttpMetrics& metrics_;
  Mutex mutex_;
  uint64_t refused_ ACT_GUARDED_BY(mutex_) = 0;
  std::optional<Clock::time_point> lastLog_ ACT_GUARDED_BY(mutex_);
};

// Opens the listening socket of host:port into *fd.
Status openListening(const std::string& host, int port, int* fd) {
  error_code ec;
  tcp::endpoint endpoint(asio::ip::make_address(host, ec), static_cast<uint16_t>(port));
  if (ec) return Status::InvalidInput("listen tcp " + host + ":" + std::to_string(port) + ": " + ec.message());
  int s = ::socket(endpoint.protocol().family(), SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  if (s < 0 && errno == EAFNOSUPPORT && endpoint.address() == asio::ip::address_v6::any()) {
    endpoint = tcp::endpoint(tcp::v4(), static_cast<uint16_t>(port));  // a kernel without IPv6
    s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  }
  const std::string what = "listen tcp :" + std::to_string(port);
  if (s < 0) return systemError(what + ": bind", errno);
  const auto fail = [s, &what](const char* step) {
    const int err = errno;
    ::close(s);
    return systemError(what + step, err);
  };
  const int on = 1, off = 0;
  // The IPv6 wildcard takes IPv4 senders too, whatever the system's default.
  if (endpoint.address().is_v6() && setsockopt(s, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off) != 0)
    return fail(": bind");
  // SO_REUSEADDR only: a second instance must fail to bind, not share the port.
  if (setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
      ::bind(s, endpoint.data(), static_cast<socklen_t>(endpoint.size())) != 0)
    return fail(": bind");
  if (::listen(s, SOMAXCONN) != 0) return fail(": listen");
  *fd = s;
  return Status::OK();
}

// SIGTERM and SIGINT: the signals that stop the service.
sigset_t stopSignals() {
  sigset_t stops;
  sigemptyset(&stops);
  sigaddset(&stops, SIGTERM);
  sigaddset(&stops, SIGINT);
  return stops;
}

// The listening socket, on the first context; each context then accepts on
// a descriptor of its own for it, so a connection starts on the thread that
// took it and a burst of them spreads over every thread.
class Listener {
 public:
  explicit Listener(asio::io_context& first) : acceptor_(first) {}

  // Takes the listening socket fd (closed with the listener).
  Status adopt(int fd) {
    sockaddr_storage address{};
    socklen_t size = sizeof address;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      const int err = errno;
      ::close(fd);
      return systemError("listen: getsockname", err);
    }
    protocol_ = address.ss_family == AF_INET ? tcp::v4() : tcp::v6();
    error_code ec;
    acceptor_.assign(protocol_, fd, ec);
    if (ec) {
      ::close(fd);
      return systemError("listen: assign", ec.value());
    }
    return Status::OK();
  }

  // An acceptor of the listening socket on context, or an error.
  Status acceptorOn(asio::io_context& context, std::unique_ptr<tcp::acceptor>* out) {
    const int fd = fcntl(acceptor_.native_handle(), F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return systemError("listen: dup", errno);
    auto acceptor = std::make_unique<tcp::acceptor>(context);
    error_code ec;
    acceptor->assign(protocol_, fd, ec);
    if (ec) {
      ::close(fd);
      return systemError("listen: assign", ec.value());
    }
    *out = std::move(acceptor);
    return Status::OK();
  }

 private:
  tcp::acceptor acceptor_;
  tcp::acceptor::protocol_type protocol_ = tcp::v6();
};

// Accepts connections on one context for as long as its thread runs.
class Acceptor {
 public:
  Acceptor(std::unique_ptr<tcp::acceptor> acceptor, Engine& engine, RefusalLog& log)
      : acceptor_(std::move(acceptor)), retry_(acceptor_->get_executor()), engine_(engine), log_(log) {}

  void accept() {
    acceptor_->async_accept([this](error_code ec, tcp::socket socket) {
      if (ec == asio::error::no_descriptors || ec.value() == ENFILE) {
        log_.refused("no descriptor left");
        retry_.expires_after(kAcceptRetry);
        retry_.async_wait([this](error_code) { accept(); });
        return;
      }
      if (!ec) admit(std::move(socket));
      accept();
    });
  }

 private:
  // Starts a session for socket, or closes it at once when the cap, or the
  // share of its sender, is full.
  void admit(tcp::socket socket) {
    error_code ec;
    const tcp::endpoint peer = socket.remote_endpoint(ec);
    if (ec) return;
    std::string remote = plainAddress(peer.address()).to_string();
    const bool loopback = isLoopbackAddress(remote);
    const size_t open = engine_.open.load();
    if (open >= engine_.maxConnections || (!loopback && open + kLoopbackReserve >= engine_.maxConnections)) {
      log_.refused(std::to_string(open) + " connections open");
      socket.close(ec);
      return;
    }
    const bool stranger = !loopback && !engine_.router.knownSender(remote);
    if (stranger && !engine_.strangers.take(remote)) {
      engine_.metrics.connectionShed();
      log_.refused(remote + " is outside the allow lists and holds its share of connections");
      socket.close(ec);
      return;
    }
    // Commands the handlers start must not inherit the connection.
    fcntl(socket.native_handle(), F_SETFD, FD_CLOEXEC);
    socket.set_option(tcp::no_delay(true), ec);
    std::make_shared<Session>(std::move(socket), engine_, std::move(remote), stranger)->start();
  }

  std::unique_ptr<tcp::acceptor> acceptor_;
  asio::steady_timer retry_;
  Engine& engine_;
  RefusalLog& log_;
};

// Asks each I/O context to note the question's number; a context whose
// thread is stuck in a handler does not.
class ContextProbe : public IoProbe, public std::enable_shared_from_this<ContextProbe> {
 public:
  explicit ContextProbe(const std::vector<std::unique_ptr<asio::io_context>>& contexts)
      : contexts_(contexts), noted_(contexts.size()) {}

  bool answered() override {
    MutexLock lock(mutex_);
    if (ended_) return false;
    bool all = true;
    for (const auto& n : noted_) all = all && n.load() == asked_;
    ++asked_;
    for (size_t i = 0; i < contexts_.size(); ++i) {
      asio::post(*contexts_[i], [self = shared_from_this(), i, number = asked_] { self->noted_[i] = number; });
    }
    return all;
  }

  // Serving ended: the contexts go.
  void end() {
    MutexLock lock(mutex_);
    ended_ = true;
  }

 private:
  const std::vector<std::unique_ptr<asio::io_context>>& contexts_;
  std::deque<std::atomic<uint64_t>> noted_;
  Mutex mutex_;
  uint64_t asked_ ACT_GUARDED_BY(mutex_) = 0;
  bool ended_ ACT_GUARDED_BY(mutex_) = false;
};

// The workers of a pool at most: handlers wait on the board, a save or a
// peer rather than compute, so a few per CPU, up to the configured bound.
size_t workersFor(int configured, size_t cpus) {
  return std::min(std::max(cpus * kWorkersPerCpu, kFewestWorkers), static_cast<size_t>(std::max(1, configured)));
}

// Raises the soft limit of open files so that the connection cap fits below
// it; returns the connections that fit.
size_t fitConnections() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1024 - kOtherDescriptors;
  const rlim_t want = kMaxConnections + kOtherDescriptors;
  if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < want) {
    limit.rlim_cur = limit.rlim_max == RLIM_INFINITY ? want : std::min<rlim_t>(want, limit.rlim_max);
    setrlimit(RLIMIT_NOFILE, &limit);
    getrlimit(RLIMIT_NOFILE, &limit);
  }
  if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= want) return kMaxConnections;
  return limit.rlim_cur > 2 * kOtherDescriptors ? limit.rlim_cur - kOtherDescriptors : limit.rlim_cur / 2;
}

}  // namespace

Status openPort(ServerOptions* options) {
  const sigset_t stops = stopSignals();
  pthread_sigmask(SIG_BLOCK, &stops, nullptr);
  return openListening(options->host, options->port, &options->listening);
}

Status serve(const Router& router, const ServerOptions& options) {
  // As many I/O threads as CPUs the service may use: more would only take
  // turns on them, and stretch every reply's wait.
  const size_t threads = usableCpus();
  // Before the contexts: the sessions they still hold at the end count down
  // its open connections as they go.
  Engine engine(router, workersFor(options.workers, threads), workersFor(options.peerWorkers, threads),
                options.metrics, fitConnections());
  std::vector<std::unique_ptr<asio::io_context>> contexts;
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> keep;  // run() waits for connections
  for (size_t i = 0; i < threads; ++i) {
    // Only its own thread touches a context's sockets (handlers on workers
    // post back to it), so their operations need no lock.
    contexts.push_back(std::make_unique<asio::io_context>(BOOST_ASIO_CONCURRENCY_HINT_UNSAFE_IO));
    keep.push_back(asio::make_work_guard(*contexts.back()));
  }
  // The signals are taken before the port listens: a stop asked as soon as
  // the port answers must find them taken, not end the process at once.
  asio::signal_set signals(*contexts[0]);
  std::atomic<bool> stopped{false};
  if (options.onStop) {
    signals.add(SIGTERM);
    signals.add(SIGINT);
    signals.async_wait([&](error_code ec, int signal) {
      if (ec) return;
      stopped = true;
      options.onStop(signal == SIGINT ? "interrupted" : "terminated");
      for (auto& io : contexts) io->stop();
    });
  }
  // A stop held since openPort() reaches the signal set now.
  const sigset_t stops = stopSignals();
  pthread_sigmask(SIG_UNBLOCK, &stops, nullptr);
  Listener listener(*contexts[0]);
  int fd = options.listening;
  if (fd < 0) {
    if (Status s = openListening(options.host, options.port, &fd); !s.ok()) return s;
  }
  if (Status s = listener.adopt(fd); !s.ok()) return s;
  RefusalLog refusals(engine.metrics);
  std::vector<std::unique_ptr<Acceptor>> acceptors;
  for (auto& context : contexts) {
    std::unique_ptr<tcp::acceptor> acceptor;
    if (Status s = listener.acceptorOn(*context, &acceptor); !s.ok()) return s;
    acceptors.push_back(std::make_unique<Acceptor>(std::move(acceptor), engine, refusals));
  }
  for (auto& acceptor : acceptors) acceptor->accept();
  // The memory a burst of connections took goes back once none has been open
  // for a while; not at every last close, which a client asking one request
  // per connection makes each time (the trim takes the I/O thread for
  // milliseconds).
  asio::steady_timer trim(*contexts[0]);
  engine.allClosed = [&] {
    asio::post(*contexts[0], [&] {
      trim.expires_after(kTrimAfterIdle);
      trim.async_wait([&](error_code ec) {
        if (!ec && engine.open.load() == 0) malloc_trim(0);
      });
    });
  };
  auto probe = std::make_shared<ContextProbe>(contexts);
  if (options.onListening) options.onListening(probe);
  std::vector<std::thread> io;
  for (auto& context : contexts) {
    io.emplace_back([&context = *context] {
      pthread_setname_np(pthread_self(), kIoThreadName);
      context.run();
    });
  }
  for (auto& t : io) t.join();
  // The sessions the contexts still hold end with them, after this.
  engine.allClosed = nullptr;
  probe->end();
  // The handlers in flight end while their sessions still exist; their
  // replies are never written.
  engine.pool.shutdown();
  engine.peerPool.shutdown();
  return stopped ? Status::OK() : Status::Unavailable("http: Server closed");
}

}  // namespace act
