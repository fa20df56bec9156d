// Test fixture of the station tests: the product data fixture (a fresh working
// folder, a fake manufacturing server) plus templates/, a fake command runner,
// fake sysfs files, a fake clock, an activated product whose menu lists the
// stations, and the contexts main hands the station routes.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/app_shell.h"
#include "app/station_verdicts.h"
#include "platform/env.h"
#include "productdata/catalog.h"
#include "productdata/fixture.h"
#include "productdata/product_info.h"
#include "productdata/product_info_saver.h"
#include "productdata/station_records.h"
#include "service/templates.h"
#include "testing/fake_clock.h"
#include "testing/fake_commands.h"
#include "testing/fake_files.h"
#include "testing/test_history.h"

namespace act::testing {

class StationTest : public ProductDataTest {
 protected:
  void SetUp() override {
    ProductDataTest::SetUp();
    std::filesystem::create_directory("templates");
    writeText("templates/menu.html", "{{#MenuItems}}{{URL}}={{Class}};{{/MenuItems}}");
    ASSERT_TRUE(templates.load("templates").ok());
    http.reply = {200, R"({"return_code": "OK"})"};
    env_.clock = &clock;
    env_.commands = &commands;
    env_.files = &files;
    env_.http = &http;
    env_.network = &network;
    setEnv(&env_);

    auto c = std::make_shared<Catalog>();
    c->products = {Product{"M", "PN", "A", "Camera", {},
                           {"jetson_load", "trigger_input", "lpr_video_test", "ov_video_test", "strobe_output"}}};
    catalog.set(c);
    info.update([](ProductInfo& record) {
      record.PartNumber = "PN";
      record.Revision = "A";
      record.SerialNumber = "SN1";
      record.Components = std::vector<OrderedObject>{};  // activated
    });
    stations.updateLoadTest([](LoadTest& t) { t = LoadTest{"Load", 80, 600, 0, 0, 0, 0, ""}; });
    shell.refreshMenu();
  }

  std::string menuClass(const std::string& url) {
    auto item = shell.menu().find(url);
    return item ? item->Class : "(none)";
  }

  FakeCommands commands;
  FakeFiles files;
  FakeClock clock{FakeClock::StoppablePause::LastsUntilStop};
  TemplateSet templates;
  AppShell shell{info, catalog, uploader, stations, templates};
  StationVerdicts verdicts{shell.menu()};
  ProductInfoSaver saver{info, uploader, stations};
  TestHistory history{info};
  StationContext context{shell, info, saver, verdicts, history, stations};

 private:
  Env env_ = env();  // production seams; the fakes replace some at SetUp
};

}  // namespace act::testing
