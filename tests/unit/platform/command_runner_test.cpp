// The real runner against real programs (/bin/sh, sleep): results, captured
// output, reaping, the kill of a started program's whole process group, the
// end of a hung one at its bound and the runner's stop.
#include "platform/command_runner.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <vector>

#include "platform/log.h"

#include "testing/eventually.h"
#include "testing/temp_workdir.h"

namespace act {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using testing::readText;

// Far above what the programs of the quick tests take.
constexpr std::chrono::milliseconds kAmple = 10s;

// The state letter of process pid ("R", "S", "Z", ...), or "" once it is gone.
std::string processState(const std::string& pid) {
  std::ifstream stat("/proc/" + pid + "/stat");
  std::string text;
  if (!std::getline(stat, text)) return "";
  const size_t paren = text.rfind(')');
  return paren == std::string::npos || paren + 2 >= text.size() ? "" : text.substr(paren + 2, 1);
}

// Whether the process has ended: gone, or a zombie its parent has not reaped.
bool ended(const std::string& pid) {
  const std::string state = processState(pid);
  return state.empty() || state == "Z";
}

// The first line of path once a program has written it.
std::string pidFrom(const std::string& path) {
  std::string text;
  EXPECT_TRUE(eventually([&] { return (text = readText(path)).find('\n') != std::string::npos; })) << path;
  return text.substr(0, text.find('\n'));
}

TEST(ProcessRunner, RunReportsHowTheProgramEnded) {
  const struct {
    std::vector<std::string> argv;
    std::string status;  // "" for OK
    std::string out, err;
  } cases[] = {
      {{"/bin/sh", "-c", "printf out; printf err >&2"}, "", "out", "err"},
      {{"sh", "-c", "exit 3"}, "exit status 3", "", ""},
      {{"sh", "-c", "kill -9 $$"}, "signal: Killed", "", ""},
      {{"no-such-program-here"}, "exec: \"no-such-program-here\": No such file or directory", "", ""},
      {{}, "no command given", "", ""},
  };
  ProcessRunner runner;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.argv.empty() ? "(empty)" : c.argv.back());
    CommandOutput output;
    Status s = runner.run(c.argv, kAmple, &output);
    EXPECT_EQ(s.ok() ? "" : s.message(), c.status);
    EXPECT_EQ(output.out, c.out);
    EXPECT_EQ(output.err, c.err);
  }
  // Output larger than a pipe holds, on both streams at once, without a hang.
  CommandOutput big;
  ASSERT_TRUE(runner.runShell("head -c 300000 /dev/zero; head -c 300000 /dev/zero >&2", kAmple, &big).ok());
  EXPECT_EQ(big.out.size(), 300000u);
  EXPECT_EQ(big.err.size(), 300000u);
}

TEST(ProcessRunner, RunLeavesNoZombie) {
  ProcessRunner runner;
  CommandOutput output;
  ASSERT_TRUE(runner.runShell("echo $$", kAmple, &output).ok());
  const std::string pid = output.out.substr(0, output.out.find('\n'));
  ASSERT_FALSE(pid.empty());
  EXPECT_EQ(processState(pid), "");
}

TEST(ProcessRunner, StartedProgramIsReapedWhenItEnds) {
  testing::TempDir dir;
  ProcessRunner runner;
  std::shared_ptr<StartedProcess> process;
  ASSERT_TRUE(runner.start({"sh", "-c", "echo $$ > pid; pwd > where; exit 7"}, dir.path(), &process).ok());
  ASSERT_NE(process, nullptr);
  const std::string pid = pidFrom(dir.path() + "/pid");
  ASSERT_TRUE(eventually([&] { return !process->running(); }));
  // running() turns false only once the exit is collected: nothing is left.
  EXPECT_EQ(processState(pid), "");
  EXPECT_EQ(readText(dir.path() + "/where"), dir.path() + "\n");
  EXPECT_EQ(process->kill().message(), "process already finished");
}

TEST(ProcessRunner, KillEndsTheWholeProcessGroup) {
  testing::TempDir dir;
  ProcessRunner runner;
  std::shared_ptr<StartedProcess> process;
  // A child that hangs, with a grandchild of its own that would outlive it.
  ASSERT_TRUE(runner.start({"sh", "-c", "sleep 60 & echo $! > grandchild; echo $$ > pid; wait"}, dir.path(), &process)
                  .ok());
  const std::string pid = pidFrom(dir.path() + "/pid");
  const std::string grandchild = pidFrom(dir.path() + "/grandchild");
  ASSERT_TRUE(process->running());
  ASSERT_FALSE(ended(grandchild));

  ASSERT_TRUE(process->kill().ok());
  ASSERT_TRUE(eventually([&] { return !process->running(); }));
  EXPECT_EQ(processState(pid), "");
  EXPECT_TRUE(eventually([&] { return ended(grandchild); })) << "grandchild " << grandchild << " still runs";
  EXPECT_FALSE(process->kill().ok());
}

TEST(ProcessRunner, StartFailureSaysWhyAndLeavesNoProcess) {
  ProcessRunner runner;
  std::shared_ptr<StartedProcess> process;
  ASSERT_TRUE(runner.start({"true"}, "", &process).ok());
  ASSERT_NE(process, nullptr);
  Status s = runner.start({"no-such-program-here"}, "", &process);
  EXPECT_EQ(s.message(), "exec: \"no-such-program-here\": No such file or directory");
  EXPECT_EQ(process, nullptr);
  EXPECT_EQ(runner.start({}, "", &process).message(), "no command given");
}

// A program that never ends is ended at its bound with everything it started,
// also one that ignores SIGTERM and one whose grandchild keeps the output pipes
// open; the step fails saying it hung, and a warning names the command.
TEST(ProcessRunner, HungProgramIsEndedAtItsBoundWithItsGroup) {
  const struct {
    const char* name;
    std::string script;
    bool capture;
  } cases[] = {
      {"plain", "sleep 60 & echo $! > grandchild; echo $$ > pid; wait", false},
      {"ignores TERM", "trap '' TERM; sleep 60 & echo $! > grandchild; echo $$ > pid; wait", false},
      {"grandchild holds the pipes", "sleep 60 & echo $! > grandchild; echo $$ > pid; echo started; wait", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    std::ostringstream log;
    redirectLog(log, false);
    ProcessRunner runner;
    CommandOutput output;
    const std::string line = "cd " + dir.path() + " || exit; " + c.script;
    Status s = runner.runShell(line, 300ms, c.capture ? &output : nullptr);
    redirectLog(std::cerr, false);

    EXPECT_EQ(s.message(), "did not finish within 300 ms");
    EXPECT_NE(log.str().find("Command hung: bash -c " + line + " did not finish within 300 ms"), std::string::npos)
        << log.str();
    if (c.capture) {
      EXPECT_EQ(output.out, "started\n");
    }
    const std::string pid = pidFrom(dir.path() + "/pid");
    const std::string grandchild = pidFrom(dir.path() + "/grandchild");
    EXPECT_EQ(processState(pid), "") << "the program was not reaped";
    EXPECT_TRUE(eventually([&] { return ended(grandchild); })) << "grandchild " << grandchild << " still runs";
  }
}

// A program that ends while a process it started runs on, holding the
// output pipes, has finished: no hang, whether its output is wanted or not.
TEST(ProcessRunner, ProgramThatLeavesAProcessBehindHasFinished) {
  ProcessRunner runner;
  CommandOutput output;
  EXPECT_TRUE(runner.runShell("sleep 3 & echo done", 1s, &output).ok());
  EXPECT_EQ(output.out, "done\n");
  EXPECT_TRUE(runner.runShell("sleep 3 & echo done", 1s).ok());
}

// stop() ends a run in progress within its grace and the started programs at
// once, and refuses new starts; a quick program still runs to its end.
TEST(ProcessRunner, StopEndsEveryProgramAndRefusesNewOnes) {
  testing::TempDir dir;
  ProcessRunner runner;
  std::shared_ptr<StartedProcess> started;
  ASSERT_TRUE(runner.start({"sh", "-c", "echo $$ > started; exec sleep 60"}, dir.path(), &started).ok());
  auto run = std::async(std::launch::async, [&] { return runner.runShell("cd " + dir.path() + " && echo $$ > ran; exec sleep 60", kAmple); });
  const std::string ran = pidFrom(dir.path() + "/ran");
  const std::string startedPid = pidFrom(dir.path() + "/started");

  runner.stop();
  ASSERT_EQ(run.wait_for(5s), std::future_status::ready) << "the run was not ended by the stop";
  EXPECT_EQ(run.get().message(), "stopped: the service is stopping");
  EXPECT_EQ(processState(ran), "");
  EXPECT_TRUE(eventually([&] { return !started->running(); }));
  EXPECT_EQ(processState(startedPid), "");

  std::shared_ptr<StartedProcess> refused;
  EXPECT_EQ(runner.start({"true"}, "", &refused).message(), "stopped: the service is stopping");
  EXPECT_EQ(refused, nullptr);
  CommandOutput quick;
  EXPECT_TRUE(runner.run({"echo", "read"}, kAmple, &quick).ok());
  EXPECT_EQ(quick.out, "read\n");
}

}  // namespace
}  // namespace act
