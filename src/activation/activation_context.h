// What the product and activation pages are handed by main: the page shell,
// the product info saver and the manufacturing server's address. The objects
// live as long as the routes; they are safe from many request threads.
#pragma once

#include <string>

#include "productdata/product_info_file.h"
#include "service/page_shell.h"

namespace act {

struct ActivationContext {
  PageShell& shell;
  ProductInfoSaver& saver;
  std::string server;  // config.json's "server"
};

}  // namespace act
