// ProductInfoUploader: brings every saved product info to the manufacturing
// server, trying again until the server accepts it or a newer save replaces
// it (UploadSchedule says which text and when).
//
// A save offers the text it wrote (under the save lock, so the numbers follow
// the file's order) and may then wait a bounded time for its first try. The
// tries run on the uploader's own task, one at a time, each bounded by
// kProductInfoUploadTimeout; pauses go through the clock seam and a new save
// or the stop ends them at once. The text the server accepted is kept in
// kAcceptedProductInfoFile, so a save the server has not accepted is still
// pending after a restart or a kill (the saved file is the newest text).
//
// Owned by main: start() after the product info is read, stop() at the
// orderly stop. Safe for concurrent use without external synchronization.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "metrics/registry.h"
#include "platform/mutex.h"
#include "platform/stop_signal.h"
#include "platform/task.h"
#include "productdata/mfg_client.h"
#include "productdata/upload_schedule.h"

namespace act {

// How long an operator's click waits for its save's first try before it is
// answered "upload pending".
inline constexpr std::chrono::seconds kClickUploadWait{3};
// How long the activation waits for its upload: the try's own bound, and a
// little for the try under way before it to end.
inline constexpr std::chrono::seconds kActivationUploadWait{kProductInfoUploadTimeout + std::chrono::seconds(2)};

class ProductInfoUploader {
 public:
  // server: the address the endpoint names follow.
  explicit ProductInfoUploader(std::string server) : server_(std::move(server)) {}
  // stop().
  ~ProductInfoUploader();
  ProductInfoUploader(const ProductInfoUploader&) = delete;
  ProductInfoUploader& operator=(const ProductInfoUploader&) = delete;

  // Reads the accepted text and the saved record from the working directory
  // (a saved record that differs is pending and tried at once) and starts the
  // task. Once; later calls, and calls after stop(), do nothing.
  void start();
  // Ends the task and waits for it (a try under way ends within its bound,
  // or at once when the HTTP client stops). Calling it again does nothing.
  void stop();

  // A save wrote text: it becomes the text to upload. Returns the save's number.
  uint64_t offer(const std::string& text);
  // Waits up to wait for the first try of save: OK when the server holds its
  // text (or a newer one), the failed try's error, an error saying there was
  // no answer within the wait, or one saying the uploader is not running.
  Status awaitFirstTry(uint64_t save, std::chrono::milliseconds wait);

  UploadState state() const;
  // The text the server last accepted; "" when none is known.
  std::string lastSent() const;

  // activation_service_product_info_upload_* figures.
  void addMetricsTo(metrics::Registry& registry) const;

 private:
  // The task's loop; stop() ends it through quit_ and wake_.
  void run() ACT_EXCLUDES(mutex_);

  const std::string server_;
  mutable Mutex mutex_;
  CondVar changed_;  // a save was offered, a try ended, or the stop
  UploadSchedule schedule_ ACT_GUARDED_BY(mutex_);
  bool started_ ACT_GUARDED_BY(mutex_) = false;  // start() or stop() was called
  bool quit_ ACT_GUARDED_BY(mutex_) = false;
  std::shared_ptr<StopSignal> wake_ ACT_GUARDED_BY(mutex_);  // ends the task's pause
  Task task_;
};

}  // namespace act
