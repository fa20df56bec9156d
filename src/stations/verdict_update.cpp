#include "stations/verdict_update.h"

#include "platform/log.h"
#include "productdata/product_info_file.h"
#include "service/menu.h"
#include "service/pages.h"
#include "service/registry.h"

namespace act {

std::optional<std::string> verdictParam(const Request& request) {
  std::optional<std::string> status = request.param("status");
  if (status && status->empty()) return std::nullopt;
  return status;
}

void storeVerdict(Station station, const std::string& status, Response& response) {
  stations().setStatus(station, status);
  saveProductInfoOrLog();
  for (const auto& row : kQcRegistry) {
    if (row.station == station) {
      setMenuItem(std::string(row.testKey), status);
      break;
    }
  }
  TemplateData page;
  page.set("MenuItems", toData(menuItems()));
  if (Status s = renderPage("menu.html", std::move(page), response); !s.ok()) logln(s.message());
}

void updateStation(Station station, const Request& request, Response& response) {
  if (std::optional<std::string> status = verdictParam(request)) storeVerdict(station, *status, response);
}

}  // namespace act
