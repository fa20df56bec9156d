// The record of the product, activation and index pages, handed to their
// templates. Stateless; safe from many threads.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "productdata/catalog.h"
#include "productdata/product_info.h"
#include "service/templates.h"

namespace act {

// A component the product check asks the operator about: a camera module
// (Type kCameraModuleType, Value its address) or a DRUV card (kDruvCardType,
// Value its serial number), with the value and verdict of the last check.
struct CheckComponent {
  std::string Name;
  std::string Title;  // as the pages name it (componentTitle)
  std::string Type;
  std::string Value;
  std::string Status;
};

// A handler fills only the fields it needs.
struct ProductPage {
  std::vector<PageModel> PageModels;
  std::vector<std::string> PartNumbers;
  std::vector<std::string> Revisions;
  ProductInfo Product;  // its components are not shown
  std::vector<CheckComponent> CheckComponents;
  // Every component's key to its title, for the check's verdicts.
  std::vector<std::pair<std::string, std::string>> ComponentTitles;
};

TemplateData toData(const std::vector<PageModel>& models);
// The page's fields, with "MenuItems" an empty list for the caller to replace
// with the menu where the page shows it.
TemplateData toData(const ProductPage& page);

}  // namespace act
