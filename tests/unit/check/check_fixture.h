// Test fixture of the check tests: a temporary working folder with product/,
// fake HTTP and command runner in env() and one set of records of the test's
// own (a catalog set from text, an empty store and product info record).
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/app_shell.h"
#include "productdata/product_info_saver.h"
#include "check/actual_params.h"
#include "check/drive_probe.h"
#include "platform/env.h"
#include "productdata/catalog.h"
#include "productdata/components.h"
#include "productdata/mfg_client.h"
#include "productdata/fixture.h"
#include "productdata/product_info.h"
#include "testing/fake_commands.h"
#include "testing/temp_workdir.h"

namespace act::testing {

// One set of the records a check works with, built as main builds them.
struct CheckRecords {
  // Installs a catalog of one product P/A with these components (a JSON list)
  // and makes the record that product.
  void useProduct(const std::string& componentList) {
    auto c = std::make_shared<Catalog>();
    ASSERT_TRUE(parseCatalog(R"({"products": [{"model": "M", "part_number": "P", "revision": "A", "name": "N",
                                 "components": )" + componentList + R"(, "qc_tests": []}]})",
                             c.get())
                    .ok());
    catalog.set(c);
    info.update([](ProductInfo& record) {
      record = ProductInfo{};
      record.PartNumber = "P";
      record.Revision = "A";
    });
  }

  ProductInfoStore info;
  CatalogStore catalog;
  ProductComponents components{catalog, info};
  ProductInfoUploader uploader{kServer};
  ActualParamStore actualParams;
  DriveSize driveSize;
  StationStore stations;
  TemplateSet templates;
  AppShell shell{info, catalog, uploader, stations, templates};
  ProductInfoSaver saver{info, uploader, stations};  // saves the product info as the service does
};

class CheckTest : public ::testing::Test, public CheckRecords {
 protected:
  void SetUp() override {
    std::filesystem::create_directory("product");
    env_.http = &http;
    env_.commands = &commands;
    setEnv(&env_);
    uploader.start();
  }
  void TearDown() override {
    uploader.stop();
    setEnv(nullptr);
  }

  TempWorkdir workdir;
  FakeHttp http;
  FakeCommands commands;

 private:
  Env env_ = env();
};

}  // namespace act::testing
