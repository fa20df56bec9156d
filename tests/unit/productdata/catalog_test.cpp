/*
 * Checks how catalog JSON becomes products, how those products are grouped into a tree of models,
 * part numbers and revisions, and how a catalog read from disk replaces the one in use. The tree
 * cases parse a literal, call fillPageModels on the result and compare it with the one-line form
 * from treeText. The last test writes real files into the fixture's product folder and watches one
 * shared catalog store through a good read and two failing ones.
 */
#include "productdata/catalog.h"

#include <gtest/gtest.h>

#include "fixture.h"
#include "json/writer.h"

namespace act {
namespace {

using testing::ProductDataTest;
using testing::writeText;

// The tree as one line: model{part[rev=name,...],...};...
std::string treeText(const Catalog& c) {
  std::string out;
  for (const auto& m : c.pageModels) {
    out += m.Model + "{";
    for (const auto& p : m.PartNumbers) {
      out += p.PartNumber + "[";
      // The comma follows each leaf, the last one too, so revisions A and B named a and d print as
      // [A=a,B=d,].
      for (const auto& r : p.Revisions) out += r.Revision + "=" + r.Name + ",";
      out += "]";
    }
    out += "};";
  }
  return out;
}

TEST(FillPageModelsTest, BuildsTreeInOrderOfFirstAppearance) {
  const struct {
    const char* catalog;
    const char* tree;
  } cases[] = {
      {R"({"products":[]})", ""},
      // A repeated product is one leaf, named after the first.
      {R"({"products":[{"model":"M","part_number":"P","revision":"A","name":"first"},
                       {"model":"M","part_number":"P","revision":"A","name":"second"}]})",
       "M{P[A=first,]};"},
      // One part number under two models: two nodes.
      {R"({"products":[{"model":"M1","part_number":"P","revision":"A","name":"a"},
                       {"model":"M2","part_number":"P","revision":"B","name":"b"},
                       {"model":"M1","part_number":"Q","revision":"A","name":"c"},
                       {"model":"M1","part_number":"P","revision":"B","name":"d"}]})",
       "M1{P[A=a,B=d,]Q[A=c,]};M2{P[B=b,]};"},
  };
  for (const auto& c : cases) {
    Catalog cat;
    ASSERT_TRUE(parseCatalog(c.catalog, &cat).ok()) << c.catalog;
    // The tree is built here, from the parsed products. In the last case the fourth product joins
    // the P node that the first one opened under M1, so B=d prints before Q although Q comes
    // earlier in the JSON.
    fillPageModels(&cat);
    EXPECT_EQ(treeText(cat), c.tree) << c.catalog;
  }
}

TEST(ParseCatalogTest, ReadsProductsWithComponentsInFileOrder) {
  Catalog cat;
  // Keys are matched in any letter case (Products, MODEL) and an unknown key such as extra does
  // not fail the parse.
  ASSERT_TRUE(parseCatalog(R"({"Products":[{"MODEL":"M","part_number":"P","revision":"A","name":"N","extra":1,
      "components":[{"type":"t","name":"c","b":1,"a":[{"z":1,"y":2}],"b":2}],"qc_tests":["jetson_load"]}]})",
                           &cat).ok());
  ASSERT_EQ(cat.products.size(), 1u);
  const Product& p = cat.products[0];
  EXPECT_EQ(p.Model, "M");
  EXPECT_EQ(p.QcTests, std::vector<std::string>{"jetson_load"});
  ASSERT_EQ(p.Components.size(), 1u);
  // Of the repeated key b the later one stays, in its later place after a. The inner z and y keep
  // their written order and are not sorted.
  EXPECT_EQ(json::toText(json::Value(p.Components[0]), false), R"({"type":"t","name":"c","a":[{"z":1,"y":2}],"b":2})");
}

TEST(ParseCatalogTest, RefusesWrongTypes) {
  // One wrong type at any depth, even a single number inside qc_tests, fails the whole parse.
  for (const char* text : {"not json", "[]", R"({"products":{}})", R"({"products":[1]})",
                           R"({"products":[{"model":5}]})", R"({"products":[{"components":{}}]})",
                           R"({"products":[{"components":["x"]}]})", R"({"products":[{"qc_tests":[1]}]})"}) {
    Catalog cat;
    EXPECT_FALSE(parseCatalog(text, &cat).ok()) << text;
  }
}

TEST_F(ProductDataTest, ReadProductCatalogKeepsCatalogInUseOnError) {
  writeText("product/productcatalog.json", R"({"products":[{"model":"M","part_number":"P","revision":"A"}]})");
  ASSERT_TRUE(readProductCatalog(catalog).ok());
  auto first = catalog.current();
  // No fillPageModels call is needed here, since readProductCatalog hands over a catalog with its
  // tree built. The absent name reads as empty, hence A= with nothing after it.
  EXPECT_EQ(treeText(*first), "M{P[A=,]};");

  writeText("product/productcatalog.json", R"({"products":[{"model":["wrong"]}]})");
  Status s = readProductCatalog(catalog);
  EXPECT_FALSE(s.ok());
  // This compares pointers, so even an equal copy put in place by the failed read would show.
  EXPECT_EQ(catalog.current(), first);
  std::filesystem::remove("product/productcatalog.json");
  EXPECT_FALSE(readProductCatalog(catalog).ok());
  EXPECT_EQ(catalog.current(), first);
}

}  // namespace
}  // namespace act
