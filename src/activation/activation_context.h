// What the product and activation pages are handed by main: the page shell,
// the product info record, the catalog, the components, the product info
// saver, the manufacturing server's address, the history their connects,
// activations and deactivations are recorded in, what forgets the product
// check's measured values, the station records a deactivation clears, and
// the activations' own state (their lock, the last outcome). The objects live as long as
// the routes; they are safe from many request threads.
#pragma once

#include <functional>
#include <string>

#include "activation/activation_outcome.h"
#include "history/history.h"
#include "productdata/catalog.h"
#include "productdata/components.h"
#include "productdata/product_info.h"
#include "productdata/product_info_file.h"
#include "productdata/product_info_saver.h"
#include "productdata/station_records.h"
#include "service/page_shell.h"

namespace act {

struct ActivationContext {
  PageShell& shell;
  ProductInfoStore& info;
  CatalogStore& catalog;
  ProductComponents& components;
  ProductInfoSaver& saver;
  std::string server;  // config.json's "server"
  History& history;
  // Called by deactivation: the measured values belong to the product that
  // was deactivated. May be empty.
  std::function<void()> forgetMeasuredValues;
  StationStore& stations;
  ActivationState& state;
};

}  // namespace act
