// Test fixture of the product data tests: a fresh temporary working folder
// (with product/), a fake HTTP client and network installed in env(), and
// empty process-wide records. The fake server's address is kServer.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "app/qc_registry.h"
#include "platform/env.h"
#include "productdata/catalog.h"
#include "productdata/product_info.h"
#include "productdata/product_info_file.h"
#include "testing/temp_workdir.h"

namespace act::testing {

inline constexpr const char* kServer = "http://mfg.test/api/";

class FakeHttp : public HttpClient {
 public:
  struct Call {
    std::string method, url, contentType, body;
    std::chrono::milliseconds timeout;
  };

  Status get(const std::string& url, std::chrono::milliseconds timeout, HttpReply* out) override {
    calls.push_back({"GET", url, "", "", timeout});
    *out = reply;
    return transport;
  }
  Status post(const std::string& url, const std::string& contentType, const std::string& body,
              std::chrono::milliseconds timeout, HttpReply* out) override {
    calls.push_back({"POST", url, contentType, body, timeout});
    *out = reply;
    return transport;
  }
  Status download(const std::string& url, std::chrono::milliseconds timeout,
                  const std::function<bool(std::string_view)>& sink, long* status) override {
    calls.push_back({"GET", url, "", "", timeout});
    *status = reply.status;
    if (!transport.ok()) return transport;
    return sink(reply.body) ? Status::OK() : Status::Error("aborted");
  }

  HttpReply reply{200, ""};
  Status transport;
  std::vector<Call> calls;
};

class FakeNetwork : public Network {
 public:
  Status interfaces(std::vector<NetInterface>* out) override {
    *out = list;
    return Status::OK();
  }
  std::vector<NetInterface> list{{1, "eth0", true, false, {0x3c, 0x22, 0xfb, 0x00, 0x00, 0x01}}};
};

class ProductDataTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = workdir_.path();
    std::filesystem::create_directory("product");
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
  // A save as the service makes it: the stations' results, uploaded to kServer.
  const ProductInfoSave asService{writeQcTests, kServer};

 private:
  TempWorkdir workdir_;
  Env env_ = env();  // production seams, with the fakes above put in at SetUp
};

}  // namespace act::testing
