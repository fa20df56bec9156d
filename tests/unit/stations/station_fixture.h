// Test fixture of the station tests: the product data fixture (a fresh working
// folder, a fake manufacturing server) plus templates/, a fake command runner
// (its "cat" reads from a table of files), a fake clock, and a product whose
// menu lists the stations.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "app/app_shell.h"
#include "platform/env.h"
#include "productdata/catalog.h"
#include "productdata/fixture.h"
#include "productdata/product_info.h"
#include "productdata/station_records.h"
#include "service/templates.h"
#include "testing/fake_clock.h"

namespace act::testing {

class FakeProcess : public StartedProcess {
 public:
  Status kill() override {
    if (killed) return Status::Error("process already finished");
    killed = true;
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

  // "cat PATH" prints files[PATH]; a path not in the table fails as cat does.
  Status run(const std::vector<std::string>& argv, CommandOutput* output) override {
    std::lock_guard<std::mutex> lock(mutex);
    ran.push_back(argv);
    if (argv.size() == 2 && argv[0] == "cat") {
      auto it = files.find(argv[1]);
      if (it != files.end()) {
        if (output) output->out = it->second;
        return Status::OK();
      }
      if (output) output->err = "cat: " + argv[1] + ": No such file or directory\n";
      return Status::Error("exit status 1");
    }
    return Status::OK();
  }

  Status start(const std::vector<std::string>& argv, const std::string& workdir,
               std::shared_ptr<StartedProcess>* process) override {
    std::lock_guard<std::mutex> lock(mutex);
    process->reset();
    if (missing.count(argv[0])) return Status::Error("exec: \"" + argv[0] + "\": No such file or directory");
    started.push_back({argv, workdir, std::make_shared<FakeProcess>()});
    *process = started.back().process;
    return Status::OK();
  }

  size_t catCount() {
    std::lock_guard<std::mutex> lock(mutex);
    size_t n = 0;
    for (const auto& argv : ran) n += argv[0] == "cat";
    return n;
  }

  std::mutex mutex;
  std::map<std::string, std::string> files;
  std::set<std::string> missing;  // programs that cannot be started
  std::vector<std::vector<std::string>> ran;
  std::vector<Started> started;
};

class StationTest : public ProductDataTest {
 protected:
  void SetUp() override {
    ProductDataTest::SetUp();
    std::filesystem::create_directory("templates");
    writeText("templates/menu.html", "{{#MenuItems}}{{URL}}={{Class}};{{/MenuItems}}");
    ASSERT_TRUE(templates().load("templates").ok());
    http.reply = {200, R"({"return_code": "OK"})"};
    env_.clock = &clock;
    env_.commands = &commands;
    env_.http = &http;
    env_.network = &network;
    setEnv(&env_);

    auto catalog = std::make_shared<Catalog>();
    catalog->products = {Product{"M", "PN", "A", "Camera", {},
                                 {"jetson_load", "trigger_input", "lpr_video_test", "ov_video_test", "strobe_output"}}};
    setCatalog(catalog);
    updateProductInfo([](ProductInfo& info) {
      info = ProductInfo{};
      info.PartNumber = "PN";
      info.Revision = "A";
      info.SerialNumber = "SN1";
    });
    for (Station s : {Station::LoadTest, Station::TriggerInput, Station::LprVideo, Station::OvVideo,
                      Station::StrobeOutput})
      stations().setStatus(s, "");
    stations().updateLoadTest([](LoadTest& t) { t = LoadTest{"Load", 80, 600, 0, 0, 0, 0, ""}; });
    shell.refreshMenu();
  }

  std::string menuClass(const std::string& url) {
    auto item = shell.menu().find(url);
    return item ? item->Class : "(none)";
  }

  FakeCommands commands;
  FakeClock clock{FakeClock::StoppablePause::LastsUntilStop};
  AppShell shell{kServer};
  StationContext context = shell.stationContext();

 private:
  Env env_ = env();  // production seams; the fakes replace some at SetUp
};

}  // namespace act::testing
