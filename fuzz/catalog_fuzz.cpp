// productcatalog.json: the products and the selection tree built from them.
#include <algorithm>

#include "fuzz/support.h"
#include "productdata/catalog.h"

namespace {

// True when the tree offers the product's model, part number and revision.
bool inTree(const act::Catalog& c, const act::Product& p) {
  for (const auto& m : c.pageModels) {
    if (m.Model != p.Model) continue;
    for (const auto& n : m.PartNumbers) {
      if (n.PartNumber != p.PartNumber) continue;
      return std::any_of(n.Revisions.begin(), n.Revisions.end(),
                         [&](const act::PageRevision& r) { return r.Revision == p.Revision; });
    }
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  act::Catalog c;
  if (!act::parseCatalog(act::fuzz::text(data, size), &c).ok()) return 0;
  act::fillPageModels(&c);
  for (const auto& p : c.products) {
    FUZZ_CHECK(inTree(c, p));
    FUZZ_CHECK(c.find(p.PartNumber, p.Revision) != nullptr);
  }
  return 0;
}
