/*
 * Checks how replies and transport failures of the manufacturing server become a Status, and how a
 * saved record is offered until the server accepts it. A test sets http.reply and http.transport,
 * acts, then reads the requests from http.calls. The first tests call the client functions
 * directly; the later ones go through saveProductInfo() or a ProductInfoUploader. The uploader
 * keeps the last accepted text in the working folder, so a second uploader in the same folder
 * carries on where the first one stopped.
 */
#include "productdata/mfg_client.h"

#include <gtest/gtest.h>

#include "fixture.h"
#include "platform/workdir_files.h"
#include "productdata/product_info_file.h"
#include "productdata/upload_words.h"
#include "testing/eventually.h"

namespace act {
namespace {


class MfgClientTest : public testing::ProductDataTest {};

TEST_F(MfgClientTest, SerialNumber) {
  // A failing status wins over a body that says OK. The message takes the body's first line only,
  // so "<html>\n<h1>down</h1>" gives "Error 503: <html>", and an empty body adds nothing. A reply
  // without return_code is refused too, with an empty message.
  const struct {
    HttpReply reply;
    Status transport;
    const char* serial;
    const char* error;  // nullptr: OK
  } cases[] = {
      {{200, R"({"serial_number":"SN-1","return_code":"OK","other":1})"}, Status(), "SN-1", nullptr},
      {{500, R"({"serial_number":"SN-1","return_code":"OK"})"}, Status(), "",
       R"(Error 500: {"serial_number":"SN-1","return_code":"OK"})"},
      {{503, "<html>\n<h1>down</h1>"}, Status(), "", "Error 503: <html>"},
      {{404, ""}, Status(), "", "Error 404"},
      {{201, R"({"serial_number":"SN-3","return_code":"OK"})"}, Status(), "SN-3", nullptr},
      {{200, R"({"serial_number":"SN-2","return_code":"NO_SERIALS_LEFT"})"}, Status(), "", "NO_SERIALS_LEFT"},
      {{200, R"({"serial_number":"SN-2"})"}, Status(), "", ""},
      {{200, ""}, Status::Unavailable("connection refused"), "", "connection refused"},
  };
  for (const auto& c : cases) {
    http.calls.clear();
    http.reply = c.reply;
    http.transport = c.transport;
    // Starts non-empty to show that a failure clears the serial: the failing rows expect "", not
    // "stale".
    std::string serial = "stale";
    Status s = getSerialNumber(testing::kServer, &serial);
    EXPECT_EQ(serial, c.serial) << c.reply.body;
    EXPECT_EQ(s.ok(), c.error == nullptr) << c.reply.body;
    if (c.error != nullptr) {
      EXPECT_EQ(s.message(), c.error);
    }
    ASSERT_EQ(http.calls.size(), 1u);
    EXPECT_EQ(http.calls[0].url, "http://mfg.test/api/serialnumber?test=false&uid=3c:22:fb:00:00:01");
  }
  // The last row left a refused connection in transport; without this reset the broken JSON would
  // never reach the parser.
  http.transport = Status();
  http.reply = {200, "<html>not json"};
  std::string serial;
  Status s = getSerialNumber(testing::kServer, &serial);
  EXPECT_FALSE(s.ok());
  EXPECT_FALSE(s.message().empty());
}

TEST_F(MfgClientTest, NoUsableMacSendsNothing) {
  // Neither interface may supply the uid: lo has an all-zero address, and br0's first byte 0x02 is
  // the bit that marks a locally administered address.
  network.list = {{1, "lo", true, true, {0, 0, 0, 0, 0, 0}}, {2, "br0", true, false, {0x02, 0x42, 0, 0, 0, 1}}};
  std::string serial;
  Status s = getSerialNumber(testing::kServer, &serial);
  EXPECT_FALSE(s.ok());
  EXPECT_FALSE(s.message().empty());
  EXPECT_TRUE(http.calls.empty());
}

TEST_F(MfgClientTest, UploadErrors) {
  const std::string text = R"({"serial_number":"S-upload-errors"})";
  const struct {
    HttpReply reply;
    Status transport;
    const char* error;  // nullptr: the parser's message; "": accepted
  } cases[] = {
      {{500, R"({"return_code":"OK"})"}, Status(), "Error 500"},
      {{204, R"({"return_code":"OK"})"}, Status(), ""},  // any success status
      {{200, R"({"return_code":"DUPLICATE","error_message":"already registered"})"}, Status(), "already registered"},
      {{200, "garbage"}, Status(), nullptr},
      {{0, ""}, Status::Unavailable("timeout"), "timeout"},
  };
  for (const auto& c : cases) {
    http.calls.clear();
    http.reply = c.reply;
    http.transport = c.transport;
    // Starts at -1 to show that the call writes it on each path: 500 for the refused status, 0 for
    // success, a bad body and a timeout.
    long refusedWith = -1;
    Status s = postProductInfo(testing::kServer, text, &refusedWith);
    // Only the row with "" is a success; nullptr stands for a failure whose wording is left to the
    // JSON parser. Unlike getSerialNumber(), an upload's "Error 500" leaves out the body.
    EXPECT_EQ(s.ok(), c.error != nullptr && *c.error == '\0') << c.reply.body;
    EXPECT_EQ(refusedWith, c.reply.status == 500 ? 500 : 0);
    if (c.error != nullptr) {
      EXPECT_EQ(s.message(), c.error);
    }
    ASSERT_EQ(http.calls.size(), 1u);
    EXPECT_EQ(http.calls[0].method, "POST");
    EXPECT_EQ(http.calls[0].url, "http://mfg.test/api/productinfo");
    EXPECT_EQ(http.calls[0].contentType, "application/json");
    EXPECT_EQ(http.calls[0].body, text);
    EXPECT_EQ(http.calls[0].timeout, kProductInfoUploadTimeout);
  }
}

TEST_F(MfgClientTest, SavesUploadUntilAccepted) {
  uploader.start();
  info.update([](ProductInfo& record) { record.SerialNumber = "S-retry"; });
  http.reply = {500, "Internal Server Error"};
  Status upload;
  // The save returns after its first try has ended, so the counts below can be read without
  // polling.
  ASSERT_TRUE(saveProductInfo(info, asService, &upload).ok());  // the upload's failure is not the save's
  EXPECT_EQ(upload.message(), "Error 500");
  EXPECT_EQ(uploader.state().lastError, "HTTP 500");  // the pages' words
  EXPECT_EQ(http.calls.size(), 1u);
  EXPECT_TRUE(uploader.state().pending);

  http.reply = {200, R"({"return_code":"OK","error_message":""})"};
  ASSERT_TRUE(saveProductInfo(info, asService, &upload).ok());  // tried at once, not after the pause
  EXPECT_TRUE(upload.ok());
  ASSERT_EQ(http.calls.size(), 2u);
  EXPECT_EQ(http.calls[1].body, testing::readText("product/productinfo.json"));  // the bytes just written
  EXPECT_EQ(uploader.lastSent(), http.calls[1].body);
  EXPECT_EQ(testing::readText(kAcceptedProductInfoFile), http.calls[1].body);
  EXPECT_FALSE(uploader.state().pending);

  ASSERT_TRUE(saveProductInfo(info, asService).ok());  // unchanged: nothing to send
  EXPECT_EQ(http.calls.size(), 2u);

  // The accepting reply is still in place, so one changed field makes the text differ from the
  // accepted one and adds exactly one call.
  info.update([](ProductInfo& record) { record.Name = "changed"; });
  ASSERT_TRUE(saveProductInfo(info, asService).ok());
  EXPECT_EQ(http.calls.size(), 3u);
}

// What the server last accepted is kept on disk: a saved record that differs
// is sent at the next start without a save, one that does not is not.
TEST_F(MfgClientTest, PendingUploadSurvivesARestart) {
  http.reply = {200, R"({"return_code":"OK"})"};
  // Written straight to the file, with no save or offer, so only start() can find it.
  testing::writeText(kProductInfoFile, R"({"serial_number":"S-1"})");
  {
    // The block destroys the first uploader before the second exists, as a restart would; what the
    // second knows comes from disk.
    ProductInfoUploader first{testing::kServer};
    first.start();
    ASSERT_TRUE(testing::eventually([&] { return !first.state().pending; }));
  }
  ASSERT_EQ(http.urls().size(), 1u);
  {
    ProductInfoUploader second{testing::kServer};
    second.start();
    // No polling here: start() has already compared the saved record with the accepted one when it
    // returns.
    EXPECT_FALSE(second.state().pending);
    EXPECT_EQ(second.lastSent(), R"({"serial_number":"S-1"})");
    EXPECT_TRUE(second.state().acceptedAt.has_value());
  }
  EXPECT_EQ(http.urls().size(), 1u);
}

TEST_F(MfgClientTest, ClickWaitIsBounded) {
  // Not started: nothing will try, and the wait says so at once.
  const uint64_t save = uploader.offer("{}");
  // The number from offer() names the save to wait for. The fixture builds the uploader without
  // starting it, so the wait must end with an error instead of using up kClickUploadWait.
  EXPECT_EQ(uploader.awaitFirstTry(save, kClickUploadWait).message(), "the uploader is not running");
}

}  // namespace
}  // namespace act
