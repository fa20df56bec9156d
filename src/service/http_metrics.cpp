#include "service/http_metrics.h"

namespace act {

HttpMetrics::HttpMetrics(std::vector<std::string> families, std::function<size_t(std::string_view path)> familyOf)
    : families_(std::move(families)), familyOf_(std::move(familyOf)) {
  families_.push_back("invalid");
  replies_ = std::vector<metrics::Counter>(families_.size() * kClasses);
}

void HttpMetrics::countReply(const std::string* path, int status) {
  const size_t family = path != nullptr ? std::min(familyOf_(*path), families_.size() - 2) : families_.size() - 1;
  const size_t statusClass = status >= 100 && status < 600 ? static_cast<size_t>(status / 100 - 1) : kClasses - 1;
  replies_[family * kClasses + statusClass].inc();
}

void HttpMetrics::addTo(metrics::Registry& registry) const {
  static constexpr const char* kHelp = "HTTP replies sent, by route family and status class.";
  for (size_t f = 0; f < families_.size(); ++f) {
    for (size_t c = 0; c < kClasses; ++c) {
      registry.add("activation_service_http_requests_total", kHelp, replies_[f * kClasses + c],
                   {{"route", families_[f]}, {"code", std::to_string(c + 1) + "xx"}});
    }
  }
  registry.add("activation_service_http_connections_open", "HTTP connections open now.", open_);
  registry.add("activation_service_http_connections_refused_total",
               "HTTP connections closed at once because the connection cap was reached or no descriptor was left.",
               refused_);
  registry.add("activation_service_http_connections_over_share_total",
               "HTTP connections of senders outside the allow lists closed at once: the sender's share, or "
               "all such senders' share, was full.",
               shed_);
}

}  // namespace act
