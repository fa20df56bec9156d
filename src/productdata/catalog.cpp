#include "productdata/catalog.h"

#include <atomic>

namespace act {
namespace {

std::shared_ptr<const Catalog>& current() {
  static std::shared_ptr<const Catalog> c = std::make_shared<const Catalog>();
  return c;
}

}  // namespace

const Product* Catalog::find(const std::string& partNumber, const std::string& revision) const {
  for (const auto& p : products)
    if (p.PartNumber == partNumber && p.Revision == revision) return &p;
  return nullptr;
}

std::shared_ptr<const Catalog> catalog() { return std::atomic_load(&current()); }

void setCatalog(std::shared_ptr<const Catalog> next) { std::atomic_store(&current(), std::move(next)); }

}  // namespace act
