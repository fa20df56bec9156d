#include "productdata/mfg_client.h"

#include <string>
#include <vector>

#include "json/record_reader.h"
#include "platform/env.h"
#include "platform/mac_address.h"
#include "productdata/server_reply.h"

namespace act {
Status getSerialNumber(const std::string& server, std::string* serialNumber) {
  serialNumber->clear();
  std::vector<std::string> macs;
  Status s = getMacAddr(&macs);
  if (!s.ok()) return s;
  if (macs.empty()) return Status::Unavailable("no network interface with a globally administered MAC address is up");

  HttpReply reply;
  s = env().http->get(server + "serialnumber?test=false&uid=" + macs.front(), std::chrono::milliseconds(0),
                      &reply);
  if (!s.ok()) return s;
  if (!isSuccessStatus(reply.status)) return replyStatusError(reply.status, reply.body);
  std::string serial, returnCode;
  json::RecordReader r = json::RecordReader::fromText(reply.body);
  r.read("serial_number", &serial);
  r.read("return_code", &returnCode);
  if (!r.status().ok()) return r.status();
  if (returnCode != "OK") return Status::Unavailable(returnCode);
  *serialNumber = serial;
  return Status::OK();
}

Status postProductInfo(const std::string& server, const std::string& text, long* refusedWith) {
  if (refusedWith != nullptr) *refusedWith = 0;
  HttpReply reply;
  Status s = env().http->post(server + "productinfo", "application/json", text,
                       std::chrono::duration_cast<std::chrono::milliseconds>(kProductInfoUploadTimeout), &reply);
  if (!s.ok()) return s;
  if (!isSuccessStatus(reply.status)) {
    if (refusedWith != nullptr) *refusedWith = reply.status;
    return Status::Unavailable("Error " + std::to_string(reply.status));
  }
  std::string returnCode, errorMessage;
  json::RecordReader r = json::RecordReader::fromText(reply.body);
  r.read("return_code", &returnCode);
  r.read("error_message", &errorMessage);
  if (!r.status().ok()) return r.status();
  if (returnCode != "OK") return Status::Unavailable(errorMessage);
  return Status::OK();
}

}  // namespace act
