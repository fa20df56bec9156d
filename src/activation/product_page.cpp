#include "activation/product_page.h"

#include "json/writer.h"
#include "productdata/components.h"
#include "service/template_data.h"

namespace act {

using kainjow::mustache::data;

TemplateData toData(const std::vector<PageModel>& models) {
  // Built from the inside out: set and push_back store copies, so each list must be complete
  // before it goes into its parent.
  data list{data::type::list};
  for (const auto& m : models) {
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
  d.set("Model", page.Product.Model);
  d.set("PartNumber", page.Product.PartNumber);
  d.set("Revision", page.Product.Revision);
  d.set("Name", page.Product.Name);
  d.set("SerialNumber", page.Product.SerialNumber);
  d.set("UUID", page.Product.UUID);
  d.set("MenuItems", data{data::type::list});
  data checks{data::type::list};
  for (const auto& c : page.CheckComponents) {
    data cd;
    cd.set("Name", c.Name);
    cd.set("Title", c.Title);
    cd.set("Type", c.Type);
    cd.set("Value", c.Value);
    cd.set("Status", c.Status);
    cd.set("Camera", c.Type == kCameraModuleType);
    checks.push_back(cd);
  }
  d.set("CheckComponents", checks);
  json::Writer titles(json::Writer::Layout::Compact);
  titles.beginObject();
  for (const auto& [key, title] : page.ComponentTitles) titles.key(key).string(title);
  titles.endObject();
  d.set("ComponentTitles", titles.text());
  return d;
}

}  // namespace act
