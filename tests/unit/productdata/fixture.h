// Test fixture of the product data tests: a fresh temporary working folder
// (with product/ and a config.json pointing at a fake server), a fake HTTP
// client and network installed in env(), and empty process-wide records.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/env.h"
#include "productdata/catalog.h"
#include "productdata/product_info.h"
#include "service/config.h"
#include "testing/fake_http.h"
#include "testing/fake_network.h"
#include "testing/temp_workdir.h"

namespace act::testing {

class ProductDataTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = workdir_.path();
    std::filesystem::create_directory("product");
    writeText("config.json", R"({"server": "http://mfg.test/api/"})");
    ASSERT_TRUE(readConfig().ok());
    env_.http = &http;
    env_.network = &network;
    setEnv(&env_);
    setCatalog(std::make_shared<Catalog>());
    updateProductInfo([](ProductInfo& info) { info = ProductInfo{}; });
    setTests({});
  }
  void TearDown() override { setEnv(nullptr); }

  FakeHttp http;
  FakeNetwork network;
  std::filesystem::path dir_;

 private:
  TempWorkdir workdir_;
  Env env_ = env();  // production seams, with the fakes above put in at SetUp
};

}  // namespace act::testing
