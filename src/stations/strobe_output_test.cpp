/*
 * Builds the page data with the menu entries under "MenuItems" and renders it, while the update
 * route just forwards the request under this station's identity.
 */
#include "stations/strobe_output_test.h"

#include "service/default_headers.h"
#include "service/menu.h"
#include "service/pages.h"
#include "stations/verdict_update.h"

namespace act {

void onStrobeOutputTest(const Request&, Response& response) {
  setDefaultHeaders(response);
  TemplateData page;
  page.set("MenuItems", toData(menuItems()));
  renderPage("strobeoutputtest.html", std::move(page), response);
}

void onStrobeOutputUpdate(const Request& request, Response& response) {
  updateStation(Station::StrobeOutput, request, response);
}

}  // namespace act
