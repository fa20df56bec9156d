#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "app/index_pages.h"
#include "app/menu.h"
#include "productdata/catalog.h"
#include "productdata/mfg_client.h"
#include "productdata/product_info.h"
#include "productdata/station_records.h"
#include "service/templates.h"
#include "testing/temp_workdir.h"

namespace act {
namespace {

// The records the menu is made of, the test's own.
class MenuTest : public ::testing::Test {
 protected:
  // Installs a new Catalog object on each call, which the store takes as a change even when the
  // products are equal to the ones before.
  void installCatalog(const std::vector<Product>& products) {
    auto c = std::make_shared<Catalog>();
    c->products = products;
    catalog.set(c);
  }

  // Sets the three fields in one update, so the menu does not see a part number paired with the
  // serial number of another product.
  void selectProduct(const std::string& pn, const std::string& rev, const std::string& serial) {
    info.update([&](ProductInfo& p) {
      p.PartNumber = pn;
      p.Revision = rev;
      p.SerialNumber = serial;
    });
  }

  ProductInfoStore info;
  CatalogStore catalog;
  ProductInfoUploader uploader{""};
};

// The match is case sensitive, and every other status in the table, the empty one included, falls
// back to the plain class.
TEST(Menu, TestClassIsExactAboutPassedAndFailed) {
  const std::pair<const char*, const char*> cases[] = {
      {"passed", "menu-item-passed"}, {"failed", "menu-item-failed"}, {"PASSED", "menu-item"},
      {"Passed", "menu-item"},        {"", "menu-item"},              {"stopped", "menu-item"},
  };
  for (const auto& [status, cls] : cases) EXPECT_EQ(getTestClass(status), cls) << status;
}

TEST_F(MenuTest, ListsKnownQcTestsOfTheFirstMatchingProductInCatalogOrder) {
  // Both products match PN and A, so the first one decides and strobe_output must not appear. The
  // unknown no_such_test gets no menu entry but stays in info.tests(), which gives three items:
  // the fixed product entry and two known tests.
  installCatalog({
      Product{"M1", "PN", "A", "first", {}, {"jetson_load", "no_such_test", "lpr_video_test"}},
      Product{"M2", "PN", "A", "second", {}, {"strobe_output"}},
  });
  selectProduct("PN", "A", "SN1");
  StationStore stations;
  stations.updateLoadTest([](LoadTest& t) { t.DisplayName = "Load"; });
  stations.setStatus(Station::LoadTest, "passed");

  Menu menu(info, catalog, stations);
  menu.refresh();
  auto items = menu.items();
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].URL, "product");
  EXPECT_EQ(items[1].URL, "jetson_load");
  EXPECT_EQ(items[1].Name, "Load");
  EXPECT_EQ(items[1].Class, "menu-item-passed");
  EXPECT_EQ(items[2].URL, "lpr_video_test");
  EXPECT_EQ(items[2].Class, "menu-item");
  EXPECT_EQ(info.tests(), (std::vector<std::string>{"jetson_load", "no_such_test", "lpr_video_test"}));
}

TEST_F(MenuTest, NoSerialNumberOrNoProductGivesTheFixedEntryAlone) {
  installCatalog({Product{"M1", "PN", "A", "first", {}, {"jetson_load"}}});
  const StationStore stations;
  Menu menu(info, catalog, stations);
  // The two ways to have no tests: the part number matches but the serial number is empty, or the
  // serial number is there but the catalog has no such product.
  for (auto [pn, serial] : {std::pair{"PN", ""}, std::pair{"OTHER", "SN1"}}) {
    selectProduct(pn, "A", serial);
    menu.refresh();
    EXPECT_EQ(menu.items().size(), 1u);
    EXPECT_TRUE(info.tests().empty());
  }
}

TEST_F(MenuTest, MarkChangesClassForVerdictsAndNewRuns) {
  installCatalog({Product{"M1", "PN", "A", "first", {}, {"strobe_output"}}});
  selectProduct("PN", "A", "SN1");
  StationStore stations;
  Menu menu(info, catalog, stations);
  menu.refresh();
  uint64_t version = 0;
  // Hands out the version together with the items, as the baseline for the comparisons below.
  menu.items(&version);
  menu.mark("strobe_output", "failed");
  EXPECT_EQ(menu.find("strobe_output")->Class, "menu-item-failed");
  EXPECT_EQ(menu.keptVersion(), version + 1) << "a new colour is a new version";
  // "stopped" is neither a verdict nor the start of a run, so the colour of the last verdict
  // stays.
  menu.mark("strobe_output", "stopped");
  EXPECT_EQ(menu.find("strobe_output")->Class, "menu-item-failed");
  menu.mark("strobe_output", "failed");
  EXPECT_EQ(menu.keptVersion(), version + 1) << "the same colour again changes nothing";
  menu.mark("strobe_output", "started");  // a new run clears the mark
  EXPECT_EQ(menu.find("strobe_output")->Class, "menu-item");
  menu.mark("strobe_output", "failed");
  menu.refresh();  // nothing it is made of changed: the mark stays
  EXPECT_EQ(menu.find("strobe_output")->Class, "menu-item-failed");
  // Unlike a mark, a stored status is an input of the menu, so the kept version is gone until the
  // next refresh. That rebuild takes the class from the record, and the failed mark is lost.
  stations.setStatus(Station::StrobeOutput, "");
  EXPECT_FALSE(menu.keptVersion().has_value()) << "a station record changed";
  menu.refresh();  // a rebuild follows the station's status again
  EXPECT_EQ(menu.find("strobe_output")->Class, "menu-item");
  EXPECT_FALSE(menu.find("missing").has_value());
}

TEST_F(MenuTest, RebuildsOnlyWhenAnInputChanged) {
  installCatalog({Product{"M1", "PN", "A", "first", {}, {"strobe_output"}}});
  selectProduct("PN", "A", "SN1");
  StationStore stations;
  Menu menu(info, catalog, stations);
  EXPECT_FALSE(menu.keptVersion().has_value()) << "never built";
  menu.refresh();
  const std::optional<uint64_t> built = menu.keptVersion();
  ASSERT_TRUE(built.has_value());
  // A rebuild writes the product's tests into info, so this planted value would be overwritten by
  // one. It also shows that setTests itself does not count as a changed input.
  info.setTests({"something else"});
  menu.refresh();
  EXPECT_EQ(menu.keptVersion(), built) << "no input changed: no rebuild";
  EXPECT_EQ(info.tests(), std::vector<std::string>{"something else"});
  // One change for each input: the product record, the catalog and the station records. The
  // catalog is replaced by an equal one, which still has to cause a rebuild.
  const std::function<void()> changes[] = {
      [this] { selectProduct("PN", "A", "SN2"); },
      [this] { installCatalog({Product{"M1", "PN", "A", "first", {}, {"strobe_output"}}}); },
      [&] { stations.setStatus(Station::StrobeOutput, "passed"); },
  };
  for (const auto& change : changes) {
    // Versions must grow with each rebuild, or a page kept under an older version could pass for a
    // current one.
    const uint64_t before = *menu.keptVersion();
    change();
    EXPECT_FALSE(menu.keptVersion().has_value());
    menu.refresh();
    EXPECT_GT(*menu.keptVersion(), before);
    EXPECT_EQ(info.tests(), std::vector<std::string>{"strobe_output"});
  }
}

TEST_F(MenuTest, EveryMenuAndStartPageShowsTheStatusesAndDeviceOfItsRequest) {
  TemplateSet templates;
  {
    testing::TempDir dir;
    for (const char* name : {"/menu.html", "/index.html"}) {
      testing::writeText(dir.path() + name,
                         "{{#MenuItems}}[{{URL}} {{Class}}]{{/MenuItems}}{{#Device}}({{SerialNumber}}){{/Device}}");
    }
    ASSERT_TRUE(templates.load(dir.path()).ok());
  }
  installCatalog({Product{"M1", "PN", "A", "first", {}, {"strobe_output"}}});
  selectProduct("PN", "A", "SN1");
  StationStore stations;
  AppShell shell(info, catalog, uploader, stations, templates);
  MenuPages pages(shell, templates);
  auto page = [&] {
    Response response;
    pages.onMenu(Request{}, response);
    return std::string(response.content());
  };
  auto kept = [&] {
    Response response;
    return pages.onMenuKept(Request{}, response) ? std::string(response.content()) : "(not kept)";
  };

  EXPECT_EQ(kept(), "(not kept)");
  EXPECT_EQ(page(), "[product menu-item][strobe_output menu-item](SN1)");
  EXPECT_EQ(kept(), "[product menu-item][strobe_output menu-item](SN1)");
  stations.setStatus(Station::StrobeOutput, "passed");
  EXPECT_EQ(kept(), "(not kept)");
  EXPECT_EQ(page(), "[product menu-item][strobe_output menu-item-passed](SN1)");
  shell.menu().mark("strobe_output", "failed");
  EXPECT_EQ(kept(), "(not kept)");
  EXPECT_EQ(page(), "[product menu-item][strobe_output menu-item-failed](SN1)") << "the mark shows";
  Response index;
  pages.onIndex(Request{}, index);
  EXPECT_EQ(index.body, page()) << "the start page shows the same menu";
  selectProduct("PN", "A", "SN2");
  EXPECT_EQ(page(), "[product menu-item][strobe_output menu-item-passed](SN2)");
  installCatalog({Product{"M1", "PN", "A", "first", {}, {}}});
  EXPECT_EQ(page(), "[product menu-item](SN2)");

  // Each thread serves a copy of its own: a page rendered on another thread
  // replaces it.
  auto onAnotherThread = [](const std::function<std::string()>& f) {
    std::string out;
    std::thread([&] { out = f(); }).join();
    return out;
  };
  EXPECT_EQ(kept(), "[product menu-item](SN2)");
  selectProduct("PN", "A", "SN3");
  EXPECT_EQ(onAnotherThread(page), "[product menu-item](SN3)");
  EXPECT_EQ(kept(), "[product menu-item](SN3)");
}

}  // namespace
}  // namespace act
