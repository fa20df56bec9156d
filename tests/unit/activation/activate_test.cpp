/*
 * Tests activation, deactivation, the status reply and the reading back from the history by
 * calling the request handlers directly. A test chooses a product, which changes only the record
 * in memory, then activates it and checks the reply, the saved product/productinfo.json, the
 * commands and uploads the fixture recorded, and the device id file. The fixture's stores, history
 * and replies carry over between the calls of one test, so the order of the calls matters. Tests
 * that need other fields in a reply write their own templates and load them again.
 */
#include "activation/activate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <tuple>

#include "activation/last_activation.h"
#include "activation/product_pages.h"
#include "fixture.h"
#include "testing/quiet_board.h"

namespace act {
namespace {

namespace fs = std::filesystem;
using testing::readText;

// Gives the tests short forms of the steps they share. activate() and status() return the body
// alone; a test that checks the reply's code or headers calls the handler itself.
class ActivateTest : public testing::ActivationTest {
 protected:
  // Replaces the whole record, so a test that chooses again starts without the components of its
  // earlier activation.
  void choose(const std::string& partNumber, const std::string& revision) {
    info.update([&](ProductInfo& record) {
      record = ProductInfo{"M1", partNumber, revision, "chosen", "SN1", "3c:22:fb:00:00:01", std::nullopt};
    });
  }
  std::string activate() {
    Response response;
    onActivate(board, context, Request{}, response);
    return response.body;
  }
  std::string status() {
    Response response;
    onActivateStatus(context, Request{}, response);
    EXPECT_TRUE(response.headers.empty());
    EXPECT_TRUE(response.contentType.empty());
    return response.body;
  }

  // Counts the times it was put in service (the product is asked whether it has one).
  std::atomic<int> enabled{0};
  // The lambda counts the question and answers it with false. enabled is declared before the
  // board, so it exists before the board can call the lambda and outlives it.
  Board board{testing::quietBoardHooks([this] { return ++enabled, false; })};
};

TEST_F(ActivateTest, ActivationSavesComponentsWithMacAndNamesTheDevice) {
  // The device id goes only into a folder that is already there; without it that step ends with
  // "Path not found".
  fs::create_directories(dir_ / "home" / "op" / "morvo" / "discovery");
  choose("P1", "A");
  // The jetson_nano component gains the record's MAC, the cam module does not. The quotes inside
  // limits come out escaped for HTML.
  EXPECT_EQ(activate(),
            "[cpu/jetson_nano:limits={&quot;max&quot;:80.5,&quot;zones&quot;:[&quot;ao&quot;,&quot;gpu&quot;]};"
            "mac=3c:22:fb:00:00:01;ram=4;]"
            "[cam/fw_module:ip=null;on=true;]");
  EXPECT_EQ(status(), "{\n\t\"activated\": \"passed\"\n}");
  const std::string saved = readText("product/productinfo.json");
  // The closing brace right after the MAC shows that it is saved as the component's last key,
  // while the reply above has it between limits and ram.
  EXPECT_NE(saved.find("\"mac\": \"3c:22:fb:00:00:01\"\n\t\t}"), std::string::npos) << saved;
  EXPECT_EQ(commands.calls.at(0), (std::vector<std::string>{"sudo", "hostnamectl", "set-hostname", "VEL-SN1"}));
  EXPECT_EQ(readText(dir_ / "home" / "op" / "morvo" / "discovery" / "device-id.cfg"), "VEL-SN1\n");
}

TEST_F(ActivateTest, ComponentsTemplateWrittenWithTheRecordsOwnKeys) {
  testing::writeText("templates/t.html",
                     "{{!define components}}{{#Components}}[{{name}}|{{type}}|{{mac}}|{{ram}}|{{#limits}}{{max}}:"
                     "{{#zones}}{{.}},{{/zones}}{{/limits}}|{{#on}}on{{/on}}{{^ip}}no-ip{{/ip}}]{{/Components}}{{!end}}");
  // The rewritten template takes effect only once the folder is loaded again.
  ASSERT_TRUE(templates.load("templates").ok());
  choose("P1", "A");
  // A key the component lacks prints nothing: cam has no mac, ram or limits, hence the run of
  // bars. Its on is true and its ip null, so both sections print, giving "onno-ip"; cpu has
  // neither key and prints only "no-ip".
  EXPECT_EQ(activate(), "[cpu|jetson_nano|3c:22:fb:00:00:01|4|80.5:ao,gpu,|no-ip][cam|fw_module||||onno-ip]");
}

TEST_F(ActivateTest, NoSerialNumberChangesNothing) {
  // With the folder in place, the missing device-id.cfg below shows that the step did not run, not
  // that it had nowhere to write.
  fs::create_directories(dir_ / "home" / "op" / "morvo" / "discovery");
  choose("P1", "A");
  // Cleared after choose(), which always sets SN1.
  info.update([](ProductInfo& record) { record.SerialNumber = ""; });
  Response response;
  onActivate(board, context, Request{}, response);
  EXPECT_EQ(response.status, 409);
  EXPECT_EQ(response.contentType, "text/plain; charset=utf-8");
  EXPECT_NE(response.body.find("no serial number"), std::string::npos) << response.body;
  EXPECT_FALSE(info.current()->Components.has_value());
  EXPECT_FALSE(fs::exists("product/productinfo.json"));
  EXPECT_TRUE(commands.calls.empty()) << "no host name";
  EXPECT_FALSE(fs::exists(dir_ / "home" / "op" / "morvo" / "discovery" / "device-id.cfg"));
  EXPECT_TRUE(http.calls.empty()) << "nothing uploaded";
}

TEST_F(ActivateTest, ProductsWithoutJetsonNanoOrNotInCatalog) {
  choose("P1", "B");  // an orinnx module gets no "mac"
  EXPECT_EQ(activate(), "[cpu/jetson_orinnx:]");
  EXPECT_EQ(readText("product/productinfo.json").find("\"mac\""), std::string::npos);

  // An empty catalog list is saved as [] and a product outside the catalog as null, so the file
  // keeps the two cases apart.
  choose("P2", "A");  // in the catalog with an empty list
  activate();
  EXPECT_NE(readText("product/productinfo.json").find("\"components\": [],"), std::string::npos);

  choose("P9", "Z");  // not in the catalog: no list at all
  EXPECT_EQ(activate(), "");
  EXPECT_NE(readText("product/productinfo.json").find("\"components\": null,"), std::string::npos);
  EXPECT_FALSE(info.current()->Components.has_value());
  // Having no component list does not make an activation fail.
  EXPECT_EQ(status(), "{\n\t\"activated\": \"passed\"\n}");
}

TEST_F(ActivateTest, FailedSaveSkipsHostNameAndReportsFailed) {
  fs::create_directories("product/productinfo.json");  // the file cannot be replaced
  choose("P1", "A");
  activate();
  // The outcome is reported although nothing could be written to the file, so it does not depend
  // on reading that file back.
  EXPECT_EQ(status(), "{\n\t\"activated\": \"failed\"\n}");
  EXPECT_TRUE(commands.calls.empty());
}

// Each step of the activation reports its own outcome, and the whole is good
// only when every step was.
TEST_F(ActivateTest, EachStepReportsItsOwnOutcome) {
  // Prints each step as "name=ok" or "name=error text", and ALL only when the whole activation
  // counts as good.
  testing::writeText("templates/t.html",
                     "{{!define components}}{{#Steps}}{{Step}}={{#Ok}}ok{{/Ok}}{{^Ok}}{{Error}}{{/Ok}};{{/Steps}}"
                     "{{#Activated}}ALL{{/Activated}}{{!end}}");
  ASSERT_TRUE(templates.load("templates").ok());
  const std::string accepted = R"({"return_code": "OK", "error_message": ""})";
  // reply and hostName are what the fixture's HTTP and commands answer with; homeFolder says
  // whether the device id has a folder to go to.
  struct Case {
    const char* what;
    HttpReply reply;
    Status hostName;
    bool homeFolder;
    std::string expected;
  } cases[] = {
      {"all good", {200, accepted}, Status::OK(), true,
       "Record saved=ok;Upload accepted by the manufacturing server=ok;Host name set=ok;Device id written=ok;ALL"},
      {"upload rejected", {200, R"({"return_code": "NO", "error_message": "unknown device"})"}, Status::OK(), true,
       "Record saved=ok;Upload accepted by the manufacturing server=unknown device;Host name set=ok;"
       "Device id written=ok;"},
      {"server error", {500, "down"}, Status::OK(), true,
       "Record saved=ok;Upload accepted by the manufacturing server=Error 500;Host name set=ok;Device id written=ok;"},
      {"host name and device id fail", {200, accepted}, Status::Unavailable("exit status 1"), false,
       "Record saved=ok;Upload accepted by the manufacturing server=ok;Host name set=exit status 1;"
       "Device id written=Path not found;"},
  };
  int serial = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears what the case before left: the last case needs the discovery folder to be absent.
    fs::remove_all(dir_ / "home");
    fs::create_directories(dir_ / "home");
    if (c.homeFolder) fs::create_directories(dir_ / "home" / "op" / "morvo" / "discovery");
    http.reply = c.reply;
    commands.result = c.hostName;
    choose("P1", "B");
    // A new serial number each time, so the record differs from the last one sent.
    info.update([&](ProductInfo& record) { record.SerialNumber = "SN" + std::to_string(++serial); });
    // Steps after a failed upload still run: the rejected case goes on to set the host name and
    // write the device id.
    EXPECT_EQ(activate(), c.expected);
  }

  // The cases above left a saved file here, which must go before a directory can take its place.
  fs::remove_all("product/productinfo.json");
  fs::create_directories("product/productinfo.json");  // the save fails: nothing after it runs
  const std::string failed = activate();
  EXPECT_EQ(failed.find("Record saved=ok"), std::string::npos) << failed;
  // The match starts at the semicolon that ends the first step, so the wording of the save's own
  // error is left open.
  EXPECT_NE(failed.find(";Upload accepted by the manufacturing server=not sent: the record was not saved;"
                        "Host name set=skipped: the record was not saved;"
                        "Device id written=skipped: the record was not saved;"),
            std::string::npos)
      << failed;
  EXPECT_EQ(failed.find("ALL"), std::string::npos);
}

// What a restart reads back from the history: the last activation's steps
// with their texts, and whether it failed (then the device is not activated
// for the stations); nothing once a deactivation came after it.
TEST_F(ActivateTest, TheLastActivationIsReadBackFromTheHistory) {
  // A rejected upload is one failed step among four, enough to leave the device not activated.
  http.reply = {200, R"({"return_code": "NO", "error_message": "unknown device"})"};
  choose("P1", "A");
  activate();
  ASSERT_FALSE(info.activated());

  // A new store and a new state stand for the restarted service; the history is the only thing
  // they share with the activation above, apart from the record copied in next.
  ProductInfoStore restarted;
  restarted.update([&](ProductInfo& record) { record = *info.current(); });
  ActivationState fresh;
  restoreLastActivation(history, restarted, fresh);
  EXPECT_FALSE(restarted.activated());
  const std::optional<ActivationOutcome> last = fresh.last(), before = state.last();
  // Both must hold a value before the loop reads through them.
  ASSERT_TRUE(last && before);
  ASSERT_EQ(last->steps.size(), before->steps.size());
  for (size_t i = 0; i < last->steps.size(); ++i) {
    const ActivationStep &got = last->steps[i], &was = before->steps[i];
    // The flags and the advice are compared in one go, the result by its message on the next line.
    EXPECT_EQ(std::tie(got.done, got.failed, got.advice), std::tie(was.done, was.failed, was.advice));
    EXPECT_EQ(got.result.message(), was.result.message());
  }
  // Index 1 is the upload, which follows the saving of the record. Its text came from the server's
  // reply, so it must have passed through the history.
  EXPECT_EQ(last->steps[1].result.message(), "unknown device");

  Response response;
  onDeactivate(board, context, Request{}, response);
  ActivationState afterDeactivation;
  ProductInfoStore again;
  // The failed activation is still the earlier entry of this history; the deactivation after it
  // makes the restore leave the state empty.
  restoreLastActivation(history, again, afterDeactivation);
  EXPECT_FALSE(afterDeactivation.last());
}

TEST_F(ActivateTest, UnreadableCatalogChangesNothing) {
  choose("P1", "A");
  // Broken after the product was chosen and with no reload call, so the activation itself must
  // meet the unreadable file.
  testing::writeText("product/productcatalog.json", "{broken");
  Response response;
  onActivate(board, context, Request{}, response);
  EXPECT_EQ(response.body, "");
  EXPECT_TRUE(response.headers.empty());
  EXPECT_FALSE(info.current()->Components.has_value());
  EXPECT_FALSE(fs::exists("product/productinfo.json"));
}

TEST_F(ActivateTest, DeactivationKeepsOnlyTheSerialNumber) {
  choose("P1", "A");
  activate();
  // A verdict and a test list are set after the activation, so that the deactivation has something
  // to clear.
  stations.setStatus(Station::LoadTest, "passed");
  info.setTests({"jetson_load"});
  Response response;
  // The activation asked the hook once; the deactivation must ask it once more.
  EXPECT_EQ(enabled, 1);
  onDeactivate(board, context, Request{}, response);
  EXPECT_EQ(enabled, 2);  // the board follows the product
  EXPECT_EQ(response.body, "");
  // Compared as a whole, so any field that outlives the deactivation besides the serial number
  // fails the test.
  EXPECT_EQ(readText("product/productinfo.json"),
            "{\n\t\"model\": \"\",\n\t\"part_number\": \"\",\n\t\"revision\": \"\",\n\t\"name\": \"\",\n"
            "\t\"serial_number\": \"SN1\",\n\t\"uuid\": \"\",\n\t\"components\": null,\n\t\"qc_tests\": {}\n}");
  EXPECT_EQ(stations.status(Station::LoadTest), "");
  EXPECT_TRUE(info.tests().empty());
}

// A reload of the product page shows the last activation as its reply did,
// offers it again after a failure, and forgets it at deactivation, with the
// check's measured values.
TEST_F(ActivateTest, TheProductPageShowsTheLastActivationUntilDeactivation) {
  // Both templates print the steps in the same form, so the page can be compared with the
  // activation's own reply; "last:" marks that the page has a last activation to show.
  testing::writeText("templates/t.html",
                     "{{!define components}}{{#Steps}}{{Outcome}};{{/Steps}}{{#Activated}}ALL{{/Activated}}{{!end}}");
  testing::writeText("templates/product.html",
                     "{{#LastActivation}}last:{{/LastActivation}}{{#Steps}}{{Outcome}};{{/Steps}}"
                     "{{#Activated}}ALL{{/Activated}}{{#OfferActivation}}OFFER{{/OfferActivation}}");
  ASSERT_TRUE(templates.load("templates").ok());
  http.reply = {200, R"({"return_code": "OK", "error_message": ""})"};
  int forgotten = 0;
  // Captures a local by reference, so it must not be called once the test body has ended.
  context.forgetMeasuredValues = [&] { ++forgotten; };
  auto productPage = [&] {
    Response response;
    onProduct(context, Request{}, response);
    return response.body;
  };
  const std::string good = "Record saved;Upload accepted by the manufacturing server;Host name set;Device id written;";

  choose("P1", "A");
  EXPECT_EQ(productPage(), "OFFER") << "chosen, never activated";
  // Two steps fail here: the command by this status, and the device id because the discovery
  // folder is not made until later.
  commands.result = Status::Unavailable("exit status 1");
  const std::string failed = activate();
  EXPECT_EQ(failed,
            "Record saved;Upload accepted by the manufacturing server;Host name not set;Device id not written;");
  // After a failure the page shows the steps and the offer together; after the success below the
  // offer is gone.
  EXPECT_EQ(productPage(), "last:" + failed + "OFFER");

  fs::create_directories(dir_ / "home" / "op" / "morvo" / "discovery");
  commands.result = Status::OK();
  EXPECT_EQ(activate(), good + "ALL");
  EXPECT_EQ(productPage(), "last:" + good + "ALL");

  Response response;
  onDeactivate(board, context, Request{}, response);
  EXPECT_EQ(forgotten, 1);
  // The deactivation also emptied the part number, and without a chosen product the page makes no
  // offer either.
  EXPECT_EQ(productPage(), "") << "no steps after deactivation";
  choose("P1", "A");
  // Choosing the same product again brings back the offer but not the old steps, as the missing
  // "last:" shows.
  EXPECT_EQ(productPage(), "OFFER");
}

}  // namespace
}  // namespace act
