// FakeCommands: the CommandRunner of every unit test. It runs nothing unless
// asked to: it records each argument vector and answers with a set result and
// output; started programs are FakeProcesses
// the test can inspect. Safe for use from the test and the code under test at
// once: the fields are guarded by mutex (a test that reads them while the code
// under test may still run takes it).
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/command_runner.h"

namespace act::testing {

class FakeProcess : public StartedProcess {
 public:
  Status kill() override {
    if (killed.exchange(true)) return Status::NotFound("process already finished");
    return Status::OK();
  }
  bool running() override { return !killed; }
  std::atomic<bool> killed{false};
};

class FakeCommands : public CommandRunner {
 public:
  struct Started {
    std::vector<std::string> argv;
    std::string workdir;
    std::shared_ptr<FakeProcess> process;
  };

  Status run(const std::vector<std::string>& argv, std::chrono::milliseconds limit,
             CommandOutput* output = nullptr) override {
    if (delay.count() > 0) std::this_thread::sleep_for(delay);
    std::unique_lock<std::mutex> lock(mutex);
    calls.push_back(argv);
    if (runForReal) {
      lock.unlock();
      return real_.run(argv, limit, output);
    }
    if (output) {
      output->out = out;
      output->err = err;
    }
    return result;
  }

  Status start(const std::vector<std::string>& argv, const std::string& workdir,
               std::shared_ptr<StartedProcess>* process) override {
    std::lock_guard<std::mutex> lock(mutex);
    process->reset();
    if (missing.count(argv[0])) return Status::NotFound("exec: \"" + argv[0] + "\": No such file or directory");
    started.push_back({argv, workdir, std::make_shared<FakeProcess>()});
    *process = started.back().process;
    return Status::OK();
  }

  // Each call as a line: the command line of a "bash -c", else the program.
  std::vector<std::string> lines() {
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<std::string> out;
    for (const auto& argv : calls) out.push_back(argv.size() == 3 && argv[0] == "bash" ? argv[2] : argv.at(0));
    return out;
  }

  // Set before the code under test starts.
  bool runForReal = false;               // run every call for real (and still record it)
  std::chrono::milliseconds delay{0};    // each call takes this long, so calls at once interleave

  std::mutex mutex;
  Status result;                         // of a call that is not a "cat"
  std::string out;                       // its standard output
  std::string err;                       // its standard error
  std::set<std::string> missing;             // programs that cannot be started
  std::vector<std::vector<std::string>> calls;
  std::vector<Started> started;

 private:
  ProcessRunner real_;
};

}  // namespace act::testing
