// Test fixture of the check tests: a temporary working folder with product/,
// a catalog set from text, fake HTTP and command runner in env()
// and an empty store and product info record.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/app_shell.h"
#include "check/actual_params.h"
#include "platform/env.h"
#include "productdata/catalog.h"
#include "productdata/fixture.h"
#include "productdata/product_info.h"
#include "testing/fake_commands.h"
#include "testing/temp_workdir.h"

namespace act::testing {

class CheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directory("product");
    env_.http = &http;
    env_.commands = &commands;
    setEnv(&env_);
    actualParams().setRecords({});
    setTests({});
  }
  void TearDown() override { setEnv(nullptr); }

  // Installs a catalog of one product P/A with these components (a JSON list)
  // and makes the record that product.
  void useProduct(const std::string& components) {
    auto c = std::make_shared<Catalog>();
    ASSERT_TRUE(parseCatalog(R"({"products": [{"model": "M", "part_number": "P", "revision": "A", "name": "N",
                                 "components": )" + components + R"(, "qc_tests": []}]})",
                             c.get())
                    .ok());
    setCatalog(c);
    updateProductInfo([](ProductInfo& info) {
      info = ProductInfo{};
      info.PartNumber = "P";
      info.Revision = "A";
    });
  }

  TempWorkdir workdir;
  FakeHttp http;
  FakeCommands commands;
  StationStore stations;
  TemplateSet templates;
  AppShell shell{kServer, stations, templates};  // saves the product info as the service does

 private:
  Env env_ = env();
};

}  // namespace act::testing
