/*
 * Checks how a product's components are looked up by part number and revision, and how values
 * found at run time are added to them. The fixture parses kCatalog and installs it as the current
 * catalog. An addition publishes a changed copy of the catalog and then mirrors the product's
 * whole component list into the product record, so snapshots already handed out stay as they were.
 * Installing a newly read catalog discards the additions.
 */
#include "productdata/components.h"

#include <gtest/gtest.h>

#include <thread>

#include "fixture.h"
#include "json/writer.h"

namespace act {
namespace {

// Made of edge cases: a component without a name, one whose name is a number, two sharing a name,
// a second product with the same part number and revision, and a type that differs only in letter
// case under revision B. Tests below rely on the first product having six components with jetson
// last, and on cam having five members.
constexpr const char* kCatalog = R"({"products":[
  {"part_number":"P","revision":"A","components":[
    {"name":"cam","type":"fw_module","firmware":["3.4.12","3.4.14",5],"ip":"10.0.0.1","num":5},
    {"type":"nameless","x":"1"},
    {"name":7,"type":"numeric-name"},
    {"name":"dup","type":"first","v":"1"},
    {"name":"dup","type":"second","v":"2"},
    {"name":"jetson","type":"jetson_nano","fw":"1.0"}]},
  {"part_number":"P","revision":"A","components":[{"name":"other","type":"x"}]},
  {"part_number":"P","revision":"B","components":[{"name":"cam","type":"FW_MODULE"}]}]})";

class ComponentsTest : public testing::ProductDataTest {
 protected:
  void SetUp() override {
    ProductDataTest::SetUp();
    // Parsed anew for each test, because additions made by one test must not be visible in
    // another.
    auto cat = std::make_shared<Catalog>();
    ASSERT_TRUE(parseCatalog(kCatalog, cat.get()).ok());
    catalog.set(cat);
  }
};

// Compact text keeps the members in their order, so comparing it checks their order as well as
// their values.
std::string text(const OrderedObject& o) { return json::toText(json::Value(o), false); }

TEST_F(ComponentsTest, GetComponentParam) {
  // An unknown product, component or parameter and a value that is not a string all give an empty
  // string, so the result alone does not tell a caller which it was.
  const struct {
    const char *revision, *component, *param, *want;
  } cases[] = {
      {"A", "cam", "ip", "10.0.0.1"},   {"A", "cam", "num", ""},  // not a string
      {"A", "cam", "firmware", ""},     {"A", "cam", "missing", ""},
      {"A", "dup", "v", "2"},           // the later of two names wins
      {"A", "other", "type", ""},       // only the first matching product counts
      {"B", "cam", "type", "FW_MODULE"}, {"C", "cam", "type", ""}, {"A", "nobody", "type", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(components.getComponentParam("P", c.revision, c.component, c.param), c.want)
        << c.revision << " " << c.component << " " << c.param;
  }
  EXPECT_EQ(components.getComponentType("P", "A", "dup"), "second");
}

TEST_F(ComponentsTest, CheckComponentParam) {
  // A list matches when one of its strings equals the value in full: 3.4.1 is a prefix of 3.4.12
  // and still fails. A plain string is compared exactly, trailing blank included. A missing
  // parameter or component is false even when the value asked for is empty.
  const struct {
    const char *component, *param, *value;
    bool want;
  } cases[] = {
      {"cam", "firmware", "3.4.12", true}, {"cam", "firmware", "3.4.14", true},
      {"cam", "firmware", "3.4.1", false}, {"cam", "firmware", "5", false},  // non-strings never match
      {"cam", "ip", "10.0.0.1", true},     {"cam", "ip", "10.0.0.1 ", false},
      {"cam", "num", "5", false},          {"cam", "missing", "", false},
      {"nobody", "ip", "", false},         {"dup", "v", "2", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(components.checkComponentParam("P", "A", c.component, c.param, c.value), c.want)
        << c.component << " " << c.param << " " << c.value;
  }
}

TEST_F(ComponentsTest, GetComponentByType) {
  // Types are compared with their letter case here. The type "first" belongs to the earlier dup,
  // but looking up that name yields the later dup, whose type is "second", so nothing is found.
  // The type "x" occurs only in the second product for P and A, which is not searched.
  const struct {
    const char *revision, *type, *want;
  } cases[] = {
      {"A", "fw_module", "cam"}, {"A", "FW_MODULE", ""}, {"B", "FW_MODULE", "cam"},
      {"A", "second", "dup"},    {"A", "first", ""},  // the name's lookup finds the later component
      {"A", "nameless", ""},     {"A", "numeric-name", ""}, {"A", "x", ""}, {"C", "fw_module", ""},
  };
  for (const auto& c : cases) {
    auto found = components.getComponentByType("P", c.revision, c.type);
    EXPECT_EQ(found ? getComponentName(*found) : "", c.want) << c.revision << " " << c.type;
  }
  EXPECT_EQ(text(*components.getComponentByType("P", "A", "second")), R"({"name":"dup","type":"second","v":"2"})");
}

TEST_F(ComponentsTest, TheBoardIsFoundByItsTypeInAnyLetterCase) {
  // Unlike getComponentByType, the board lookup ignores letter case; otherwise the type must match
  // in full, so a trailing blank or a missing 6 fails.
  const struct {
    const char* type;
    bool board;
  } cases[] = {{"DRUV6_card", true}, {"druv6_card", true}, {"DRUV6_CARD", true},
               {"DRUV_card", false}, {"DRUV6_card ", false}, {"", false}};
  for (const auto& c : cases) {
    EXPECT_EQ(isBoardComponentType(c.type), c.board) << c.type;
    // The type under test goes into the second component, after one of another type, so a lookup
    // that merely returned the first component would give "cpu" and fail.
    auto cat = std::make_shared<Catalog>();
    ASSERT_TRUE(parseCatalog(std::string(R"({"products":[{"part_number":"Q","revision":"A","components":[)"
                                         R"({"name":"cpu","type":"jetson_nano"},{"name":"io","type":")") +
                                 c.type + R"("}]}]})",
                             cat.get())
                    .ok());
    catalog.set(cat);
    auto found = components.getBoardComponent("Q", "A");
    EXPECT_EQ(found ? getComponentName(*found) : "", c.board ? "io" : "") << c.type;
  }
}

TEST_F(ComponentsTest, ListsAndNames) {
  // Keyed by name, the six components shrink to three: the two without a usable name are left out
  // and the two called dup share one entry. getComponentsArray below keeps all six.
  auto byName = components.getComponents("P", "A");
  std::vector<std::string> names;
  for (const auto& [name, c] : byName) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"cam", "dup", "jetson"}));
  EXPECT_TRUE(components.getComponents("P", "Z").empty());
  EXPECT_EQ(components.getComponentsArray("P", "A").size(), 6u);
  EXPECT_TRUE(components.getComponentsArray("P", "Z").empty());
  EXPECT_FALSE(components.getComponent("P", "A", "nobody"));

  json::Value v;
  ASSERT_TRUE(json::parse(R"([{"name":"x"},{"name":1},{},{"type":"t","name":""}])", &v).ok());
  // Only a string counts as a name. A number and a missing name read as empty, just like a name
  // that is empty, and both functions agree on this.
  const char* want[] = {"x", "", "", ""};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(getComponentName(v.asArray()[i].asObject()), want[i]);
    EXPECT_EQ(getProductInfoComponentName(v.asArray()[i].asObject()), want[i]);
  }
}

TEST_F(ComponentsTest, AddProductInfoComponentParamAccumulatesOnTheCatalog) {
  info.update([](ProductInfo& record) {
    record.Components = std::vector<OrderedObject>{OrderedObject()};  // from an earlier run: replaced
  });
  components.addProductInfoComponentParam("P", "A", "jetson", "mac", "3c:22:fb:00:00:01");
  components.addProductInfoComponentParam("P", "A", "jetson", "fw", "2.0");  // existing key: in place
  components.addProductInfoComponentParam("P", "A", "nobody", "x", "y");     // no component: nothing set

  // The existing fw keeps its place and takes the new value, while the new mac is appended at the
  // end.
  EXPECT_EQ(text(*components.getComponent("P", "A", "jetson")),
            R"({"name":"jetson","type":"jetson_nano","fw":"2.0","mac":"3c:22:fb:00:00:01"})");
  auto record = info.current();
  ASSERT_TRUE(record->Components);
  // The record receives the product's complete component list, not just the component that was
  // changed, and the placeholder set above is gone.
  EXPECT_EQ(*record->Components, components.getComponentsArray("P", "A"));
  EXPECT_EQ(getProductInfoComponentParam(*info.current(), "jetson", "mac"), "3c:22:fb:00:00:01");

  // No such product (a deactivated device's empty part number): the record
  // keeps what it had, so a list never comes back after a deactivation.
  components.addProductInfoComponentParam("P", "Z", "jetson", "mac", "x");
  EXPECT_EQ(*info.current()->Components, components.getComponentsArray("P", "A"));
  info.update([](ProductInfo& record) { record.Components.reset(); });
  components.addProductInfoComponentParam("", "", "DRUV", "status", "passed");
  EXPECT_FALSE(info.current()->Components);
}

TEST_F(ComponentsTest, AddedParamsLastUntilTheCatalogIsReadAgain) {
  // Holding this pointer keeps the earlier catalog alive, so the test can look at it after the
  // addition.
  const std::shared_ptr<const Catalog> before = catalog.current();
  components.addProductInfoComponentParam("P", "A", "jetson", "mac", "m1");
  EXPECT_EQ(components.getComponentParam("P", "A", "jetson", "mac"), "m1");
  // Index 5 is jetson, the last component of the first product.
  EXPECT_EQ(before->find("P", "A")->Components[5].get("mac"), nullptr) << "a reader's snapshot stays as read";

  auto again = std::make_shared<Catalog>();
  ASSERT_TRUE(parseCatalog(kCatalog, again.get()).ok());
  catalog.set(again);
  EXPECT_EQ(components.getComponentParam("P", "A", "jetson", "mac"), "");
  // This addition copies the list from the newly installed catalog into the record. The jetson mac
  // added earlier is not in that catalog, so it disappears from the record as well, although only
  // cam was touched.
  components.addProductInfoComponentParam("P", "A", "cam", "status", "passed");
  EXPECT_EQ(getProductInfoComponentParam(*info.current(), "cam", "status"), "passed");
  EXPECT_EQ(getProductInfoComponentParam(*info.current(), "jetson", "mac"), "") << "the record mirrors the new catalog";
}

TEST_F(ComponentsTest, ConcurrentAdditionsAreAllKept) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([this, t] {
      for (int i = 0; i < 25; ++i) {
        // Names such as p2_17 are unique to a thread and a round, so no addition may replace
        // another and each lost one lowers the final count.
        const std::string param = "p" + std::to_string(t) + "_" + std::to_string(i);
        components.addProductInfoComponentParam("P", "A", "cam", param, "v");
      }
    });
  }
  for (auto& th : threads) th.join();
  // cam starts with name, type, firmware, ip and num; 4 threads with 25 additions each bring 100
  // more, 105 in all. Two threads changing copies of the same snapshot without coordination would
  // lose some.
  EXPECT_EQ(components.getComponent("P", "A", "cam")->size(), 5u + 100u);
  // The record must match the final catalog too, which would fail if an older list were written to
  // it after a newer one.
  EXPECT_EQ(*info.current()->Components, components.getComponentsArray("P", "A"));
}

TEST_F(ComponentsTest, GetProductInfoComponentParam) {
  json::Value v;
  ASSERT_TRUE(json::parse(R"([{"name":"ov_camera"},{"name":"ov_camera","ip":"1.2.3.4","n":1},
                              {"name":"ov_camera","ip":"5.6.7.8"},{"name":"lpr_camera","ip":null}])",
                          &v)
                  .ok());
  EXPECT_EQ(getProductInfoComponentParam(*info.current(), "ov_camera", "ip"), "");  // no list yet
  std::vector<OrderedObject> list;
  for (const auto& c : v.asArray()) list.push_back(c.asObject());
  info.update([&](ProductInfo& record) { record.Components = list; });
  // The first ov_camera has no ip, so the search moves on to the next one of that name and stops
  // there, before 5.6.7.8. The catalog lookup differs: there the later of two equal names wins.
  EXPECT_EQ(getProductInfoComponentParam(*info.current(), "ov_camera", "ip"), "1.2.3.4");
  EXPECT_EQ(getProductInfoComponentParam(*info.current(), "ov_camera", "n"), "");
  EXPECT_EQ(getProductInfoComponentParam(*info.current(), "lpr_camera", "ip"), "");
  EXPECT_EQ(getProductInfoComponentParam(*info.current(), "nobody", "ip"), "");
}

// One name per component on every page: the catalog's words, else the type's.
TEST(ComponentTitle, CatalogWordsThenTypeThenName) {
  // A display_name counts only when it is not empty. Otherwise the type decides: an fw_module gets
  // a fixed title for the two known camera names and "Camera" plus its name for others. A
  // DRUV_card named like its type, letter case aside, does not repeat the name, while card2 is
  // appended. An unknown type falls back to the bare name.
  const struct {
    const char* component;
    const char* title;
  } cases[] = {
      {R"({"name": "DRUV", "type": "druv6_card", "display_name": "Front board"})", "Front board"},
      {R"({"name": "DRUV", "type": "druv6_card", "display_name": ""})", "I/O board"},
      {R"({"name": "ai_processor", "type": "jetson_orinnx"})", "Jetson module and data drive"},
      {R"({"name": "lpr_camera", "type": "fw_module"})", "LPR camera"},
      {R"({"name": "ov_camera", "type": "fw_module"})", "Overview camera"},
      {R"({"name": "rear", "type": "fw_module"})", "Camera rear"},
      {R"({"name": "druv_card", "type": "DRUV_card"})", "DRUV card"},
      {R"({"name": "card2", "type": "DRUV_card"})", "DRUV card card2"},
      {R"({"name": "fan", "type": "other"})", "fan"},
  };
  for (const auto& c : cases) {
    json::Value v;
    ASSERT_TRUE(json::parse(c.component, &v).ok());
    EXPECT_EQ(componentTitle(v.asObject()), c.title) << c.component;
  }
}

}  // namespace
}  // namespace act
