// The product catalog and its model / part number / revision selection tree.
//
// The catalog in use is held by one CatalogStore, built by main and handed to
// those who read it. It is an immutable snapshot: readers take a shared
// pointer and keep a consistent catalog for as long as they hold it; a new
// read swaps in a finished copy. Safe for concurrent use without external
// synchronization.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "json/value.h"
#include "platform/status.h"

namespace act {

using OrderedObject = json::Object;  // a component: "name", "type" and its parameters

struct Product {
  std::string Model;
  std::string PartNumber;
  std::string Revision;
  std::string Name;
  std::vector<OrderedObject> Components;
  std::vector<std::string> QcTests;
};

struct PageRevision {
  std::string Revision;
  std::string Name;
};

struct PagePartNumber {
  std::string PartNumber;
  std::vector<PageRevision> Revisions;
};

struct PageModel {
  std::string Model;
  std::vector<PagePartNumber> PartNumbers;
};

struct Catalog {
  std::vector<Product> products;
  std::vector<PageModel> pageModels;
  std::string date;  // the catalog's own date (a text "date" at its top), "" when it carries none

  // The first product with exactly this part number and revision, or nullptr.
  const Product* find(const std::string& partNumber, const std::string& revision) const;
};

class CatalogStore {
 public:
  // The catalog as last read (empty before the first read).
  std::shared_ptr<const Catalog> current() const { return std::atomic_load(&current_); }
  // Installs a new catalog for every later reader.
  void set(std::shared_ptr<const Catalog> next) {
    std::atomic_store(&current_, std::move(next));
    changes_.fetch_add(1, std::memory_order_release);
  }
  // Counts the catalogs installed, raised after each: a reader that finds the
  // same count before two reads of current() found the same catalog both
  // times, without taking it.
  uint64_t changes() const { return changes_.load(std::memory_order_acquire); }

 private:
  std::shared_ptr<const Catalog> current_ = std::make_shared<const Catalog>();  // atomic access only
  std::atomic<uint64_t> changes_{0};
};

// Parses the text of productcatalog.json into *out (products only; the tree is
// left empty). Returns the parser's error, or an error naming the first key of
// the wrong type; *out is then unspecified.
Status parseCatalog(std::string_view text, Catalog* out);

// Appends to c->pageModels the model / part number / revision tree of
// c->products: each level in order of first appearance, the first product's
// name for a repeated revision.
void fillPageModels(Catalog* c);

// Reads product/productcatalog.json and installs it in store with a freshly
// built tree. Returns the open, read or parse error; the catalog in use is
// then unchanged.
Status readProductCatalog(CatalogStore& store);

}  // namespace act
