// Page records handed to templates, and rendering a page into a reply.
//
// Every page record also carries "Device" (the product's name and serial
// number, when known) for the shell's header. Stateless; safe from many threads.
#pragma once

#include <string>
#include <vector>

#include "json/value.h"
#include "productdata/catalog.h"
#include "service/http.h"
#include "service/menu.h"
#include "service/templates.h"

namespace act {

// A component the product check asks the operator about: a camera module
// (Type "fw_module", Value its address) or a DRUV card ("DRUV_card", Value its
// serial number), with the value and verdict of the last check.
struct CheckComponent {
  std::string Name;
  std::string Type;
  std::string Value;
  std::string Status;
};

// The record of the index, menu, product and activation pages; a handler fills
// only the fields it needs.
struct ProductPage {
  std::vector<PageModel> PageModels;
  std::vector<std::string> PartNumbers;
  std::vector<std::string> Revisions;
  std::string Model;
  std::string PartNumber;
  std::string Revision;
  std::string Name;
  std::string SerialNumber;
  std::string UUID;
  std::vector<MenuItem> MenuItems;
  std::vector<CheckComponent> CheckComponents;
};

TemplateData toData(const std::vector<MenuItem>& items);
TemplateData toData(const std::vector<std::string>& texts);
TemplateData toData(const std::vector<PageModel>& models);
TemplateData toData(const ProductPage& page);
// A JSON value as template data: a string as it is, a number as its JSON text,
// true and false as themselves, null as false, an array as a list and an
// object as a mapping of its keys (nested values alike).
TemplateData toTemplateData(const json::Value& value);

// Renders the named template with data (plus "Device") into response's body.
// Returns the rendering error; what was rendered is written all the same.
Status renderPage(const std::string& name, TemplateData data, Response& response);

}  // namespace act
