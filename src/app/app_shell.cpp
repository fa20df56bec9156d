#include "app/app_shell.h"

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

}  // namespace act
