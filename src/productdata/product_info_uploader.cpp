#include "productdata/product_info_uploader.h"

#include "platform/env.h"
#include "platform/file_util.h"
#include "platform/log.h"
#include "platform/workdir_files.h"
#include "productdata/upload_words.h"

namespace act {
ProductInfoUploader::~ProductInfoUploader() { stop(); }

void ProductInfoUploader::start() {
  std::string accepted, saved;
  readWholeFile(kAcceptedProductInfoFile, &accepted);  // none: nothing is known to be accepted
  const bool haveSaved = readWholeFile(kProductInfoFile, &saved).ok();
  MutexLock lock(mutex_);
  if (std::exchange(started_, true)) return;
  // The file's time is when the server accepted what it holds.
  schedule_ = UploadSchedule(accepted, modifiedTime(kAcceptedProductInfoFile));
  if (haveSaved && !saved.empty()) schedule_.offer(saved, env().clock->now());
  if (schedule_.state().pending) logln("Product info not yet accepted by the manufacturing server: uploading it");
  wake_ = std::make_shared<StopSignal>();
  task_.start("info-upload", [this](const StopSignal&) { run(); });
}

void ProductInfoUploader::stop() {
  {
    MutexLock lock(mutex_);
    started_ = quit_ = true;
    if (wake_) wake_->fire();
    changed_.notifyAll();
  }
  task_.stop();
}

uint64_t ProductInfoUploader::offer(const std::string& text) {
  MutexLock lock(mutex_);
  const uint64_t save = schedule_.offer(text, env().clock->now());
  if (wake_) {
    wake_->fire();  // a pause under way ends: the save is tried at once
    wake_ = std::make_shared<StopSignal>();
  }
  changed_.notifyAll();
  return save;
}

Status ProductInfoUploader::awaitFirstTry(uint64_t save, std::chrono::milliseconds wait) {
  MutexLock lock(mutex_);
  std::optional<Status> outcome = schedule_.firstTry(save);
  // Running from start() until stop().
  if (!outcome && (!started_ || quit_)) return Status::Unavailable("the uploader is not running");
  if (!outcome) {
    auto settled = [&]() ACT_REQUIRES(mutex_) { return quit_ || (outcome = schedule_.firstTry(save)); };
    changed_.waitFor(mutex_, wait, settled);
  }
  if (outcome) return *outcome;
  if (quit_) return Status::Stopping();
  return Status::Unavailable("no answer from the manufacturing server within " +
                       std::to_string(std::chrono::duration_cast<std::chrono::seconds>(wait).count()) + " s");
}

UploadState ProductInfoUploader::state() const {
  MutexLock lock(mutex_);
  return schedule_.state();
}

std::string ProductInfoUploader::lastSent() const {
  MutexLock lock(mutex_);
  return schedule_.accepted();
}

void ProductInfoUploader::run() {
  MutexLock lock(mutex_);
  while (!quit_) {
    const auto now = env().clock->now();
    if (std::optional<UploadSchedule::Try> attempt = schedule_.begin(now)) {
      lock.unlock();
      long refusedWith = 0;
      const Status result = postProductInfo(server_, attempt->text, &refusedWith);
      if (result.ok()) {
        if (Status kept = writeFileAtomically(kAcceptedProductInfoFile, attempt->text); !kept.ok())
          logln(LogLevel::error, "Cannot keep the accepted product info:", kept);
      }
      lock.lock();
      const UploadState before = schedule_.state();
      // The pages keep the operator's words; the log keeps the server's.
      const Status shown = uploadRefusal(result, refusedWith);
      schedule_.end(*attempt, result, env().clock->now(), shown.message());
      if (!shown.ok() && shown.message() != before.lastError) {
        logln(LogLevel::warning, "Product info upload not accepted, trying again:", result);
      } else if (result.ok() && before.tries > 0) {
        logln("Product info accepted by the manufacturing server after", before.tries + 1, "tries");
      }
      changed_.notifyAll();
      continue;
    }
    const std::optional<UploadSchedule::Time> due = schedule_.nextTry();
    if (!due) {
      changed_.wait(mutex_, [this]() ACT_REQUIRES(mutex_) { return quit_ || schedule_.nextTry().has_value(); });
      continue;
    }
    const std::shared_ptr<StopSignal> wake = wake_;
    lock.unlock();
    env().clock->sleepFor(std::chrono::ceil<std::chrono::milliseconds>(*due - now), wake.get());
    lock.lock();
  }
}

void ProductInfoUploader::addMetricsTo(metrics::Registry& registry) const {
  registry.addRead("activation_service_product_info_upload_pending",
                   "1 while a saved product info waits for the manufacturing server's acceptance.",
                   metrics::Type::gauge, [this] {
                     return std::vector<metrics::Sample>{{{}, state().pending ? 1.0 : 0.0}};
                   });
  registry.addRead("activation_service_product_info_upload_pending_age_seconds",
                   "Age of the oldest save not yet accepted by the manufacturing server; 0 when none.",
                   metrics::Type::gauge, [this] {
                     const UploadState s = state();
                     const double age = s.pendingSince ? std::chrono::duration<double>(env().clock->now() -
                                                                                       *s.pendingSince).count()
                                                       : 0.0;
                     return std::vector<metrics::Sample>{{{}, age}};
                   });
  registry.addRead("activation_service_product_info_upload_tries_total",
                   "Tries of the product info upload, by outcome.", metrics::Type::counter, [this] {
                     const UploadState s = state();
                     return std::vector<metrics::Sample>{{{{"outcome", "accepted"}}, double(s.accepted)},
                                                         {{{"outcome", "failed"}}, double(s.failed)}};
                   });
}

}  // namespace act
