#include "stations/video_test.h"

#include <re2/re2.h>

#include "platform/env.h"
#include "stations/verdict_update.h"

namespace act {
namespace {

void renderVideoPage(const PageShell& shell, Station which, Response& response) {
  const std::string url = stations().video(which).URL;
  TemplateData page;
  page.set("MenuItems", shell.menuItems());
  page.set("URL", url);
  page.set("LPR", which == Station::LprVideo);
  const bool link = isPlainAddress(url);
  page.set("Link", link);
  page.set("BadAddress", !link && !url.empty());
  shell.render("videotest.html", std::move(page), response);
}

}  // namespace

bool isPlainAddress(std::string_view address) {
  static const RE2 plain(
      R"((?:[A-Za-z0-9](?:[A-Za-z0-9-]{0,61}[A-Za-z0-9])?(?:\.[A-Za-z0-9](?:[A-Za-z0-9-]{0,61}[A-Za-z0-9])?)*)"
      R"(|\[[0-9A-Fa-f:.]+\])(?::[0-9]{1,5})?)");
  return RE2::FullMatch(re2::StringPiece(address.data(), address.size()), plain);
}

Station videoStationOfType(std::string_view type) { return type == "lpr" ? Station::LprVideo : Station::OvVideo; }

void onLprVideoTest(StationContext& context, const Request&, Response& response) {
  renderVideoPage(context.shell, Station::LprVideo, response);
}

void onOvVideoTest(StationContext& context, const Request&, Response& response) {
  renderVideoPage(context.shell, Station::OvVideo, response);
}

void onVideoUpdate(StationContext& context, const Request& request, Response& response) {
  const std::optional<std::string> status = verdictParam(request);
  if (!status) return;
  const std::optional<std::string> type = request.param("type");
  if (!type) return;
  const Station station = videoStationOfType(*type);
  storeVerdict(context, station, *status, request, response,
               {{unixMs(env().clock->now()), "camera address", stations().video(station).URL}});
}

}  // namespace act
