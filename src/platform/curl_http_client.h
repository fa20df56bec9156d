// CurlHttpClient: the production HttpClient, over libcurl.
//
// Finished requests hand their easy handle back to a pool, and the next request
// takes it again with its open connections, so connections are reused. All
// handles share one DNS cache and TLS session cache (libcurl cannot share its
// connection cache between threads, hence the pool). The proxy variables of
// the environment (http_proxy, https_proxy, no_proxy, all_proxy) are honoured.
// A request with a time limit gets the same limit on connecting. One without
// has no overall limit, so a large body on a slow line still arrives, but it
// ends with an error when connecting, or receiving nothing at all, takes
// kStallLimit: a server that accepts and then never answers cannot hold a
// request (or the start-up waiting for the catalog) for ever.
// Safe for concurrent use without external synchronization.
#pragma once

#include <curl/curl.h>

#include <array>
#include <atomic>
#include <vector>

#include "platform/http_client.h"
#include "platform/mutex.h"

namespace act {

inline constexpr std::chrono::seconds kStallLimit{20};

class CurlHttpClient : public HttpClient {
 public:
  CurlHttpClient();
  ~CurlHttpClient() override;
  CurlHttpClient(const CurlHttpClient&) = delete;
  CurlHttpClient& operator=(const CurlHttpClient&) = delete;

  Status get(const std::string& url, std::chrono::milliseconds timeout, HttpReply* reply) override;
  Status post(const std::string& url, const std::string& contentType, const std::string& body,
              std::chrono::milliseconds timeout, HttpReply* reply) override;
  Status download(const std::string& url, std::chrono::milliseconds timeout,
                  const std::function<bool(std::string_view)>& sink, long* status) override;
  void stop() override { stopping_ = true; }
  // A SocketHttpChannel: one request at a time needs none of libcurl's
  // machinery, and the caller may write the request from one thread and
  // read the reply on another.
  std::unique_ptr<HttpChannel> channel(const std::string& host, int port) override;

 private:
  // Sends one request; post is null for a GET. Returns the transport error.
  Status perform(const std::string& url, std::chrono::milliseconds timeout, const std::string* contentType,
                 const std::string* post, const std::function<bool(std::string_view)>& sink, long* status);
  CURL* takeHandle();
  void giveBack(CURL* handle);
  // libcurl takes a share lock in one callback and gives it back in another,
  // a pairing the analysis cannot follow.
  static void lockShare(CURL* handle, curl_lock_data data, curl_lock_access access, void* self)
      ACT_NO_THREAD_SAFETY_ANALYSIS;
  static void unlockShare(CURL* handle, curl_lock_data data, void* self) ACT_NO_THREAD_SAFETY_ANALYSIS;

  std::atomic<bool> stopping_{false};
  CURLSH* share_;
  std::array<Mutex, CURL_LOCK_DATA_LAST> shareLocks_;
  Mutex poolMutex_;
  std::vector<CURL*> idle_ ACT_GUARDED_BY(poolMutex_);
};

}  // namespace act
