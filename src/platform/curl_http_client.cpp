/*
 * Runs blocking HTTP requests over libcurl on pooled easy handles. The request methods all go
 * through perform(), which takes a handle, sets its options, runs the transfer and gives the
 * handle back before turning the result into a Status. Body bytes reach the caller's sink through
 * onData, while onProgress watches the stop flag. The handles of one client share DNS and TLS
 * session data, guarded by one mutex for each kind of data.
 */
#include "platform/curl_http_client.h"

#include <atomic>
#include <mutex>

#include "platform/socket_http_channel.h"

namespace act {
namespace {

// Idle handles kept beyond this are closed, which bounds the open connections.
constexpr size_t kMaxIdleHandles = 8;

// What the libcurl callbacks see of one request. It lives on perform()'s stack and points to the
// caller's sink, so it is valid only while that call runs.
struct Transfer {
  const std::function<bool(std::string_view)>* sink;
  const std::atomic<bool>* stopping;
  bool aborted = false;
};

// Hands each received piece to the sink. Returning fewer bytes than were delivered makes libcurl
// end the transfer with a write error; aborted lets perform() tell a refusal by the sink from a
// network failure.
size_t onData(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  if (!(*transfer->sink)(std::string_view(data, size * count))) {
    transfer->aborted = true;
    return 0;
  }
  return size * count;
}

// Called at least once a second while a transfer runs; a non-zero result ends it.
int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<Transfer*>(user)->stopping->load() ? 1 : 0;
}

}  // namespace

CurlHttpClient::CurlHttpClient() {
  static std::once_flag once;
  // The global initialisation is for the whole process, so several clients, even when constructed
  // at once on different threads, run it a single time.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  share_ = curl_share_init();
  curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &CurlHttpClient::lockShare);
  curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &CurlHttpClient::unlockShare);
  // Gives the static lock callbacks their client, whose shareLocks_ they index by the kind of data
  // being locked.
  curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
  curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
}

CurlHttpClient::~CurlHttpClient() {
  // The handles go first, because libcurl refuses to clean up a share that is still attached to a
  // handle.
  for (CURL* handle : idle_) curl_easy_cleanup(handle);
  curl_share_cleanup(share_);
}

void CurlHttpClient::lockShare(CURL*, curl_lock_data data, curl_lock_access, void* self) {
  static_cast<CurlHttpClient*>(self)->shareLocks_[data].lock();
}

void CurlHttpClient::unlockShare(CURL*, curl_lock_data data, void* self) {
  static_cast<CurlHttpClient*>(self)->shareLocks_[data].unlock();
}

CURL* CurlHttpClient::takeHandle() {
  {
    MutexLock lock(poolMutex_);
    if (!idle_.empty()) {
      CURL* handle = idle_.back();
      idle_.pop_back();
      // The options must go, since they still point to locals of the perform() call that used the
      // handle last.
      curl_easy_reset(handle);  // keeps the handle's open connections
      return handle;
    }
  }
  return curl_easy_init();
}

void CurlHttpClient::giveBack(CURL* handle) {
  {
    MutexLock lock(poolMutex_);
    if (idle_.size() < kMaxIdleHandles) {
      idle_.push_back(handle);
      return;
    }
  }
  curl_easy_cleanup(handle);
}

Status CurlHttpClient::perform(const std::string& url, std::chrono::milliseconds timeout,
                               const std::string* contentType, const std::string* post,
                               const std::function<bool(std::string_view)>& sink, long* status) {
  // Errors name the request: Get "http://...": ...
  const std::string where = std::string(post != nullptr ? "Post" : "Get") + " \"" + url + "\": ";
  // Once stop() has been called, new requests end here; those already running end through
  // onProgress.
  if (stopping_) return Status::Stopping().withPrefix(where);
  CURL* handle = takeHandle();
  if (handle == nullptr) return Status::Unavailable("cannot start an HTTP request");
  char error[CURL_ERROR_SIZE] = "";
  Transfer transfer{&sink, &stopping_};
  curl_slist* headers = nullptr;
  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  curl_easy_setopt(handle, CURLOPT_SHARE, share_);
  // Keeps libcurl from using signals for its timeouts, which is unsafe in a process with several
  // threads.
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &onData);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);
  // Progress reports are off by default, and without them onProgress would not run and stop()
  // could not end a transfer.
  curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, &onProgress);
  curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &transfer);
  if (timeout.count() > 0) {
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeout.count()));
  } else {
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, static_cast<long>(kStallLimit.count()));
    // With the time below, this ends a transfer that stays under 1 byte per second for 20 seconds.
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, static_cast<long>(kStallLimit.count()));
  }
  if (post != nullptr) {
    headers = curl_slist_append(headers, ("Content-Type: " + *contentType).c_str());
    headers = curl_slist_append(headers, "Expect:");  // send the body at once
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(post->size()));
    // libcurl does not copy the body, so *post must live until the transfer ends. The explicit
    // size set before lets it contain zero bytes.
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, post->data());
  }

  CURLcode code = curl_easy_perform(handle);
  *status = 0;
  // A reply such as 404 still yields OK from perform(), so callers must look at *status as well.
  // It stays 0 when no response arrived.
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, status);
  // The list may be freed only after the transfer, because the handle refers to it and does not
  // copy it.
  curl_slist_free_all(headers);
  giveBack(handle);

  if (code == CURLE_OK) return Status::OK();
  if (code == CURLE_ABORTED_BY_CALLBACK) return Status::Stopping().withPrefix(where);
  if (transfer.aborted) return Status::Unavailable(where + "reading the reply was aborted");
  // The error buffer holds the more detailed text but may be left empty, in which case the general
  // text for the code is used.
  const char* text = error[0] != '\0' ? error : curl_easy_strerror(code);
  return Status::Unavailable(where + text);
}

Status CurlHttpClient::get(const std::string& url, std::chrono::milliseconds timeout, HttpReply* reply) {
  reply->body.clear();
  auto append = [reply](std::string_view piece) {
    reply->body.append(piece);
    return true;
  };
  return perform(url, timeout, nullptr, nullptr, append, &reply->status);
}

Status CurlHttpClient::post(const std::string& url, const std::string& contentType, const std::string& body,
                            std::chrono::milliseconds timeout, HttpReply* reply) {
  reply->body.clear();
  auto append = [reply](std::string_view piece) {
    reply->body.append(piece);
    return true;
  };
  return perform(url, timeout, &contentType, &body, append, &reply->status);
}

Status CurlHttpClient::download(const std::string& url, std::chrono::milliseconds timeout,
                                const std::function<bool(std::string_view)>& sink, long* status) {
  return perform(url, timeout, nullptr, nullptr, sink, status);
}

std::unique_ptr<HttpChannel> CurlHttpClient::channel(const std::string& host, int port) {
  return std::make_unique<SocketHttpChannel>(host, port);
}

}  // namespace act
