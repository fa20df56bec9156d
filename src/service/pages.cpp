/*
 * Turns the application's structures and JSON values into mustache data and renders templates with
 * them. The overloads for lists feed the one for the product page, whose result handlers pass to
 * the renderer. The renderer adds the device's identity and appends the output to the response.
 */
#include "service/pages.h"

#include "json/writer.h"
#include "productdata/product_info.h"

namespace act {

using kainjow::mustache::data;

TemplateData toData(const std::vector<MenuItem>& items) {
  // Typed as a list from the start, so no items still gives a list and its section renders
  // nothing.
  data list{data::type::list};
  for (const auto& item : items) {
    data d;
    d.set("Name", item.Name);
    d.set("URL", item.URL);
    d.set("Class", item.Class);
    list.push_back(d);
  }
  return list;
}

TemplateData toData(const std::vector<std::string>& texts) {
  data list{data::type::list};
  for (const auto& t : texts) list.push_back(data(t));
  return list;
}

TemplateData toData(const std::vector<PageModel>& models) {
  data list{data::type::list};
  for (const auto& m : models) {
    // Built from the inside out, revisions before part numbers before models, because set and
    // push_back store copies: a later change to revisions would not reach pd.
    data partNumbers{data::type::list};
    for (const auto& pn : m.PartNumbers) {
      data revisions{data::type::list};
      for (const auto& r : pn.Revisions) {
        data rd;
        rd.set("Revision", r.Revision);
        rd.set("Name", r.Name);
        revisions.push_back(rd);
      }
      data pd;
      pd.set("PartNumber", pn.PartNumber);
      pd.set("Revisions", revisions);
      partNumbers.push_back(pd);
    }
    data md;
    md.set("Model", m.Model);
    md.set("PartNumbers", partNumbers);
    list.push_back(md);
  }
  return list;
}

TemplateData toData(const ProductPage& page) {
  data d;
  d.set("PageModels", toData(page.PageModels));
  d.set("PartNumbers", toData(page.PartNumbers));
  d.set("Revisions", toData(page.Revisions));
  d.set("Model", page.Model);
  d.set("PartNumber", page.PartNumber);
  d.set("Revision", page.Revision);
  d.set("Name", page.Name);
  d.set("SerialNumber", page.SerialNumber);
  d.set("UUID", page.UUID);
  d.set("MenuItems", toData(page.MenuItems));
  data checks{data::type::list};
  for (const auto& c : page.CheckComponents) {
    data cd;
    cd.set("Name", c.Name);
    cd.set("Type", c.Type);
    cd.set("Value", c.Value);
    cd.set("Status", c.Status);
    // Mustache cannot compare values, so the test on the type is made here and the template gets a
    // boolean.
    cd.set("Camera", c.Type == "fw_module");
    checks.push_back(cd);
  }
  d.set("CheckComponents", checks);
  return d;
}

// Converts recursively, so the nesting of the result follows that of the JSON value.
TemplateData toTemplateData(const json::Value& value) {
  switch (value.type()) {
    case json::Value::Type::Null:
      // False makes a section on a null value be skipped and its inverted section be shown.
      return data(false);
    case json::Value::Type::Bool:
      return data(value.asBool());
    case json::Value::Type::Number:
      // Mustache data has no number type, so numbers go in as their JSON text.
      return data(json::toText(value, false));
    case json::Value::Type::String:
      return data(value.asString());
    case json::Value::Type::Array: {
      data list{data::type::list};
      for (const auto& element : value.asArray()) list.push_back(toTemplateData(element));
      return list;
    }
    case json::Value::Type::Object: {
      data mapping{data::type::object};
      for (const auto& [key, element] : value.asObject().entries()) mapping.set(key, toTemplateData(element));
      return mapping;
    }
  }
  return data(false);
}

Status renderPage(const std::string& name, TemplateData d, Response& response) {
  auto info = productInfo();
  // One known field is enough: with only a serial number, Device is set with an empty Name. With
  // neither, the key is left out. As d was taken by value, the caller's data does not change.
  if (!info->Name.empty() || !info->SerialNumber.empty()) {
    data device;
    device.set("Name", info->Name);
    device.set("SerialNumber", info->SerialNumber);
    d.set("Device", device);
  }
  std::string html;
  Status s = templates().render(name, d, &html);
  // Written before the status is returned, so a failed rendering also leaves text in the body.
  // Callers that keep the body, as the menu page does, must check the status first.
  response.write(html);
  return s;
}

}  // namespace act
