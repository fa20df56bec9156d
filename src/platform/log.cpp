#include "platform/log.h"

#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <atomic>
#include <charconv>

namespace act {
namespace {

spdlog::logger& logger() {
  static const std::shared_ptr<spdlog::logger> instance = [] {
    auto l = std::make_shared<spdlog::logger>("activation", std::make_shared<spdlog::sinks::stderr_sink_mt>());
    l->set_pattern("%Y/%m/%d %H:%M:%S %v");
    l->flush_on(spdlog::level::trace);
    return l;
  }();
  return *instance;
}

std::atomic<LogLevel> threshold{LogLevel::info};

}  // namespace

void setLogLevel(LogLevel level) { threshold.store(level); }

bool logEnabled(LogLevel level) { return static_cast<int>(level) <= static_cast<int>(threshold.load()); }

std::string logText(double d) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, d);
  return std::string(buf, r.ptr);
}

void logMessage(LogLevel level, std::string message) {
  if (!logEnabled(level)) return;
  // The sink ends every line itself, so a message's own final line feed goes.
  if (!message.empty() && message.back() == '\n') message.pop_back();
  logger().info(message);
}

std::string formatText(std::string_view format, const std::string* operands, size_t count) {
  std::string out;
  size_t next = 0;
  for (size_t i = 0; i < format.size(); ++i) {
    char c = format[i];
    if (c == '%' && i + 1 < format.size()) {
      char verb = format[i + 1];
      if (verb == '%') {
        out += '%';
        ++i;
        continue;
      }
      if (verb == 's' || verb == 'v' || verb == 'd') {
        out += next < count ? operands[next] : "%!" + std::string(1, verb) + "(MISSING)";
        ++next;
        ++i;
        continue;
      }
    }
    out += c;
  }
  return out;
}

}  // namespace act
