#include "service/static_files.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <map>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/ascii_case.h"
#include "platform/env.h"
#include "platform/file_util.h"
#include "platform/instance_id.h"

namespace act {
namespace {

void notFound(Response& response) {
  replyPlainText(response, 404, "404 page not found\n");
}

std::string realPath(const std::string& path) {
  char buf[PATH_MAX];
  return realpath(path.c_str(), buf) != nullptr ? std::string(buf) : std::string();
}

std::string httpDate(time_t t) {
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return buf;
}

// Parses the three date forms HTTP allows; returns -1 when none fits.
time_t parseHttpDate(const std::string& text) {
  static const char* const kForms[] = {"%a, %d %b %Y %H:%M:%S GMT", "%A, %d-%b-%y %H:%M:%S GMT", "%a %b %d %H:%M:%S %Y"};
  for (const char* form : kForms) {
    std::tm tm{};
    const char* end = strptime(text.c_str(), form, &tm);
    if (end != nullptr && *end == '\0') return timegm(&tm);
  }
  return -1;
}

std::string escapeHtml(const std::string& s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&#34;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string escapePathSegment(const std::string& s) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~' || c == '/') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

void listFolder(const std::string& dir, Response& response) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string name = e->d_name;
      if (name == "." || name == "..") continue;
      struct stat st {};
      if (stat((dir + "/" + name).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) name += "/";
      names.push_back(name);
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  std::string body = "<pre>\n";
  for (const auto& name : names)
    body += "<a href=\"" + escapeHtml(escapePathSegment(name)) + "\">" + escapeHtml(name) + "</a>\n";
  body += "</pre>\n";
  response.contentType = "text/html; charset=utf-8";
  response.body = std::move(body);
}

// What tells one state of a file from another: a rewrite changes the change
// time (which no one can set back), a replacement the inode.
struct FileStamp {
  dev_t dev;
  ino_t ino;
  off_t size;
  timespec mtime;
  timespec ctime;

  explicit FileStamp(const struct stat& st)
      : dev(st.st_dev), ino(st.st_ino), size(st.st_size), mtime(st.st_mtim), ctime(st.st_ctim) {}
  bool operator==(const FileStamp& o) const {
    return dev == o.dev && ino == o.ino && size == o.size && mtime.tv_sec == o.mtime.tv_sec &&
           mtime.tv_nsec == o.mtime.tv_nsec && ctime.tv_sec == o.ctime.tv_sec && ctime.tv_nsec == o.ctime.tv_nsec;
  }
};

}  // namespace

// The contents of the files served last, by resolved path, each with the
// stamp of the file it was read from; a file whose stamp differs is read
// again. File times tick coarsely, so two writes close together can leave the
// same stamp: a file changed in the last seconds is read every time. Small
// files only, and a bounded number of them. Safe from many threads.
//
// Each thread also keeps a few entries of its own, holding the bytes through
// a reference count of its own and the texts a reply takes from the stamp:
// threads serving the same file then take no lock and write no shared cache
// line.
class StaticFolder::FileCache {
 public:
  // What a reply of a file in one state is made of.
  struct Served {
    std::string lastModified;  // the stamp's modification time as HTTP writes it
    std::string contentType;   // by the extension, else sniffed
    std::shared_ptr<const std::string> content;  // null when the file cannot be read
  };

  FileCache() : id_(newInstanceId()) {}

  // What a reply of the file at path with stamp is made of: the calling
  // thread's own entry when it has one for that stamp, else made now into
  // *fresh (and kept as the thread's when the shared cache keeps the bytes).
  const Served& served(const std::string& path, const FileStamp& stamp, Served* fresh) {
    thread_local std::vector<ThreadEntry> entries;
    thread_local size_t replaced = 0;
    for (const ThreadEntry& e : entries)
      if (e.owner == id_ && e.stamp == stamp && e.path == path) return e.served;
    bool kept = false;
    fresh->lastModified = httpDate(stamp.mtime.tv_sec);
    fresh->content = content(path, stamp, &kept);
    if (fresh->content) {
      fresh->contentType = contentTypeForExtension(path);
      if (fresh->contentType.empty()) fresh->contentType = sniffContentType(*fresh->content);
    }
    if (!kept) return *fresh;
    // The thread's own count: its references to the bytes are counted apart.
    auto own = std::make_shared<const std::shared_ptr<const std::string>>(fresh->content);
    ThreadEntry entry{id_, path, stamp, *fresh};
    entry.served.content = std::shared_ptr<const std::string>(own, own->get());
    for (ThreadEntry& e : entries) {
      if (e.owner == id_ && e.path == path) return (e = std::move(entry)).served;
    }
    if (entries.size() < kThreadFiles) return entries.emplace_back(std::move(entry)).served;
    ThreadEntry& slot = entries[replaced++ % kThreadFiles];
    slot = std::move(entry);
    return slot.served;
  }

 private:
  // The file's content: from the cache when it was read after the file had
  // stamp, else read now (and kept under stamp: should the file change
  // meanwhile, its new stamp never matches, so nothing stale is served).
  // Returns null when the file cannot be read; *kept tells whether the
  // cache holds what it returns.
  std::shared_ptr<const std::string> content(const std::string& path, const FileStamp& stamp, bool* kept) {
    {
      MutexLock lock(mutex_);
      auto it = files_.find(path);
      *kept = it != files_.end() && it->second.stamp == stamp;
      if (*kept) return it->second.content;
    }
    auto text = std::make_shared<std::string>();
    if (!readWholeFile(path, text.get()).ok()) return nullptr;
    if (text->size() <= kMaxFileSize && settled(stamp)) {
      MutexLock lock(mutex_);
      if (files_.size() >= kMaxFiles && files_.count(path) == 0) files_.clear();
      files_.insert_or_assign(path, Entry{stamp, text});
      *kept = true;
    }
    return text;
  }

  static constexpr size_t kMaxFileSize = 256 * 1024;
  static constexpr size_t kMaxFiles = 64;
  static constexpr size_t kThreadFiles = 8;  // of each thread
  static constexpr time_t kSettleSeconds = 2;
  struct Entry {
    FileStamp stamp;
    std::shared_ptr<const std::string> content;
  };
  struct ThreadEntry {
    uint64_t owner;  // id_ of the cache it was made from
    std::string path;
    FileStamp stamp;
    Served served;
  };

  static bool settled(const FileStamp& stamp) {
    const time_t now = std::chrono::system_clock::to_time_t(env().clock->now());
    return std::max(stamp.mtime.tv_sec, stamp.ctime.tv_sec) + kSettleSeconds < now;
  }

  const uint64_t id_;
  Mutex mutex_;
  std::map<std::string, Entry> files_ ACT_GUARDED_BY(mutex_);
};

StaticFolder::StaticFolder(std::string folder)
    : folder_(std::move(folder)), cache_(std::make_unique<FileCache>()) {}

StaticFolder::~StaticFolder() = default;

const std::string& StaticFolder::root() {
  // Once resolved it never changes: requests read it without the lock.
  if (resolved_.load(std::memory_order_acquire)) return root_;
  MutexLock lock(mutex_);
  if (!resolved_.load(std::memory_order_relaxed)) {
    root_ = realPath(folder_);
    if (!root_.empty()) resolved_.store(true, std::memory_order_release);
  }
  return root_;
}

namespace {

// The resolved path of rel ("/" and a path) below root. A name right in the
// folder that is not a link is itself: no walk of the path is needed, and
// *st is its status then (else *known is false).
std::string resolveBelow(const std::string& root, const std::string& rel, struct stat* st, bool* known) {
  std::string path = root + rel;
  *known = rel.size() > 1 && rel.find('/', 1) == std::string::npos && rel != "/." && lstat(path.c_str(), st) == 0 &&
           !S_ISLNK(st->st_mode);
  return *known ? path : realPath(path);
}

}  // namespace

std::string contentTypeForExtension(const std::string& name) {
  static const std::pair<const char*, const char*> kTypes[] = {
      {".css", "text/css; charset=utf-8"},   {".js", "text/javascript; charset=utf-8"},
      {".html", "text/html; charset=utf-8"}, {".htm", "text/html; charset=utf-8"},
      {".json", "application/json"},         {".svg", "image/svg+xml"},
      {".png", "image/png"},                 {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},               {".gif", "image/gif"},
      {".ico", "image/vnd.microsoft.icon"},  {".woff2", "font/woff2"},
      {".woff", "font/woff"},                {".txt", "text/plain; charset=utf-8"},
      {".map", "application/json"},          {".wasm", "application/wasm"},
  };
  size_t dot = name.rfind('.');
  if (dot == std::string::npos || name.find('/', dot) != std::string::npos) return "";
  const std::string ext = toLowerAscii(name.substr(dot));
  for (const auto& [e, type] : kTypes)
    if (ext == e) return type;
  return "";
}

void StaticFolder::serve(size_t prefixLength, const Request& request, Response& response) {
  std::string rel = request.path.substr(std::min(prefixLength, request.path.size()));
  if (rel.empty() || rel[0] != '/') rel.insert(rel.begin(), '/');
  // Refuse rather than resolve anything that could climb: ".." segments, NUL,
  // and backslashes; escaped forms were decoded before we get here.
  if (rel.find('\0') != std::string::npos || rel.find('\\') != std::string::npos) return notFound(response);
  for (size_t start = 0; start <= rel.size();) {
    size_t end = std::min(rel.find('/', start), rel.size());
    if (std::string_view(rel).substr(start, end - start) == "..") return notFound(response);
    start = end + 1;
  }

  const std::string& root = this->root();
  if (root.empty()) return notFound(response);
  struct stat st {};
  bool known = false;
  const std::string target = resolveBelow(root, rel, &st, &known);
  const bool inside = target == root || (target.size() > root.size() && target.starts_with(root) &&
                                          target[root.size()] == '/');
  if (target.empty() || !inside) return notFound(response);
  if (!known && stat(target.c_str(), &st) != 0) return notFound(response);
  std::string file = target;
  if (S_ISDIR(st.st_mode)) {
    if (!request.path.ends_with("/")) {
      std::string base = request.path.substr(request.path.rfind('/') + 1);
      response.status = 301;
      response.setHeader("Location", escapePathSegment(base) + "/");
      return;
    }
    std::string index = target + "/index.html";
    struct stat ist {};
    if (stat(index.c_str(), &ist) != 0 || !S_ISREG(ist.st_mode)) return listFolder(target, response);
    file = index;
    st = ist;
  }
  if (!S_ISREG(st.st_mode)) return notFound(response);

  FileCache::Served fresh;
  const FileCache::Served& served = cache_->served(file, FileStamp(st), &fresh);
  response.setHeader("Last-Modified", served.lastModified);
  std::string since = request.header("If-Modified-Since");
  if (!since.empty() && request.header("If-None-Match").empty()) {
    time_t t = parseHttpDate(since);
    if (t >= 0 && st.st_mtime <= t) {
      response.status = 304;
      return;
    }
  }
  if (!served.content) return notFound(response);
  response.contentType = served.contentType;
  response.keptBody = served.content;
}

}  // namespace act
