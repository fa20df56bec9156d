#include "fuzz/support.h"

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "platform/env.h"

namespace act::fuzz {

std::set<std::string> entryNames(const std::string& folder) {
  std::set<std::string> out;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) out.insert(entry.path().filename().string());
  return out;
}
namespace {

// Standard error as it was at start-up: libFuzzer's -close_fd_mask=2 silences
// the service's log lines, not the checks.
int reportFd = 2;

class NoCommands : public CommandRunner {
 public:
  Status run(const std::vector<std::string>& argv, std::chrono::milliseconds, CommandOutput*) override {
    return Status::NotFound("exec: \"" + (argv.empty() ? std::string() : argv[0]) + "\": not run while fuzzing");
  }
};

class UnreachableHttp : public HttpClient {
 public:
  static constexpr size_t kMaxKept = 100000;

  Status get(const std::string& url, std::chrono::milliseconds, HttpReply*) override { return refuse(url); }
  Status post(const std::string& url, const std::string&, const std::string&, std::chrono::milliseconds,
              HttpReply*) override {
    return refuse(url);
  }
  Status download(const std::string& url, std::chrono::milliseconds, const std::function<bool(std::string_view)>&,
                  long*) override {
    return refuse(url);
  }
  std::unique_ptr<HttpChannel> channel(const std::string& host, int port) override {
    return std::make_unique<Channel>(*this, "http://" + host + (port == 80 ? "" : ":" + std::to_string(port)));
  }
  std::vector<std::string> take() {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::move(urls_);
  }

 private:
  // Never connected: each request is refused and kept as the URL its request
  // line names (the whole line when it is not one GET line).
  class Channel : public HttpChannel {
   public:
    Channel(UnreachableHttp& http, std::string origin) : http_(http), origin_(std::move(origin)) {}
    bool trySend(std::string_view) override { return false; }
    Status exchange(std::string_view request, bool, std::chrono::milliseconds, long*) override {
      std::string_view line = request.substr(0, request.find("\r\n"));
      if (line.starts_with("GET ") && line.ends_with(" HTTP/1.1")) {
        return http_.refuse(origin_ + std::string(line.substr(4, line.size() - 13)));
      }
      return http_.refuse(std::string(line));
    }

   private:
    UnreachableHttp& http_;
    const std::string origin_;
  };

  Status refuse(const std::string& url) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (urls_.size() < kMaxKept) urls_.push_back(url);  // targets that never take them stay bounded
    return Status::Unavailable("connection refused");
  }
  std::mutex mutex_;
  std::vector<std::string> urls_;
};

NoCommands commands;
UnreachableHttp http;
std::string folder;
std::string startFolder;  // the working directory libFuzzer's own paths are relative to

void removeWorkdir() {
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
}

void setUp() {
  reportFd = dup(2);
  std::string pattern = (std::filesystem::temp_directory_path() / "act-fuzz-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    std::perror("mkdtemp");
    std::abort();
  }
  folder = pattern;
  startFolder = std::filesystem::current_path().string();
  std::atexit(removeWorkdir);
  static Env e = env();
  e.clock = &clock();
  e.commands = &commands;
  e.http = &http;
  setEnv(&e);
}

}  // namespace

void check(bool cond, const char* what, const char* file, int line) {
  if (cond) return;
  dprintf(reportFd, "FUZZ_CHECK failed at %s:%d: %s\n", file, line, what);
  if (chdir(startFolder.c_str()) != 0) std::perror("chdir");  // so the input is stored where it belongs
  std::abort();
}

const std::string& workdir() { return folder; }

InWorkdir::InWorkdir() { FUZZ_CHECK(chdir(folder.c_str()) == 0); }
InWorkdir::~InWorkdir() { FUZZ_CHECK(chdir(startFolder.c_str()) == 0); }

std::chrono::system_clock::time_point InstantClock::now() {
  return std::chrono::system_clock::time_point(std::chrono::seconds(1717000000));
}

bool InstantClock::sleepFor(std::chrono::milliseconds, const StopSignal* stop) {
  if (onSleep) onSleep();
  return stop == nullptr || !stop->fired();
}

InstantClock& clock() {
  static InstantClock c;
  return c;
}

std::vector<std::string> takeRequestedUrls() { return http.take(); }

}  // namespace act::fuzz

// Sets up, and stores crash inputs in the starting folder unless told
// otherwise: a sanitizer report inside an InWorkdir scope would put them into
// the temporary folder.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  act::fuzz::setUp();
  static std::vector<char*> args(*argv, *argv + *argc);
  static std::string prefix = "-artifact_prefix=" + act::fuzz::startFolder + "/";
  const bool given = std::any_of(args.begin(), args.end(), [](const char* a) {
    return std::strncmp(a, "-artifact_prefix=", 17) == 0 || std::strncmp(a, "-exact_artifact_path=", 21) == 0;
  });
  if (!given) args.insert(args.begin() + 1, prefix.data());
  args.push_back(nullptr);
  *argc = static_cast<int>(args.size()) - 1;
  *argv = args.data();
  return 0;
}
