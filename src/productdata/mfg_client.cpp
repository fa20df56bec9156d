#include "productdata/mfg_client.h"

#include <string>
#include <vector>

#include "activation/mac_address.h"
#include "json/record_reader.h"
#include "platform/env.h"
#include "platform/file_util.h"
#include "platform/guarded.h"
#include "platform/workdir_files.h"
#include "productdata/product_info_file.h"
#include "productdata/server_reply.h"
#include "service/config.h"

namespace act {
namespace {

// The text of the last upload the server accepted.
Guarded<std::string>& lastSent() {
  static Guarded<std::string> l;
  return l;
}

}  // namespace

Status getSerialNumber(std::string* serialNumber) {
  serialNumber->clear();
  std::vector<std::string> macs;
  Status s = getMacAddr(&macs);
  if (!s.ok()) return s;
  if (macs.empty()) return Status::Error("no network interface with a globally administered MAC address is up");

  HttpReply reply;
  s = env().http->get(config().Server + "serialnumber?test=false&uid=" + macs.front(), std::chrono::milliseconds(0),
                      &reply);
  if (!s.ok()) return s;
  if (!isSuccessStatus(reply.status)) return replyStatusError(reply.status, reply.body);
  std::string serial, returnCode;
  json::RecordReader r = json::RecordReader::fromText(reply.body);
  r.read("serial_number", &serial);
  r.read("return_code", &returnCode);
  if (!r.status().ok()) return r.status();
  if (returnCode != "OK") return Status::Error(returnCode);
  *serialNumber = serial;
  return Status::OK();
}

Status sendProductInfo() {
  std::string text;
  Status s = readWholeFile(kProductInfoFile, &text);
  if (!s.ok()) return s;
  ProductInfo parsed;
  s = parseProductInfo(text, &parsed, nullptr);
  if (!s.ok()) return s;
  if (text == lastSentProductInfo()) return Status::OK();

  HttpReply reply;
  s = env().http->post(config().Server + "productinfo", "application/json", text,
                       std::chrono::duration_cast<std::chrono::milliseconds>(kProductInfoUploadTimeout), &reply);
  if (!s.ok()) return s;
  if (reply.status != 200) return Status::Error("Error " + std::to_string(reply.status));
  std::string returnCode, errorMessage;
  json::RecordReader r = json::RecordReader::fromText(reply.body);
  r.read("return_code", &returnCode);
  r.read("error_message", &errorMessage);
  if (!r.status().ok()) return r.status();
  if (returnCode != "OK") return Status::Error(errorMessage);

  lastSent().set(std::move(text));
  return Status::OK();
}

std::string lastSentProductInfo() { return lastSent().get(); }

}  // namespace act
