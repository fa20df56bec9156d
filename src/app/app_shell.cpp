#include "app/app_shell.h"

#include "app/qc_registry.h"
#include "app/upload_state.h"

namespace act {

Status AppShell::render(const std::string& name, TemplateData data, Response& response) const {
  auto info = info_.current();
  if (!info->Name.empty() || !info->SerialNumber.empty()) {
    TemplateData device;
    device.set("Name", info->Name);
    device.set("SerialNumber", info->SerialNumber);
    data.set("Device", device);
  }
  // The report has rows once the record has components.
  data.set("ReportInMenu", info->Components.has_value());
  data.set("Upload", uploadData(uploader_));
  std::string html;
  Status s = templates_.render(name, data, &html);
  response.write(html);
  return s;
}

// Every verdict passes here, so it is counted here too.
void AppShell::markMenu(Station station, const std::string& status) {
  menu_.mark(std::string(qcRow(station).testKey), status);
}

Status AppShell::save(Status* upload, std::chrono::milliseconds uploadWait) {
  auto writeResults = [this](json::Writer& w) { writeQcTests(info_.tests(), stations_, w); };
  return saveProductInfo(info_, {writeResults, uploader_, uploadWait}, upload);
}

}  // namespace act
