// Test fixture of the activation tests: a temporary working folder with a
// small catalog, page templates that show only the values, a temporary home
// root, and fake HTTP, network and command runner installed in env().
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "activation/activation_context.h"
#include "app/app_shell.h"
#include "productdata/product_info_saver.h"
#include "platform/env.h"
#include "productdata/catalog.h"
#include "productdata/components.h"
#include "productdata/mfg_client.h"
#include "productdata/fixture.h"
#include "productdata/product_info.h"
#include "productdata/station_records.h"
#include "service/templates.h"
#include "testing/fake_commands.h"
#include "testing/temp_workdir.h"
#include "testing/test_history.h"

namespace act::testing {

// Two products of model "M1" (P1/A with a compute module, P1/B without), and
// P2/A of model "M2".
inline constexpr const char* kCatalog = R"({"products": [
  {"model": "M1", "part_number": "P1", "revision": "A", "name": "First <one>",
   "components": [{"name": "cpu", "type": "jetson_nano", "ram": 4, "limits": {"max": 80.5, "zones": ["ao", "gpu"]}},
                  {"name": "cam", "type": "fw_module", "on": true, "ip": null}],
   "qc_tests": ["jetson_load", "strobe_output"]},
  {"model": "M1", "part_number": "P1", "revision": "B", "name": "First, B",
   "components": [{"name": "cpu", "type": "jetson_orinnx"}], "qc_tests": []},
  {"model": "M2", "part_number": "P2", "revision": "A", "name": "Second", "components": [], "qc_tests": []}
]})";

class ActivationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    namespace fs = std::filesystem;
    dir_ = workdir_.path();
    fs::create_directories("product");
    fs::create_directories("templates");
    fs::create_directories("home");
    writeText("product/productcatalog.json", kCatalog);
    ASSERT_TRUE(readProductCatalog(catalog).ok());
    writeText("templates/t.html",
              "{{!define partNumbers}}{{#PartNumbers}}[{{.}}]{{/PartNumbers}}{{!end}}"
              "{{!define revisions}}{{#Revisions}}[{{.}}]{{/Revisions}}{{!end}}"
              "{{!define name}}({{Name}}){{!end}}"
              "{{!define components}}{{#Components}}[{{Name}}/{{Type}}:{{#Params}}{{Key}}={{Value}};{{/Params}}]{{/Components}}{{!end}}");
    ASSERT_TRUE(templates.load("templates").ok());
    env_.http = &http;
    env_.network = &network;
    env_.commands = &commands;
    env_.paths.homeRoot = (dir_ / "home").string() + "/";
    setEnv(&env_);
    uploader.start();
  }
  void TearDown() override {
    uploader.stop();
    setEnv(nullptr);
  }

  FakeHttp http;
  FakeNetwork network;
  FakeCommands commands;
  std::filesystem::path dir_;
  ProductInfoStore info;
  CatalogStore catalog;
  ProductComponents components{catalog, info};
  ProductInfoUploader uploader{kServer};
  StationStore stations;
  TemplateSet templates;
  AppShell shell{info, catalog, uploader, stations, templates};
  ProductInfoSaver saver{info, uploader, stations};
  TestHistory history{info};
  ActivationState state;
  ActivationContext context{shell, info, catalog, components, saver, kServer, history, {}, stations, state};

 private:
  TempWorkdir workdir_;
  Env env_ = env();  // production seams; the fakes replace some at SetUp
};

}  // namespace act::testing
