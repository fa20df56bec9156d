#include "platform/log.h"

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <atomic>
#include <cctype>
#include <charconv>
#include <cstdlib>

#include "platform/ascii_case.h"
#include "platform/log_repeats.h"
#include "platform/mutex.h"

namespace act {
namespace {

spdlog::level::level_enum spdlogLevel(LogLevel level) {
  switch (level) {
    case LogLevel::error: return spdlog::level::err;
    case LogLevel::warning: return spdlog::level::warn;
    case LogLevel::info: return spdlog::level::info;
    case LogLevel::debug: return spdlog::level::debug;
  }
  return spdlog::level::info;
}

// "%*": the journal's priority prefix of the line's level.
class PriorityFlag : public spdlog::custom_flag_formatter {
 public:
  // The digits are syslog priorities, which the journal reads at the start of a line: 3 error, 4
  // warning, 6 information, 7 debug. The append relies on each prefix being three bytes long.
  void format(const spdlog::details::log_msg& msg, const std::tm&, spdlog::memory_buf_t& dest) override {
    const char* prefix = "<6>";
    switch (msg.level) {
      case spdlog::level::critical:
      case spdlog::level::err: prefix = "<3>"; break;
      case spdlog::level::warn: prefix = "<4>"; break;
      case spdlog::level::debug:
      case spdlog::level::trace: prefix = "<7>"; break;
      default: break;
    }
    dest.append(prefix, prefix + 3);
  }
  // spdlog copies a pattern formatter by cloning its custom flags.
  std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<PriorityFlag>(); }
};

std::shared_ptr<spdlog::logger> makeLogger(spdlog::sink_ptr sink, bool journal) {
  auto l = std::make_shared<spdlog::logger>("activation", std::move(sink));
  auto formatter = std::make_unique<spdlog::pattern_formatter>();
  // The flag is added before the pattern is set, because set_pattern looks up custom flags as it
  // parses.
  formatter->add_flag<PriorityFlag>('*').set_pattern(journal ? "%*%Y/%m/%d %H:%M:%S %v" : "%Y/%m/%d %H:%M:%S %v");
  l->set_formatter(std::move(formatter));
  // logEnabled has already filtered by level, so the logger lets every line pass, and flushes
  // after each one.
  l->set_level(spdlog::level::trace);
  l->flush_on(spdlog::level::trace);
  return l;
}

// The logger and the fold of repeats, changed together.
struct Output {
  Output() {
    const char* journal = std::getenv("JOURNAL_STREAM");
    logger = makeLogger(std::make_shared<spdlog::sinks::stderr_sink_mt>(), journal != nullptr && *journal != '\0');
  }
  Mutex mutex;
  std::shared_ptr<spdlog::logger> logger ACT_GUARDED_BY(mutex);
  RepeatFolder repeats ACT_GUARDED_BY(mutex);
};

// Never destroyed: tasks may still log while the process exits.
Output& output() {
  static Output* o = new Output;
  return *o;
}

std::atomic<LogLevel> threshold{LogLevel::info};

}  // namespace

void setLogLevel(LogLevel level) { threshold.store(level); }

// Relies on the numeric order of LogLevel: a level passes when its number is not above the
// threshold's.
bool logEnabled(LogLevel level) { return static_cast<int>(level) <= static_cast<int>(threshold.load()); }

// Full names only: "warn" gives nullopt, which leaves the choice of a fallback to the caller.
std::optional<LogLevel> parseLogLevel(std::string_view name) {
  const std::string lower = toLowerAscii(name);
  if (lower == "error") return LogLevel::error;
  if (lower == "warning") return LogLevel::warning;
  if (lower == "info") return LogLevel::info;
  if (lower == "debug") return LogLevel::debug;
  return std::nullopt;
}

void redirectLog(std::ostream& out, bool journal) {
  Output& o = output();
  MutexLock lock(o.mutex);
  o.logger = makeLogger(std::make_shared<spdlog::sinks::ostream_sink_mt>(out, true), journal);
  o.repeats = RepeatFolder();
}

std::string logText(double d) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, d);
  return std::string(buf, r.ptr);
}

std::string escapeControlBytes(std::string_view message) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(message.size());
  for (char c : message) {
    // char may be signed; unsigned, the byte 0xc3 is 195 and not negative, so UTF-8 text passes
    // unchanged and the shifts below index kHex correctly.
    const auto b = static_cast<unsigned char>(c);
    if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else if ((b < 0x20 && c != '\t') || b == 0x7f) {
      // The escape byte 0x1b becomes "\x1b": the high half is 1, the low half 11, which is 'b'.
      out += "\\x";
      out += kHex[b >> 4];
      out += kHex[b & 0xf];
    } else {
      out += c;
    }
  }
  return out;
}

void logMessage(LogLevel level, std::string message) {
  if (!logEnabled(level)) return;
  // The sink ends every line itself, so a message's own final line feed goes.
  if (!message.empty() && message.back() == '\n') message.pop_back();
  std::string line = escapeControlBytes(message);
  Output& o = output();
  MutexLock lock(o.mutex);
  for (const RepeatFolder::Line& l : o.repeats.add(level, std::move(line), std::chrono::steady_clock::now())) {
    o.logger->log(spdlogLevel(l.level), l.text);
  }
}

// Operands are already text, so the three verbs act alike. "%s of %d" with the single operand "a"
// gives "a of %!d(MISSING)". Surplus operands are ignored, and an unknown verb or a final lone '%'
// is copied as it stands.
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
