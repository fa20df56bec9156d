/*
 * Builds the test menu from a product catalog, the selected product and the station statuses, then
 * checks the entries, their CSS classes and the rendered page. The catalog, product, statuses and
 * menu are state shared by the whole process, so a test sets what it depends on before it calls
 * getMenu or onMenu. getMenu rebuilds the entries from that state, whereas a class set through
 * setMenuItem lasts only until the next rebuild.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "productdata/catalog.h"
#include "productdata/product_info.h"
#include "service/index_pages.h"
#include "service/menu.h"
#include "service/templates.h"
#include "stations/records.h"
#include "testing/temp_workdir.h"

namespace act {
namespace {

void installCatalog(const std::vector<Product>& products) {
  auto c = std::make_shared<Catalog>();
  c->products = products;
  setCatalog(c);
}

void selectProduct(const std::string& pn, const std::string& rev, const std::string& serial) {
  updateProductInfo([&](ProductInfo& p) {
    p.PartNumber = pn;
    p.Revision = rev;
    p.SerialNumber = serial;
  });
}

TEST(Menu, TestClassIsExactAboutPassedAndFailed) {
  // The match is case-sensitive, and a status other than the two exact words gives the plain
  // class.
  const std::pair<const char*, const char*> cases[] = {
      {"passed", "menu-item-passed"}, {"failed", "menu-item-failed"}, {"PASSED", "menu-item"},
      {"Passed", "menu-item"},        {"", "menu-item"},              {"stopped", "menu-item"},
  };
  for (const auto& [status, cls] : cases) EXPECT_EQ(getTestClass(status), cls) << status;
}

TEST(Menu, ListsKnownQcTestsOfTheFirstMatchingProductInCatalogOrder) {
  // Both products match part number PN and revision A, so strobe_output staying out of the list
  // shows that the search ends at M1.
  installCatalog({
      Product{"M1", "PN", "A", "first", {}, {"jetson_load", "no_such_test", "lpr_video_test"}},
      Product{"M2", "PN", "A", "second", {}, {"strobe_output"}},
  });
  selectProduct("PN", "A", "SN1");
  stations().updateLoadTest([](LoadTest& t) { t.DisplayName = "Load"; });
  stations().setStatus(Station::LoadTest, "passed");
  // Cleared here because a status set by an earlier test could still be in stations().
  stations().setStatus(Station::LprVideo, "");

  getMenu();
  auto items = menuItems();
  // The product entry comes first, then the two known tests; no_such_test gets no entry, though
  // tests() below still returns it.
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].URL, "product");
  EXPECT_EQ(items[1].URL, "jetson_load");
  EXPECT_EQ(items[1].Name, "Load");
  EXPECT_EQ(items[1].Class, "menu-item-passed");
  EXPECT_EQ(items[2].URL, "lpr_video_test");
  EXPECT_EQ(items[2].Class, "menu-item");
  EXPECT_EQ(tests(), (std::vector<std::string>{"jetson_load", "no_such_test", "lpr_video_test"}));
}

TEST(Menu, NoSerialNumberOrNoProductGivesTheFixedEntryAlone) {
  installCatalog({Product{"M1", "PN", "A", "first", {}, {"jetson_load"}}});
  // The first pair has a matching product but an empty serial number, the second a serial number
  // but no product in the catalog.
  for (auto [pn, serial] : {std::pair{"PN", ""}, std::pair{"OTHER", "SN1"}}) {
    selectProduct(pn, "A", serial);
    getMenu();
    EXPECT_EQ(menuItems().size(), 1u);
    EXPECT_TRUE(tests().empty());
  }
}

TEST(Menu, SetMenuItemChangesClassForVerdictsAndNewRuns) {
  installCatalog({Product{"M1", "PN", "A", "first", {}, {"strobe_output"}}});
  selectProduct("PN", "A", "SN1");
  stations().setStatus(Station::StrobeOutput, "");
  getMenu();
  setMenuItem("strobe_output", "failed");
  EXPECT_EQ(findMenuItem("strobe_output")->Class, "menu-item-failed");
  // A status that is neither a verdict nor a start leaves the failed mark in place.
  setMenuItem("strobe_output", "stopped");
  EXPECT_EQ(findMenuItem("strobe_output")->Class, "menu-item-failed");
  setMenuItem("strobe_output", "started");  // a new run clears the mark
  EXPECT_EQ(findMenuItem("strobe_output")->Class, "menu-item");
  setMenuItem("strobe_output", "failed");
  getMenu();  // a rebuild follows the station's status again
  EXPECT_EQ(findMenuItem("strobe_output")->Class, "menu-item");
  EXPECT_FALSE(findMenuItem("missing").has_value());
}

TEST(Menu, EveryMenuPageShowsTheStatusesAndDeviceOfItsRequest) {
  {
    testing::TempDir dir;
    testing::writeText(dir.path() + "/menu.html",
                       "{{#MenuItems}}[{{URL}} {{Class}}]{{/MenuItems}}{{#Device}}({{SerialNumber}}){{/Device}}");
    ASSERT_TRUE(templates().load(dir.path()).ok());
  }
  installCatalog({Product{"M1", "PN", "A", "first", {}, {"strobe_output"}}});
  selectProduct("PN", "A", "SN1");
  stations().setStatus(Station::StrobeOutput, "");
  auto page = [] {
    Response response;
    onMenu(Request{}, response);
    return response.body;
  };

  EXPECT_EQ(page(), "[product menu-item][strobe_output menu-item](SN1)");
  EXPECT_EQ(page(), "[product menu-item][strobe_output menu-item](SN1)");
  stations().setStatus(Station::StrobeOutput, "passed");
  EXPECT_EQ(page(), "[product menu-item][strobe_output menu-item-passed](SN1)");
  setMenuItem("strobe_output", "failed");
  EXPECT_EQ(findMenuItem("strobe_output")->Class, "menu-item-failed");
  // The failed mark was set on the menu alone; the station's status is still passed, and onMenu
  // rebuilds before it renders.
  EXPECT_EQ(page(), "[product menu-item][strobe_output menu-item-passed](SN1)") << "rebuilt from the statuses";
  EXPECT_EQ(findMenuItem("strobe_output")->Class, "menu-item-passed");
  selectProduct("PN", "A", "SN2");
  EXPECT_EQ(page(), "[product menu-item][strobe_output menu-item-passed](SN2)");
  installCatalog({Product{"M1", "PN", "A", "first", {}, {}}});
  EXPECT_EQ(page(), "[product menu-item](SN2)");
}

}  // namespace
}  // namespace act
