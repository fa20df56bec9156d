/*
 * Follows the operator's picks of model, part number and revision through the three load handlers,
 * checking both the fragment each returns and what it stores in the product record. A part number
 * or revision list is looked up after the pick is stored, so an unknown value is kept and gives an
 * empty list. The name handler differs: it changes the record only when the pair exists in the
 * catalog.
 */
#include "activation/product_pages.h"

#include <gtest/gtest.h>

#include "app/menu.h"
#include "fixture.h"

namespace act {
namespace {

Request get(std::vector<std::pair<std::string, std::string>> query) {
  Request r;
  r.method = "GET";
  r.query = std::move(query);
  return r;
}

class ProductPagesTest : public testing::ActivationTest {
 protected:
  // The base SetUp must run first, as it loads the catalog and installs the fakes. The old- values
  // match nothing in the catalog, so a field that was left alone can be told from one that was
  // rewritten.
  void SetUp() override {
    ActivationTest::SetUp();
    info.update([](ProductInfo& record) {
      record = ProductInfo{"old-model", "old-pn", "old-rev", "old-name", "SN1", "old-uuid", std::nullopt};
    });
  }
};

TEST_F(ProductPagesTest, MissingOrEmptyValuesChangeNothingAndReplyNothing) {
  const struct {
    // The three handlers share one signature, so the type of onLoadName serves for the whole
    // table.
    decltype(&onLoadName) handler;
    std::vector<std::pair<std::string, std::string>> query;
  } cases[] = {
      {onLoadPartNumbers, {}},
      {onLoadPartNumbers, {{"model", ""}, {"model", "M1"}}},  // the first value counts
      {onLoadPartNumbers, {{"Model", "M1"}}},
      {onLoadRevisions, {{"model", "M1"}}},
      {onLoadRevisions, {{"partNumber", ""}}},
      {onLoadName, {{"partNumber", "P1"}}},
      {onLoadName, {{"partNumber", "P1"}, {"revision", ""}}},
      {onLoadName, {{"revision", "A"}}},
  };
  // A copy of the record, so later updates cannot alter the values compared against.
  const ProductInfo before = *info.current();
  for (const auto& c : cases) {
    Response response;
    c.handler(context, get(c.query), response);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, "");
    EXPECT_TRUE(response.headers.empty());
  }
  const ProductInfo after = *info.current();
  EXPECT_EQ(after.Model, before.Model);
  EXPECT_EQ(after.PartNumber, before.PartNumber);
  EXPECT_EQ(after.Revision, before.Revision);
  EXPECT_EQ(after.Name, before.Name);
  EXPECT_EQ(after.UUID, before.UUID);
}

TEST_F(ProductPagesTest, PicksAreStoredAndListedFromTheTree) {
  const struct {
    decltype(&onLoadName) handler;
    std::vector<std::pair<std::string, std::string>> query;
    const char* body;
  } cases[] = {
      {onLoadPartNumbers, {{"model", "M1"}}, "[P1]"},
      {onLoadPartNumbers, {{"model", "absent"}}, ""},  // stored all the same
      {onLoadRevisions, {{"partNumber", "P1"}}, "[A][B]"},
      {onLoadRevisions, {{"partNumber", "P9"}}, ""},
  };
  for (const auto& c : cases) {
    Response response;
    c.handler(context, get(c.query), response);
    EXPECT_EQ(response.body, c.body) << c.query[0].second;
    EXPECT_EQ(response.headers.size(), 4u);  // the no-cache headers
  }
  // The last model and part number picks of the table remain, although neither is in the catalog.
  EXPECT_EQ(info.current()->Model, "absent");
  EXPECT_EQ(info.current()->PartNumber, "P9");
}

TEST_F(ProductPagesTest, NameSetsRevisionNameUniqueIdAndTests) {
  info.update([](ProductInfo& i) { i.PartNumber = "P1"; });  // as the part number pick left it
  Response response;
  onLoadName(context, get({{"partNumber", "P1"}, {"revision", "A"}}), response);
  EXPECT_EQ(response.body, "(First &lt;one&gt;)");
  auto record = info.current();
  EXPECT_EQ(record->Revision, "A");
  EXPECT_EQ(record->Name, "First <one>");
  EXPECT_EQ(record->UUID, "3c:22:fb:00:00:01");
  EXPECT_EQ(info.tests(), (std::vector<std::string>{"jetson_load", "strobe_output"}));

  // No usable MAC: the unique id stays.
  network.list = {{1, "br0", true, false, {0x02, 0x42, 0, 0, 0, 1}}};
  // The first load replaced the unique id, so a known value is set again before the network offers
  // only br0.
  info.update([](ProductInfo& i) { i.UUID = "kept"; });
  // The response still holds the first reply; from here on only the record is checked.
  onLoadName(context, get({{"partNumber", "P1"}, {"revision", "B"}}), response);
  EXPECT_EQ(info.current()->UUID, "kept");
  EXPECT_EQ(info.current()->Name, "First, B");
}

TEST_F(ProductPagesTest, PairNotInTreeChangesNothingAndRendersEmptyName) {
  info.setTests({"jetson_load"});
  // An unknown revision, an unknown part number and a pair in the wrong case: "p1" and "a" do not
  // match P1/A.
  for (auto pair : {std::pair{"P1", "Z"}, std::pair{"P9", "A"}, std::pair{"p1", "a"}}) {
    Response response;
    onLoadName(context, get({{"partNumber", pair.first}, {"revision", pair.second}}), response);
    EXPECT_EQ(response.body, "()");
  }
  auto record = info.current();
  EXPECT_EQ(record->Revision, "old-rev");
  EXPECT_EQ(record->Name, "old-name");
  EXPECT_EQ(record->UUID, "old-uuid");
  EXPECT_EQ(info.tests(), (std::vector<std::string>{"jetson_load"}));
}

TEST_F(ProductPagesTest, NameBeforeConnectGivesNoQcTests) {
  // P1/A lists two tests in the catalog, but with no serial number none of them may reach the test
  // list, and the menu keeps a single entry.
  info.update([](ProductInfo& i) { i.SerialNumber.clear(); });
  Response response;
  onLoadName(context, get({{"partNumber", "P1"}, {"revision", "A"}}), response);
  EXPECT_TRUE(info.tests().empty());
  EXPECT_EQ(shell.menu().items().size(), 1u);
}

}  // namespace
}  // namespace act
