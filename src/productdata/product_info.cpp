#include "productdata/product_info.h"

#include <atomic>

namespace act {
namespace {

std::shared_ptr<const ProductInfo>& current() {
  static std::shared_ptr<const ProductInfo> info = std::make_shared<const ProductInfo>();
  return info;
}

std::mutex& updateMutex() {
  static std::mutex m;
  return m;
}

struct TestKeys {
  std::mutex mutex;
  std::vector<std::string> keys;
};

TestKeys& testKeys() {
  static TestKeys t;
  return t;
}

}  // namespace

std::shared_ptr<const ProductInfo> productInfo() { return std::atomic_load(&current()); }

bool deviceActivated() { return productInfo()->Components.has_value(); }

void updateProductInfo(const std::function<void(ProductInfo&)>& change) {
  std::lock_guard<std::mutex> lock(updateMutex());
  auto next = std::make_shared<ProductInfo>(*productInfo());
  change(*next);
  std::atomic_store(&current(), std::shared_ptr<const ProductInfo>(std::move(next)));
}

std::mutex& productInfoMutex() {
  static std::mutex m;
  return m;
}

std::vector<std::string> tests() {
  std::lock_guard<std::mutex> lock(testKeys().mutex);
  return testKeys().keys;
}

void setTests(std::vector<std::string> keys) {
  std::lock_guard<std::mutex> lock(testKeys().mutex);
  testKeys().keys = std::move(keys);
}

std::vector<std::string> getQcTests(const std::string& partNumber, const std::string& revision) {
  if (productInfo()->SerialNumber.empty()) return {};
  auto cat = catalog();
  const Product* p = cat->find(partNumber, revision);
  return p != nullptr ? p->QcTests : std::vector<std::string>{};
}

}  // namespace act
