/*
 * Turns the catalog file's JSON text into a Catalog and looks products up in it.
 * readProductCatalog() parses into a fresh Catalog, derives the pages' model tree from the flat
 * product list and only then hands the result to the store, so a failed read or parse leaves the
 * store as it was. fillPageModels() has to follow parseCatalog(), whose products it groups.
 */
#include "productdata/catalog.h"

#include <algorithm>

#include "json/record_reader.h"
#include "platform/file_util.h"
#include "platform/workdir_files.h"

namespace act {
namespace {

// Calls each(element) for the list under key; an absent or null list is empty.
// A value that is no list is recorded as an error in r.
template <class F>
void forEachElement(json::RecordReader& r, std::string_view key, F&& each) {
  const json::Value* list = r.find(key);
  if (list == nullptr) return;
  if (!list->isArray()) {
    r.wrongType(key, "a list", *list);
    return;
  }
  for (const json::Value& element : list->asArray()) each(element);
}

}  // namespace

// Both texts must match exactly; of duplicates the first wins. The result points into products, so
// changing that list can invalidate it.
const Product* Catalog::find(const std::string& partNumber, const std::string& revision) const {
  for (const auto& p : products)
    if (p.PartNumber == partNumber && p.Revision == revision) return &p;
  return nullptr;
}

Status parseCatalog(std::string_view text, Catalog* out) {
  json::RecordReader root = json::RecordReader::fromText(text);
  if (!root.status().ok()) return root.status();
  Status first;
  // A date that is missing or no string leaves out->date as it was.
  if (const json::Value* date = root.find("date"); date != nullptr && date->isString()) out->date = date->asString();
  forEachElement(root, "products", [&](const json::Value& element) {
    json::RecordReader r(element);
    Product p;
    r.read("model", &p.Model);
    r.read("part_number", &p.PartNumber);
    r.read("revision", &p.Revision);
    r.read("name", &p.Name);
    forEachElement(r, "components", [&](const json::Value& c) {
      // A null element passes too and still takes a place in the list.
      if (c.isObject() || c.isNull()) {
        p.Components.push_back(c.asObject());
      } else {
        r.wrongType("components", "a list of objects", c);
      }
    });
    forEachElement(r, "qc_tests", [&](const json::Value& t) {
      if (t.isString() || t.isNull()) {
        p.QcTests.push_back(t.asString());
      } else {
        r.wrongType("qc_tests", "a list of texts", t);
      }
    });
    // Only the first faulty product's error is kept; parsing goes on, so after an error *out may
    // be partly filled.
    if (first.ok()) first = r.status();
    out->products.push_back(std::move(p));
  });
  return root.status().ok() ? first : root.status();
}

// Groups products by model, part number and revision, in order of first appearance. Products (M,
// A, 1), (M, A, 2) and (M, B, 1) give one model M, with A holding revisions 1 and 2 and B holding
// 1. A second (M, A, 1) adds nothing, and its name is dropped.
void fillPageModels(Catalog* c) {
  for (const Product& p : c->products) {
    auto model = std::find_if(c->pageModels.begin(), c->pageModels.end(),
                              [&](const PageModel& m) { return m.Model == p.Model; });
    if (model == c->pageModels.end()) {
      c->pageModels.push_back(PageModel{p.Model, {PagePartNumber{p.PartNumber, {PageRevision{p.Revision, p.Name}}}}});
      continue;
    }
    auto part = std::find_if(model->PartNumbers.begin(), model->PartNumbers.end(),
                             [&](const PagePartNumber& n) { return n.PartNumber == p.PartNumber; });
    if (part == model->PartNumbers.end()) {
      model->PartNumbers.push_back(PagePartNumber{p.PartNumber, {PageRevision{p.Revision, p.Name}}});
      continue;
    }
    auto revision = std::find_if(part->Revisions.begin(), part->Revisions.end(),
                                 [&](const PageRevision& r) { return r.Revision == p.Revision; });
    if (revision == part->Revisions.end()) part->Revisions.push_back(PageRevision{p.Revision, p.Name});
  }
}

Status readProductCatalog(CatalogStore& store) {
  std::string text;
  Status s = readWholeFile(kCatalogFile, &text);
  if (!s.ok()) return s;
  auto next = std::make_shared<Catalog>();
  s = parseCatalog(text, next.get());
  if (!s.ok()) return s;
  fillPageModels(next.get());
  store.set(std::move(next));
  return Status::OK();
}

}  // namespace act
