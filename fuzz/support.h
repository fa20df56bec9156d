// What every fuzz target shares: a host that does nothing (no commands run, no
// HTTP request leaves the process, no clock waits), a private temporary folder
// to work in, and a check that ends the run with a message libFuzzer keeps.
//
// setUp runs once, from LLVMFuzzerInitialize, before any input. The fake host
// is safe for concurrent use (the upload target runs a real server's threads).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"

// Ends the run (abort, so libFuzzer stores the input) when cond is false.
#define FUZZ_CHECK(cond) ::act::fuzz::check((cond), #cond, __FILE__, __LINE__)

namespace act::fuzz {

void check(bool cond, const char* what, const char* file, int line);

inline std::string_view text(const uint8_t* data, size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// The names of the entries of folder.
std::set<std::string> entryNames(const std::string& folder);

// A temporary folder of the run, removed at a normal exit.
const std::string& workdir();

// Makes workdir() the working directory for the code under test, which reads
// and writes its files relative to it, and restores the previous one at the end
// of the scope (libFuzzer reads and writes its own files relative to it).
class InWorkdir {
 public:
  InWorkdir();
  ~InWorkdir();
  InWorkdir(const InWorkdir&) = delete;
  InWorkdir& operator=(const InWorkdir&) = delete;
};

// A clock that stands still and never waits: sleepFor returns at once (false
// when its stop signal has fired), after calling onSleep when one is set.
class InstantClock : public Clock {
 public:
  std::chrono::system_clock::time_point now() override;
  bool sleepFor(std::chrono::milliseconds d, const StopSignal* stop = nullptr) override;
  std::function<void()> onSleep;  // set between inputs only
};
InstantClock& clock();

// The URLs that the code asked the fake HTTP client to reach since the last
// call (the first 100000); every request fails as unreachable.
std::vector<std::string> takeRequestedUrls();

}  // namespace act::fuzz
