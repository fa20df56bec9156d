// Test fixture of the product data tests: a fresh temporary working folder
// (with product/), a fake HTTP client and network installed in env(), and
// empty records of the test's own (station records included), built as main
// builds them. The fake server's address is kServer.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "productdata/qc_table.h"
#include "platform/env.h"
#include "productdata/catalog.h"
#include "productdata/components.h"
#include "productdata/mfg_client.h"
#include "productdata/product_info.h"
#include "productdata/product_info_file.h"
#include "testing/fake_http.h"
#include "testing/fake_network.h"
#include "testing/temp_workdir.h"

namespace act::testing {

inline constexpr const char* kServer = "http://mfg.test/api/";

class ProductDataTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = workdir_.path();
    std::filesystem::create_directory("product");
    env_.http = &http;
    env_.network = &network;
    setEnv(&env_);
  }
  void TearDown() override {
    uploader.stop();  // a test may have started it
    setEnv(nullptr);
  }

  FakeHttp http;
  FakeNetwork network;
  std::filesystem::path dir_;
  ProductInfoStore info;
  CatalogStore catalog;
  ProductComponents components{catalog, info};
  ProductInfoUploader uploader{kServer};
  StationStore stations;
  // A save as the service makes it: the stations' results, uploaded to kServer.
  const ProductInfoSave asService{[this](json::Writer& w) { writeQcTests(info.tests(), stations, w); }, uploader};

 private:
  TempWorkdir workdir_;
  Env env_ = env();  // production seams, with the fakes above put in at SetUp
};

}  // namespace act::testing
