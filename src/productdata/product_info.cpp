#include "productdata/product_info.h"

namespace act {

void ProductInfoStore::update(const std::function<void(ProductInfo&)>& change) {
  MutexLock lock(updateMutex_);
  auto next = std::make_shared<ProductInfo>(*current());
  change(*next);
  std::atomic_store(&current_, std::shared_ptr<const ProductInfo>(std::move(next)));
  changes_.fetch_add(1, std::memory_order_release);
}

std::vector<std::string> ProductInfoStore::tests() const {
  MutexLock lock(testsMutex_);
  return tests_;
}

void ProductInfoStore::setTests(std::vector<std::string> keys) {
  MutexLock lock(testsMutex_);
  tests_ = std::move(keys);
}

std::vector<std::string> getQcTests(const ProductInfo& info, const Catalog& catalog) {
  if (info.SerialNumber.empty()) return {};
  const Product* p = catalog.find(info.PartNumber, info.Revision);
  return p != nullptr ? p->QcTests : std::vector<std::string>{};
}

}  // namespace act
